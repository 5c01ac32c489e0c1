// A desktop opener for tests: records every address it is asked to open and answers with
// `succeed`. Install it with framory::ScopedDesktopOpener.
#pragma once

#include "core/gui/desktop_opener.h"

#include <QUrl>

#include <vector>

namespace framory::test {

class FakeDesktopOpener : public DesktopOpener {
public:
    bool succeed = true;
    std::vector<QUrl> opened;

    bool open_url(const QUrl& url) override {
        opened.push_back(url);
        return succeed;
    }
};

}  // namespace framory::test
