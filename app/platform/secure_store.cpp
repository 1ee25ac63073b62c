#include "platform/secure_store.h"

#include "platform/preferences.h"

#include <QCoroSignal>
#include <map>
#include <qt6keychain/keychain.h>

namespace vantrel {
namespace {

// Runs one keychain job to its end. The job is owned here, not auto-deleted, so that its
// result can be read after `finished`.
template <typename JobT>
QCoro::Task<std::unique_ptr<JobT>> run(std::unique_ptr<JobT> job) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);  // never a plain-text file in place of the keyring
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    co_return std::move(job);
}

// Every backend failure (no session bus, no Secret Service, a locked keyring) arrives as some
// error other than "entry not found"; to the application they all mean the keyring is unavailable.
[[noreturn]] void unavailable(const QKeychain::Job& job) {
    throw StoreError("The desktop keyring is unavailable: " + job.errorString().toStdString());
}

class KeychainStore final : public SecureStore {
public:
    explicit KeychainStore(QString service) : _service(std::move(service)) {}

    QCoro::Task<std::optional<QString>> read(QString key) override {
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(_service);
        job->setKey(key);
        job = co_await run(std::move(job));
        if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
        if (job->error() != QKeychain::NoError) unavailable(*job);
        co_return job->textData();
    }

    QCoro::Task<void> write(QString key, QString value) override {
        auto job = std::make_unique<QKeychain::WritePasswordJob>(_service);
        job->setKey(key);
        job->setTextData(value);
        job = co_await run(std::move(job));
        if (job->error() != QKeychain::NoError) unavailable(*job);
    }

    QCoro::Task<void> remove(QString key) override {
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(_service);
        job->setKey(key);
        job = co_await run(std::move(job));
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) unavailable(*job);
    }

private:
    QString _service;
};

class MemorySecureStore final : public SecureStore {
public:
    explicit MemorySecureStore(bool failing) : _failing(failing) {}

    QCoro::Task<std::optional<QString>> read(QString key) override {
        _check();
        auto it = _values.find(key);
        if (it == _values.end()) co_return std::nullopt;
        // A copy: QCoro's return_value moves from any lvalue it is given, the stored key included.
        std::optional<QString> value = it->second;
        co_return value;
    }
    QCoro::Task<void> write(QString key, QString value) override {
        _check();
        _values[key] = value;
        co_return;
    }
    QCoro::Task<void> remove(QString key) override {
        _check();
        _values.erase(key);
        co_return;
    }

private:
    void _check() const {
        if (_failing) throw StoreError("The desktop keyring is unavailable.");
    }
    bool _failing;
    std::map<QString, QString> _values;
};

}  // namespace

std::shared_ptr<SecureStore> desktopSecureStore(const QString& service) {
    return std::make_shared<KeychainStore>(service);
}

std::shared_ptr<SecureStore> memorySecureStore(bool failing) { return std::make_shared<MemorySecureStore>(failing); }

}  // namespace vantrel
