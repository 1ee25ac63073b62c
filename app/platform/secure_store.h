#pragma once
// The secure credential store (the desktop keyring): one entry per key.
#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace vantrel {

/// Keyring access. Every operation throws StoreError (see preferences.h) when the keyring is
/// unavailable; reading an absent entry gives none.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

/// The desktop keyring (Secret Service through QtKeychain), under `service`.
std::shared_ptr<SecureStore> desktopSecureStore(const QString& service = QStringLiteral("vantrel"));
/// A keyring in memory, for unit tests; `failing` makes every operation throw.
std::shared_ptr<SecureStore> memorySecureStore(bool failing = false);

}  // namespace vantrel
