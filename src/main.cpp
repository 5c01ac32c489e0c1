// Framory Studio: logging first, so every component's logger reaches the console and the log
// file from its first use; then the program (app/entry_point.h).
#include "app/entry_point.h"
#include "core/logging_config.h"

int main(int argc, char** argv) {
    framory::setup_logging();
    return framory::run_application(argc, argv);
}
