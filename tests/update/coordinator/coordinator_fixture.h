#pragma once
// The coordinator's world in tests: a signed feed with real packages served over HTTPS on
// 127.0.0.1, a fake AppImage installation that runs a copy of this test binary (so that the
// native library finds a replaceable installed program), and a coordinator wired to the real
// repository, store and desktop adapter.
#include "../release_json.h"
#include "await.h"
#include "feed.h"
#include "feed_signing.h"
#include "nupkg_writer.h"
#include "platform/package_info.h"
#include "platform/preferences.h"
#include "temp_dir.h"
#include "update/adapters/desktop_updater.h"
#include "update/update_coordinator.h"
#include "update/update_repository.h"
#include "update/update_store.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr const char* kKeyId = "test-2026";
inline constexpr const char* kInstalledVersion = "1.0.0";
inline constexpr const char* kInsideVariable = "VANTREL_COORDINATOR_INSIDE";

/// True in the copy of this binary that runs inside a fake installation.
inline bool insideInstallation() { return qEnvironmentVariableIsSet(kInsideVariable); }

inline void writeFile(const fs::path& path, const std::string& bytes, fs::perms mode = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::permissions(path, mode);
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline fs::path pathOf(const QString& path) { return fs::path(path.toStdString()); }

/// Bytes that do not compress, so that a package is as large as its content.
inline std::string noise(std::size_t size, unsigned seed = 7) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x & 0xff);
    }
    return bytes;
}

/// A throw-away CA and feed key, made once per process.
struct Trust {
    sim::PemPair ca;
    feed::KeyPair key;
    static const Trust& get() {
        static const Trust trust{sim::makeCertificateAuthority("Coordinator Test CA"), feed::generateKey()};
        return trust;
    }
};

/// What a client needs to reach and trust the feed.
struct FeedAccess {
    std::string origin;
    std::string caPem;
    std::string publicKey;
};

/// A time that tests move on by hand; starts at the real time so that file ages make sense.
struct TestClock {
    std::chrono::seconds offset{0};
    DateTime now() const {
        return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()) + offset;
    }
};

/// The publisher's side: packages and signed feeds served from a folder.
class FeedWorld {
public:
    explicit FeedWorld(std::shared_ptr<TestClock> clock) : _clock(std::move(clock)) {
        sim::FeedOptions options;
        options.directory = _root.path();
        options.ca = Trust::get().ca;
        server = std::make_unique<sim::FeedServer>(options);
    }

    FeedAccess access() const { return {server->origin(), Trust::get().ca.cert, Trust::get().key.publicBase64}; }

    static std::string packagePath(const std::string& version) { return "packages/vantrel-" + version + ".nupkg"; }

    /// Builds the package of `version` (its manifest may claim another version) and returns
    /// the release object describing it.
    Json release(const std::string& version, std::optional<std::string> image = std::nullopt,
                 std::optional<std::string> manifestVersion = std::nullopt) {
        nupkg::ManifestFields manifest;
        manifest.id = "vantrel";
        manifest.version = manifestVersion.value_or(version);
        manifest.machineArchitecture = DesktopUpdaterAdapter::architecture();
        const fs::path file = _root / packagePath(version);
        fs::create_directories(file.parent_path());
        fs::remove(file);
        nupkg::writePackage(file, manifest, {{"Vantrel.AppImage", std::nullopt, image.value_or(noise(96 * 1024))}});
        const std::string bytes = readFile(file);

        return test::releaseJson("r-" + version, version, packagePath(version), bytes);
    }

    /// Publishes a fresh feed (next sequence, valid around the test clock's now).
    void publish(const std::vector<Json>& releases, OptText minimumRequired = std::nullopt) {
        const DateTime now = _clock->now();
        Json p = Json::object();
        p["schemaVersion"] = 1;
        p["environment"] = "production";
        p["channel"] = "stable";
        p["platform"] = "linux";
        p["architecture"] = DesktopUpdaterAdapter::architecture();
        p["distribution"] = "desktop";
        p["generatedAt"] = formatIsoUtc(now - 1h);
        p["expiresAt"] = formatIsoUtc(now + 23h);
        p["feedSequence"] = ++sequence;
        if (minimumRequired) p["minimumRequiredVersion"] = *minimumRequired;
        p["releases"] = releases;
        writeFile(_root / feedPath(), feed::envelope(Trust::get().key.privatePem, kKeyId, p.dump()));
    }

    static std::string feedPath() {
        return std::string("desktop/linux/") + DesktopUpdaterAdapter::architecture() + "/stable.json";
    }

    int sequence = 0;
    std::unique_ptr<sim::FeedServer> server;

private:
    std::shared_ptr<TestClock> _clock;
    TempDir _root;
};

/// The program's side: store, repository, desktop adapter and coordinator over one support
/// directory and one preferences store. `start` builds them afresh, as a new run would.
class Rig {
public:
    Rig(FeedAccess access, std::shared_ptr<TestClock> clock,
        std::shared_ptr<PreferencesStore> prefs = memoryPreferences(), std::optional<fs::path> support = std::nullopt,
        std::optional<QString> library = std::nullopt)
        : access(std::move(access)),
          clock(std::move(clock)),
          prefs(std::move(prefs)),
          support(support.value_or(_support.path())),
          library(library.value_or(QString::fromLocal8Bit(qgetenv("VANTREL_UPDATER_LIB")))) {
        writeFile(_support / "uname", "#!/bin/sh\n[ \"$1\" = \"-r\" ] && echo '6.8.0-45-generic'\n", fs::perms(0755));
    }

    ~Rig() {
        if (coordinator) coordinator->dispose();
    }

    /// A new run: everything but the preferences and the files is built again.
    void start() {
        if (coordinator) coordinator->dispose();
        coordinator.reset();
        store = UpdateStore::open(prefs);
        adapter = std::make_shared<DesktopUpdaterAdapter>(
            library,
            PackageInfo{QStringLiteral("vantrel"), QString::fromLatin1(kInstalledVersion), QStringLiteral("5")},
            QString::fromStdString((_support.path() / "uname").string()));
        identity = await(adapter->identity());
        capabilities = await(adapter->capabilities());

        const QString supportDir = QString::fromStdString(support.string());
        UpdateConfig config(access.origin, {{kKeyId, decodeBase64(access.publicKey).value()}});
        UpdateRepository::Options options;
        options.caCertificates = QSslCertificate::fromData(QByteArray::fromStdString(access.caPem), QSsl::Pem);
        options.updateDirectory = UpdateCoordinator::updateDirectoryIn(supportDir);
        options.clock = [c = clock] { return c->now(); };
        repository = std::make_shared<UpdateRepository>(
            config, identity, store, [] { return std::string("DIRECT"); }, options);

        coordinator = std::make_unique<UpdateCoordinator>(UpdateCoordinator::Options{
            .store = store,
            .adapter = adapter,
            .identity = identity,
            .repository = repository,
            .prepareManual = [this](auto action) { return prepare(std::move(action), false); },
            .canPrompt = [this] { return idle; },
            .prepareAutomatic = [this](auto action) { return prepare(std::move(action), true); },
            .canAutoInstall = [this] { return idle; },
            .capabilities = capabilities,
            .supportDirectory = supportDir,
            .clock = [c = clock] { return c->now(); },
            .openUrl =
                [this](const QUrl& url) {
                    opened.push_back(url);
                    return true;
                },
        });
        phases.clear();
        progress.clear();
        QObject::connect(coordinator.get(), &UpdateCoordinator::changed, [this] {
            const std::string phase = coordinator->phaseName().toStdString();
            if (phases.empty() || phases.back() != phase) phases.push_back(phase);
            if (coordinator->phase() == UpdatePhase::downloading && coordinator->progress() &&
                (progress.empty() || progress.back() != *coordinator->progress()))
                progress.push_back(*coordinator->progress());
        });
    }

    /// Stands in for the controller's preparation: it may refuse, else runs the action.
    QCoro::Task<void> prepare(std::function<QCoro::Task<void>()> action, bool automatic) {
        ++(automatic ? preparedAutomatic : preparedManual);
        if (refusePreparation) throw std::logic_error("Automatic updates wait until Vantrel is disconnected.");
        co_await action();
    }

    QString updateDirectory() const {
        return UpdateCoordinator::updateDirectoryIn(QString::fromStdString(support.string()));
    }
    OptText stored(const std::string& key) const { return UpdateStore::open(prefs)->read(key); }
    std::string message() const { return coordinator->message().value_or(""); }

    FeedAccess access;
    std::shared_ptr<TestClock> clock;
    std::shared_ptr<PreferencesStore> prefs;

private:
    TempDir _support;  // declared before `support`, which may point into it

public:
    fs::path support;
    QString library;
    bool idle = true;
    bool refusePreparation = false;
    int preparedManual = 0;
    int preparedAutomatic = 0;
    std::vector<QUrl> opened;
    std::vector<std::string> phases;
    std::vector<double> progress;

    std::shared_ptr<UpdateStore> store;
    std::shared_ptr<DesktopUpdaterAdapter> adapter;
    InstalledIdentity identity;
    UpdateCapabilities capabilities;
    std::shared_ptr<UpdateRepository> repository;
    std::unique_ptr<UpdateCoordinator> coordinator;
};

/// A fake AppImage installation whose program is a copy of this test binary.
class Installation {
public:
    Installation() {
        writeFile(image(), "#!/bin/sh\necho old version\n", fs::perms(0755));
        fs::create_directories(bin());
        // Copied, not linked: the library finds the installation through the real path.
        fs::copy_file("/proc/self/exe", bin() / "vantrel");
        nupkg::ManifestFields installed;
        installed.id = "vantrel";
        installed.version = kInstalledVersion;
        installed.machineArchitecture = DesktopUpdaterAdapter::architecture();
        writeFile(bin() / "sq.version", nupkg::manifestXml(installed));
    }

    fs::path root() const { return _dir.path(); }
    fs::path image() const { return _dir / "apps/Vantrel.AppImage"; }
    fs::path bin() const { return _dir / "mount/usr/bin"; }

    struct Outcome {
        int exitCode = -1;
        bool finished = false;
        std::string output;
    };

    /// Runs the tests matching `filter` in the installed copy.
    Outcome run(const QString& filter, const std::map<QString, QString>& env = {}) const {
        QProcess child;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QString::fromLatin1(kInsideVariable), QStringLiteral("1"));
        e.insert(QStringLiteral("APPIMAGE"), QString::fromStdString(image().string()));
        for (const auto& [k, v] : env) e.insert(k, v);
        child.setProcessEnvironment(e);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QString::fromStdString((bin() / "vantrel").string()), {QStringLiteral("--gtest_filter=") + filter});
        Outcome out;
        out.finished = child.waitForFinished(300000);
        if (!out.finished) {
            child.kill();
            child.waitForFinished(5000);
        }
        out.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        out.output = child.readAll().toStdString();
        return out;
    }

private:
    TempDir _dir;
};

}  // namespace vantrel::test
