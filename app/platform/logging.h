#pragma once
// The logging categories, one per area, and the text of a caught error for a log line.
// Log lines name what failed and why; never a key, a password or a user name that carries
// credentials.
#include <QLoggingCategory>
#include <QString>

#include <exception>

namespace vantrel {

Q_DECLARE_LOGGING_CATEGORY(lcPlatform)  // vantrel.platform
Q_DECLARE_LOGGING_CATEGORY(lcI18n)      // vantrel.i18n
Q_DECLARE_LOGGING_CATEGORY(lcData)      // vantrel.data
Q_DECLARE_LOGGING_CATEGORY(lcProxy)     // vantrel.proxy
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)    // vantrel.update
Q_DECLARE_LOGGING_CATEGORY(lcState)     // vantrel.state
Q_DECLARE_LOGGING_CATEGORY(lcUi)        // vantrel.ui: the views and their C++ logic
Q_DECLARE_LOGGING_CATEGORY(lcApp)       // vantrel.app: start-up and the window
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)   // vantrel.desktop: the session bus, the tray, the session's end

/// The message of `error` ("an unknown error" when it is not a std::exception).
QString errorText(const std::exception_ptr& error);
/// The message of the exception being handled; call inside a `catch`.
QString currentErrorText();

}  // namespace vantrel
