#pragma once
// SIGTERM, SIGINT and SIGHUP as calls on the event loop, so that each takes the program's
// ordinary way out (the desktop's proxy settings restored first) rather than ending it at once.
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace vantrel::desktop {

/// While it lives, each of the three signals calls `onSignal(number)` on the thread that made
/// it. The handler itself only writes one byte to a socket pair. One per process.
class ExitSignals : public QObject {
    Q_OBJECT

public:
    explicit ExitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    /// Puts the default actions back.
    ~ExitSignals() override;

private:
    void _drain();

    std::function<void(int)> _onSignal;
    std::unique_ptr<QSocketNotifier> _notifier;
};

}  // namespace vantrel::desktop
