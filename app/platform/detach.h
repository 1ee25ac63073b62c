#pragma once
// Starting a task that nobody awaits.
#include "platform/logging.h"

#include <QCoroTask>

namespace vantrel {

/// Runs `task` to its end without waiting for it. A failure of a task nobody awaits has nowhere
/// to go, so it is logged in `category` as a warning naming `what`, and dropped.
inline void detach(QCoro::Task<void> task, const QLoggingCategory& category, const char* what) {
    [](QCoro::Task<void> running, const QLoggingCategory& log, const char* name) -> QCoro::Task<void> {
        try {
            co_await std::move(running);
        } catch (...) {
            qCWarning(log) << name << "failed:" << currentErrorText();
        }
    }(std::move(task), category, what);
}

}  // namespace vantrel
