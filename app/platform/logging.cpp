/*
 * Defines the logging categories declared in the header, and turns a stored or current exception
 * into log text by rethrowing it and catching by type.
 */
#include "platform/logging.h"

namespace vantrel {

Q_LOGGING_CATEGORY(lcPlatform, "vantrel.platform")
Q_LOGGING_CATEGORY(lcI18n, "vantrel.i18n")
Q_LOGGING_CATEGORY(lcData, "vantrel.data")
Q_LOGGING_CATEGORY(lcProxy, "vantrel.proxy")
Q_LOGGING_CATEGORY(lcUpdate, "vantrel.update")
Q_LOGGING_CATEGORY(lcState, "vantrel.state")
Q_LOGGING_CATEGORY(lcUi, "vantrel.ui")
Q_LOGGING_CATEGORY(lcApp, "vantrel.app")
Q_LOGGING_CATEGORY(lcDesktop, "vantrel.desktop")

QString errorText(const std::exception_ptr& error) {
    // A null pointer is answered here and not rethrown, because rethrowing a null exception_ptr is
    // undefined.
    if (!error) return QStringLiteral("no error");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("an unknown error");
    }
}

QString currentErrorText() { return errorText(std::current_exception()); }

}  // namespace vantrel
