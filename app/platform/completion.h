#pragma once
// A one-shot completion that coroutines can wait for, several at once, with or without a time
// limit. Callbacks and signals hand their outcome to a waiting coroutine through it; no other
// awaiter is written by hand.
#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

#include <chrono>

namespace vantrel {

/// Used on one thread; whoever waits keeps it alive until the wait ends.
class Completion : public QObject {
    Q_OBJECT

public:
    bool done() const { return _done; }
    /// Resumes every waiting coroutine from the event loop; later calls do nothing.
    void finish() {
        if (_done) return;
        _done = true;
        Q_EMIT finished();
    }
    /// Completes at once when already done.
    QCoro::Task<void> wait() {
        if (!_done) co_await qCoro(this, &Completion::finished);
    }
    /// As `wait`, but gives up after `timeout`; true when done.
    QCoro::Task<bool> wait(std::chrono::milliseconds timeout) {
        if (_done) co_return true;
        if (timeout <= std::chrono::milliseconds::zero()) co_return false;
        const auto finishedInTime = co_await qCoro(this, &Completion::finished, timeout);
        co_return finishedInTime.has_value();
    }

Q_SIGNALS:
    void finished();

private:
    bool _done = false;
};

}  // namespace vantrel
