#pragma once
// The running instance as the desktop pieces (D-Bus service, tray, session end, signals) see
// it: with a window or without one.
#include <functional>

namespace vantrel {
class AppController;
}

namespace vantrel::desktop {

class InstanceHost {
public:
    virtual ~InstanceHost() = default;
    virtual AppController& controller() = 0;
    /// Whether this instance has a window at all (false when started without one).
    virtual bool hasWindow() const = 0;
    virtual bool windowVisible() const = 0;
    /// Shows and raises the window; false without one.
    virtual bool showWindow() = 0;
    /// Ends the program once the desktop's proxy settings are restored. `done` learns first
    /// whether they were; with a window, a failed restore keeps the program open.
    virtual void requestExit(std::function<void(bool restored)> done = {}) = 0;
};

}  // namespace vantrel::desktop
