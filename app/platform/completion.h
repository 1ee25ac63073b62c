#pragma once
// A one-shot completion that coroutines can wait for, several at once.
#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

namespace vantrel {

class Completion : public QObject {
    Q_OBJECT

public:
    bool done() const { return _done; }
    void finish() {
        if (_done) return;
        _done = true;
        Q_EMIT finished();
    }
    /// Completes at once when already done.
    QCoro::Task<void> wait() {
        if (!_done) co_await qCoro(this, &Completion::finished);
    }

Q_SIGNALS:
    void finished();

private:
    bool _done = false;
};

}  // namespace vantrel
