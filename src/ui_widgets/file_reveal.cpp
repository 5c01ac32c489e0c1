#include "ui_widgets/file_reveal.h"

#include "core/logging_config.h"

#include <QFileInfo>
#include <QProcess>

namespace framory {
namespace {

Logger& reveal_log() { return get_logger("ui_widgets.file_reveal"); }

}  // namespace

ProgramCall reveal_command(Platform platform, const QString& path) {
    switch (platform) {
    case Platform::MacOS:
        return {QStringLiteral("open"), {QStringLiteral("-R"), path}};
    case Platform::Windows: {
        QString native = path;
        native.replace(QLatin1Char('/'), QLatin1Char('\\'));
        return {QStringLiteral("explorer"), {QStringLiteral("/select,"), native}};
    }
    case Platform::Other:
        break;
    }
    return {QStringLiteral("xdg-open"), {QFileInfo(path).absolutePath()}};
}

bool run_program_and_wait(const ProgramCall& call) {
    // -2: the process could not be started.
    return QProcess::execute(call.program, call.arguments) != -2;
}

void reveal_in_file_manager(const QString& path, Platform platform, const ProgramRunner& run) {
    const ProgramCall call = reveal_command(platform, path);
    if (run(call)) return;
    reveal_log().warning("Could not reveal {}: {} is not available", call.arguments.constLast().toStdString(),
                         call.program.toStdString());
}

}  // namespace framory
