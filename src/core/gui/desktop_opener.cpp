/*
 * Routes the opening of addresses through a replaceable pointer that scoped objects set and
 * restore, so they must end in reverse order of creation.
 */
#include "core/gui/desktop_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace framory {

namespace {
// Not owned: a replacement must outlive its scope object.
DesktopOpener* g_installed = nullptr;
}  // namespace

bool SystemDesktopOpener::open_url(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

DesktopOpener& desktop_opener() {
    static SystemDesktopOpener system;
    return g_installed != nullptr ? *g_installed : system;
}

ScopedDesktopOpener::ScopedDesktopOpener(DesktopOpener& replacement) : previous_(g_installed) {
    g_installed = &replacement;
}

ScopedDesktopOpener::~ScopedDesktopOpener() {
    g_installed = previous_;
}

}  // namespace framory
