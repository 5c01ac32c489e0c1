// The one way the program hands an address to the desktop: web pages in the system's browser,
// folders in the file manager. The real opener asks the desktop; tests install a recording one
// (ScopedDesktopOpener) so nothing leaves the test.
#pragma once

class QUrl;

namespace framory {

class DesktopOpener {
public:
    virtual ~DesktopOpener() = default;
    // False when the desktop could not open the address.
    virtual bool open_url(const QUrl& url) = 0;
};

// QDesktopServices.
class SystemDesktopOpener : public DesktopOpener {
public:
    bool open_url(const QUrl& url) override;
};

// The installed opener: the one of the innermost living ScopedDesktopOpener, else the system's.
// User-interface thread only.
DesktopOpener& desktop_opener();

// Installs an opener for its lifetime and puts the previous one back afterwards.
class ScopedDesktopOpener {
public:
    explicit ScopedDesktopOpener(DesktopOpener& replacement);
    ~ScopedDesktopOpener();
    ScopedDesktopOpener(const ScopedDesktopOpener&) = delete;
    ScopedDesktopOpener& operator=(const ScopedDesktopOpener&) = delete;

private:
    DesktopOpener* previous_;
};

}  // namespace framory
