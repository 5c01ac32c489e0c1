/*
 * Derives an anonymous machine id and the platform names from what Qt and the system report. The
 * id is a salted hash computed once and then kept for the life of the process. The kernel name and
 * the architecture are lower-cased, and platform_detail joins them with an underscore.
 */
#include "services/machine_identity.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QString>
#include <QSysInfo>

#include <algorithm>
#include <cctype>

#if __has_include(<sys/utsname.h>)
#include <sys/utsname.h>
#define FRAMORY_HAVE_UNAME 1
#endif

namespace framory {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::optional<std::string> anonymous_machine_id() {
    static const std::optional<std::string> id = []() -> std::optional<std::string> {
        // White space alone counts as no id, but the untrimmed bytes are what gets hashed, so
        // trimming them here would change existing ids.
        const QByteArray machine = QSysInfo::machineUniqueId();
        if (machine.trimmed().isEmpty()) return std::nullopt;
        // The first 16 of the 32 digest bytes give 32 hex digits, just what the 8-4-4-4-12 layout
        // below uses up. Changing the prefix changes every machine's id.
        const QByteArray digest =
            QCryptographicHash::hash(QByteArray("framory-studio/") + machine, QCryptographicHash::Sha256)
                .left(16)
                .toHex();
        std::string hex = digest.toStdString();
        return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
               "-" + hex.substr(20, 12);
    }();
    return id;
}

std::string platform_identifier() {
    const std::string kernel = lower(QSysInfo::kernelType().toStdString());
    if (kernel == "winnt") return "win32";
    if (kernel.empty()) return "unknown";
    return kernel;
}

std::string machine_architecture() {
#ifdef FRAMORY_HAVE_UNAME
    // uname is asked first where it exists; a failed call or an empty machine name falls through
    // to Qt.
    struct utsname names {};
    if (uname(&names) == 0 && names.machine[0] != '\0') return lower(names.machine);
#endif
    // Windows names the 64-bit x86 architecture "AMD64" and the 32-bit one "x86".
    std::string arch = lower(QSysInfo::currentCpuArchitecture().toStdString());
    if (platform_identifier() == "win32") {
        if (arch == "x86_64") return "amd64";
        if (arch == "i386") return "x86";
    }
    return arch;
}

std::string platform_detail() {
    return platform_identifier() + "_" + machine_architecture();
}

std::optional<std::string> download_platform_key(std::string_view platform, std::string_view architecture) {
    // The architecture matches in any case, while the platform must be spelled exactly.
    const std::string arch = lower(std::string(architecture));
    if (platform == "darwin") return (arch == "arm64" || arch == "aarch64") ? "mac_silicon" : "mac_intel";
    if (platform == "win32") return "windows";
    return std::nullopt;
}

}  // namespace framory
