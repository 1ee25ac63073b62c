#pragma once
// The two kinds of running instance: the window's, and one without any window or display.
#include "desktop/instance_host.h"

#include <QString>

namespace vantrel {
class AppServices;
class VantrelApp;
}  // namespace vantrel

namespace vantrel::desktop {

struct CommandLine;

/// The instance of the application root (its window may be hidden in the tray).
class WindowHost : public InstanceHost {
public:
    explicit WindowHost(VantrelApp& app) : _app(app) {}
    AppController& controller() override;
    bool hasWindow() const override { return true; }
    bool windowVisible() const override;
    bool showWindow() override;
    void requestExit(std::function<void(bool restored)> done = {}) override;

private:
    VantrelApp& _app;
};

/// The instance without a window: the controller alone. It ends even when the restore fails
/// (nobody could retry it); the next start repairs the settings then.
class HeadlessHost : public InstanceHost {
public:
    explicit HeadlessHost(AppServices& services) : _services(services) {}
    AppController& controller() override;
    bool hasWindow() const override { return false; }
    bool windowVisible() const override { return false; }
    bool showWindow() override { return false; }
    void requestExit(std::function<void(bool restored)> done = {}) override;

private:
    AppServices& _services;
    bool _exiting = false;
    std::vector<std::function<void(bool)>> _waiters;
};

/// Runs the windowless instance (`--headless`) on the QCoreApplication that exists until a
/// signal, the session's end, `Quit`, or with `--exit-when-idle` the first moment after a
/// command with no connection and no command to carry out. Returns the exit status.
int runHeadless(const CommandLine& line, const QString& program);

}  // namespace vantrel::desktop
