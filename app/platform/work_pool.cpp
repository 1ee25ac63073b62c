#include "platform/work_pool.h"

#include <QThread>

namespace vantrel {

namespace {
Q_GLOBAL_STATIC(QThreadPool, pool)
}  // namespace

QThreadPool* workPool() {
    // Threads wait a minute for more work before ending; a start-up burst does not leave them.
    static const bool configured = (pool()->setExpiryTimeout(60'000), true);
    Q_UNUSED(configured)
    return pool();
}

}  // namespace vantrel
