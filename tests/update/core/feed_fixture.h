/*
 * Shared setup for the update tests: a simulated HTTPS feed server serving files from a temporary
 * directory, a freshly generated signing key and CA, a preference store that counts writes, and an
 * UpdateRepository wired to all of them. Tests build payload JSON with payload(), sign it with
 * envelope(), and make the server serve it with publish(). The repository then fetches or verifies
 * that feed against a clock frozen at fixedNow. It reads its route through routeFunction when it
 * runs, so a test can change the route, or make it throw, after the repository is built.
 */
#pragma once
// A simulated feed on 127.0.0.1 with a throw-away CA and signing key, and a repository that
// trusts exactly that key and CA.
#include "../release_json.h"
#include "await.h"
#include "feed.h"
#include "feed_signing.h"
#include "platform/preferences.h"
#include "temp_dir.h"
#include "update/update_repository.h"
#include "update/update_store.h"

#include <QSslCertificate>

#include <fstream>
#include <functional>
#include <string>

namespace vantrel::test {

// The frozen "now" for every repository built by makeRepository. payload() is generated one hour
// before it and expires 23 hours after it, so the default feed is inside its validity window.
inline const DateTime fixedNow = parseIsoDateTime("2026-06-01T12:00:00Z").value();

// Preferences that count writes per key.
class CountingPreferences : public PreferencesStore {
public:
    std::optional<QString> get(const QString& key) override { return _inner->get(key); }
    void set(const QString& key, const QString& value) override {
        // Both set and remove count as writes for their key, while get and keys are not counted,
        // so a test can assert that a failed or read-only path left writes empty.
        ++writes[key.toStdString()];
        _inner->set(key, value);
    }
    void remove(const QString& key) override {
        ++writes[key.toStdString()];
        _inner->remove(key);
    }
    QStringList keys() override { return _inner->keys(); }
    // Keyed by the preference key exactly as the store passes it down, prefix included.
    std::map<std::string, int> writes;

private:
    std::shared_ptr<PreferencesStore> _inner = memoryPreferences();
};

// Deterministic bytes that are not constant: byte i is (i*131+7) mod 251, so bytes 0, 1 and 2 are
// 7, 138 and 18.
inline std::string packageBytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    return bytes;
}

struct FeedFixture {
    static constexpr const char* keyId = "test-2026";
    static constexpr const char* feedPath = "desktop/linux/x64/stable.json";
    static constexpr const char* packagePath = "packages/vantrel-1.2.0.nupkg";

    TempDir root;
    TempDir work;
    sim::PemPair ca = sim::makeCertificateAuthority("Feed Test CA");
    feed::KeyPair key = feed::generateKey();
    std::unique_ptr<sim::FeedServer> server;
    std::shared_ptr<CountingPreferences> prefs = std::make_shared<CountingPreferences>();
    // Declared after prefs because members are initialized in declaration order, so the store
    // opens over a preference object that already exists.
    std::shared_ptr<UpdateStore> store = UpdateStore::open(prefs);
    std::string route = "DIRECT";
    // Repositories call this through a lambda that captures the fixture, so reassigning
    // routeFunction, or changing route under the default one, affects a repository that already
    // exists.
    std::function<std::string()> routeFunction = [this] { return route; };
    std::string package = packageBytes(200000);
    std::unique_ptr<UpdateRepository> repo;

    FeedFixture() {
        sim::FeedOptions options;
        options.directory = root.path();
        options.ca = ca;
        server = std::make_unique<sim::FeedServer>(options);
        // release() refers to the same path and bytes, so the package must be on disk before any
        // download of it.
        writeFile(packagePath, package);
        repo = makeRepository();
    }

    std::unique_ptr<UpdateRepository> makeRepository() {
        const auto publicKey = decodeBase64(key.publicBase64).value();
        UpdateConfig config(server->origin(), {{keyId, publicKey}});
        UpdateRepository::Options options;
        options.caCertificates = QSslCertificate::fromData(QByteArray::fromStdString(ca.cert), QSsl::Pem);
        options.clock = [] { return fixedNow; };
        // Each call builds an independent repository over the same store, which lets tests check
        // that stored state outlives one repository; the identity's platform and architecture
        // match payload().
        return std::make_unique<UpdateRepository>(
            config, InstalledIdentity{"vantrel", "linux", "x64", "1.0.0", 5}, store, [this] { return routeFunction(); },
            options);
    }

    void writeFile(const std::string& path, const std::string& bytes) {
        const auto file = root.path() / path;
        std::filesystem::create_directories(file.parent_path());
        // Truncation replaces earlier content, so rewriting a path changes what later requests to
        // the server receive.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }

    Json release(const std::string& id = "r-1.2.0", const std::string& version = "1.2.0") const {
        return test::releaseJson(id, version, packagePath, package);
    }

    Json payload(std::int64_t sequence = 1) const {
        Json p = Json::object();
        p["schemaVersion"] = 1;
        p["environment"] = "production";
        p["channel"] = "stable";
        p["platform"] = "linux";
        p["architecture"] = "x64";
        p["distribution"] = "desktop";
        p["generatedAt"] = "2026-06-01T11:00:00Z";
        p["expiresAt"] = "2026-06-02T11:00:00Z";
        p["feedSequence"] = sequence;
        p["releases"] = Json::array({release()});
        return p;
    }

    std::string envelope(const Json& p) const { return feed::envelope(key.privatePem, keyId, p.dump()); }

    void publish(const Json& p) { writeFile(feedPath, envelope(p)); }

    // Empty when nothing is stored under the repository's feed state key.
    std::string feedState() const { return store->read(repo->feedStateKey()).value_or(""); }
};

// The UpdateFailure text of an awaited task or call; "" when it succeeded.
template <typename F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const UpdateFailure& e) {
        return e.message();
    }
    return "";
}

}  // namespace vantrel::test
