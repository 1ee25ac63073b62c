#include "platform/work_pool.h"

#include <QThread>

namespace vantrel {

namespace {
Q_GLOBAL_STATIC(QThreadPool, pool)
}  // namespace

QThreadPool* workPool() {
    QThreadPool* threads = pool();
    // Threads wait a minute for more work before ending; a start-up burst does not leave them.
    threads->setExpiryTimeout(60'000);
    return threads;
}

}  // namespace vantrel
