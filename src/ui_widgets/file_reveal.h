// Showing an image file in the desktop's file manager: Finder with the file selected on macOS,
// Explorer with the file selected on Windows, the file's folder through xdg-open elsewhere.
// The program is started directly with an argument list (never through a shell) and waited for.
#pragma once

#include "core/constants.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace framory {

struct ProgramCall {
    QString program;
    QStringList arguments;
    friend bool operator==(const ProgramCall&, const ProgramCall&) = default;
};

// The call that reveals the file on the given platform.
ProgramCall reveal_command(Platform platform, const QString& path);

// Runs the call to its end; false when the program could not be started (missing).
using ProgramRunner = std::function<bool(const ProgramCall&)>;
bool run_program_and_wait(const ProgramCall& call);

// Reveals the file; a program that cannot be started leaves a warning log line naming the
// folder (or file) it was meant to show, nothing else.
void reveal_in_file_manager(const QString& path, Platform platform = current_platform(),
                            const ProgramRunner& run = run_program_and_wait);

}  // namespace framory
