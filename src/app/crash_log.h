// The crash log: a file in the settings directory, emptied at every start and held open for the
// life of the process. On a fatal signal (segmentation fault, bus error, illegal instruction,
// floating-point error, abort) the stacks of all threads of the process are written into it, the
// crashed thread first, and the signal then takes its default course.
//
// How: the handler writes its own thread's stack, then asks every other thread in turn (through
// a real-time signal sent to that thread only) to write its stack, waiting a short while for
// each. Only async-signal-safe calls are made once a crash is under way; the stack walker is
// loaded at installation.
#pragma once

#include <string>

namespace framory {

inline constexpr const char* CRASH_LOG_FILE_NAME = "framory_studio_crash.log";

// The crash log's path in the settings directory.
std::string crash_log_path();

// Opens (empties) the file at path and installs the handler writing into it. When the file
// cannot be opened the handler writes to standard error instead; answers whether the file is
// used. Calling it again replaces the previous target.
bool install_crash_handler(const std::string& path);

}  // namespace framory
