/*
 * Exercises UpdateRepository end to end against the simulated feed: verify() on signed envelopes,
 * fetch() over HTTPS with server faults injected, the stored feed state that blocks rollback,
 * per-step timeouts, the route callback, and download() and verifyFile() on the package. Each test
 * gets a fresh FeedFixture, so the store, the preferences and the server's request log start
 * empty. A fault set on the server applies to its path until it is cleared. Errors are compared by
 * their exact user-facing messages.
 */
#include "feed_fixture.h"
#include "update/strict_json.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantrel::test {
namespace {

class Repository : public ::testing::Test, public FeedFixture {};

TEST_F(Repository, EnvelopeChecksInOrder) {
    struct Case {
        const char* name;
        std::function<std::string(FeedFixture&)> envelope;
        std::string error;  // "" = accepted
    };
    // withPayload, withRelease and withArtifact each change one part of the default payload and
    // then sign the result properly, so a case can fail only on the part it changed.
    const auto withPayload = [](std::function<void(Json&)> change) {
        return [change](FeedFixture& f) {
            Json p = f.payload();
            change(p);
            return f.envelope(p);
        };
    };
    const auto withRelease = [withPayload](std::function<void(Json&)> change) {
        return withPayload([change](Json& p) { change(p["releases"][0]); });
    };
    const auto withArtifact = [withRelease](std::function<void(Json&)> change) {
        return withRelease([change](Json& r) { change(r["artifact"]); });
    };
    // Signs correctly, then truncates the signature or pads it with zeros to the given size, so a
    // signature one byte short or one byte long is tested with correct leading bytes.
    const auto signedWith = [](std::size_t signatureSize) {
        return [signatureSize](FeedFixture& f) {
            const std::string payload = f.payload().dump();
            std::string signature = feed::sign(f.key.privatePem, payload);
            signature.resize(signatureSize, '\0');
            Json e = Json::object();
            e["keyId"] = FeedFixture::keyId;
            e["payloadBase64"] = feed::base64(payload);
            e["signatureBase64"] = feed::base64(signature);
            return e.dump();
        };
    };
    const std::string notForThis = "This update feed is not for this installation.";
    const std::string expired = "Update metadata has expired or the device clock is incorrect.";
    const std::string artifact = "Invalid update artifact.";
    const std::string policy = "Invalid required update policy.";

    // Times are judged against fixedNow after offsets are applied. Expiry must be strictly later
    // (equal fails), generation to expiry may span 48 hours at most, and generation may lie at
    // most 300 s ahead. 14:00:01+02:00 is one second after fixedNow and passes, while
    // 13:59:59+02:00 is one second before it and fails.
    const std::vector<Case> cases = {
        {"valid", withPayload([](Json&) {}), ""},
        {"too large", [](FeedFixture& f) { return f.envelope(f.payload()) + std::string(262144, ' '); },
         "Update metadata is too large."},
        {"untrusted key id",
         [](FeedFixture& f) { return feed::envelope(f.key.privatePem, "other-key", f.payload().dump()); },
         "The update publisher is not trusted."},
        {"signature of 63 bytes", signedWith(63), "The update signature is invalid."},
        {"signature of 65 bytes", signedWith(65), "The update signature is invalid."},
        {"other signing key",
         [](FeedFixture& f) {
             // The key id is trusted, but the envelope is signed by a freshly generated key, so
             // only the signature check fails.
             return feed::envelope(feed::generateKey().privatePem, FeedFixture::keyId, f.payload().dump());
         },
         "The update signature is invalid."},
        {"schema 2", withPayload([](Json& p) { p["schemaVersion"] = 2; }), notForThis},
        {"staging", withPayload([](Json& p) { p["environment"] = "staging"; }), notForThis},
        {"beta channel", withPayload([](Json& p) { p["channel"] = "beta"; }), notForThis},
        {"other platform", withPayload([](Json& p) { p["platform"] = "windows"; }), notForThis},
        {"other architecture", withPayload([](Json& p) { p["architecture"] = "arm64"; }), notForThis},
        {"no distribution", withPayload([](Json& p) { p.erase("distribution"); }), notForThis},
        {"expired", withPayload([](Json& p) { p["expiresAt"] = "2026-06-01T11:59:59Z"; }), expired},
        {"expires now", withPayload([](Json& p) { p["expiresAt"] = "2026-06-01T12:00:00Z"; }), expired},
        {"window exactly 48 h", withPayload([](Json& p) {
             // Exactly 48 hours, the widest window accepted; the next case adds one second.
             p["generatedAt"] = "2026-06-01T00:00:00Z";
             p["expiresAt"] = "2026-06-03T00:00:00Z";
         }),
         ""},
        {"window 48 h + 1 s", withPayload([](Json& p) {
             p["generatedAt"] = "2026-06-01T00:00:00Z";
             p["expiresAt"] = "2026-06-03T00:00:01Z";
         }),
         expired},
        {"generated 300 s ahead", withPayload([](Json& p) { p["generatedAt"] = "2026-06-01T12:05:00Z"; }), ""},
        {"generated 301 s ahead", withPayload([](Json& p) { p["generatedAt"] = "2026-06-01T12:05:01Z"; }), expired},
        {"offset times", withPayload([](Json& p) { p["expiresAt"] = "2026-06-01T14:00:01+02:00"; }), ""},
        {"offset times, expired", withPayload([](Json& p) { p["expiresAt"] = "2026-06-01T13:59:59+02:00"; }), expired},
        {"expires before generated", withPayload([](Json& p) {
             // Expiry before generation is refused with the expiry message as well.
             p["generatedAt"] = "2026-06-01T12:01:00Z";
             p["expiresAt"] = "2026-06-01T12:00:30Z";
         }),
         expired},
        {"sequence 0", withPayload([](Json& p) { p["feedSequence"] = 0; }), "Invalid update sequence."},
        {"sequence 1.5", withPayload([](Json& p) { p["feedSequence"] = 1.5; }), "Invalid update sequence."},
        {"sequence text", withPayload([](Json& p) { p["feedSequence"] = "2"; }), "Invalid update sequence."},
        {"release without notes", withRelease([](Json& r) { r.erase("notes"); }), "Invalid release metadata."},
        {"release not an object", withPayload([](Json& p) { p["releases"].push_back(3); }),
         "Invalid release metadata."},
        {"other application", withRelease([](Json& r) { r["applicationId"] = "other"; }), "Invalid release identity."},
        {"repeated release id", withPayload([](Json& p) { p["releases"].push_back(p["releases"][0]); }),
         "Invalid release identity."},
        {"manual download", withRelease([](Json& r) { r["manualDownloadPath"] = "dl/Vantrel-1.2.0.AppImage"; }), ""},
        {"manual download not an AppImage", withRelease([](Json& r) { r["manualDownloadPath"] = "dl/Vantrel.zip"; }),
         "Invalid manual download."},
        {"manual download unsafe", withRelease([](Json& r) { r["manualDownloadPath"] = "../Vantrel.AppImage"; }),
         "Unsafe update artifact path."},
        {"no artifact", withRelease([](Json& r) { r.erase("artifact"); }), artifact},
        {"artifact not an object", withRelease([](Json& r) { r["artifact"] = "x"; }), artifact},
        {"byteLength 0", withArtifact([](Json& a) { a["byteLength"] = 0; }), artifact},
        {"byteLength 4 GiB", withArtifact([](Json& a) { a["byteLength"] = 4294967296LL; }), ""},
        {"byteLength 4 GiB + 1", withArtifact([](Json& a) { a["byteLength"] = 4294967297LL; }), artifact},
        {"byteLength text", withArtifact([](Json& a) { a["byteLength"] = "3"; }), artifact},
        {"uppercase sha256", withArtifact([](Json& a) {
             // An upper-case copy of the valid digest fails, so the digest must be lower-case hex.
             std::string s = a["sha256"];
             for (auto& c : s) c = static_cast<char>(toupper(c));
             a["sha256"] = s;
         }),
         artifact},
        {"short sha256", withArtifact([](Json& a) { a["sha256"] = "abc"; }), artifact},
        {"zip format", withArtifact([](Json& a) { a["format"] = "zip"; }), artifact},
        {"empty signer", withArtifact([](Json& a) { a["expectedSigner"] = ""; }), artifact},
        {"unsafe artifact path", withArtifact([](Json& a) { a["relativePath"] = "a//b.nupkg"; }),
         "Unsafe update artifact path."},
        {"required version met", withPayload([](Json& p) { p["minimumRequiredVersion"] = "1.2.0"; }), ""},
        {"required version above every release", withPayload([](Json& p) { p["minimumRequiredVersion"] = "1.3.0"; }),
         policy},
        {"required version met only by a disabled release", withPayload([](Json& p) {
             // A disabled release cannot satisfy minimumRequiredVersion, so the policy is left
             // unmet.
             p["minimumRequiredVersion"] = "1.2.0";
             p["releases"][0]["enabled"] = false;
         }),
         policy},
        {"required version not a text", withPayload([](Json& p) { p["minimumRequiredVersion"] = 1; }), policy},
        {"required version not stable", withPayload([](Json& p) { p["minimumRequiredVersion"] = "1.2"; }),
         "Invalid stable release version."},
    };
    for (const Case& c : cases) {
        // Clears the stored state before each case; otherwise a case with different content under
        // sequence 1 would be refused as a conflict with an earlier case.
        store->write(repo->feedStateKey(), std::nullopt);
        const std::string text = c.envelope(*this);
        EXPECT_EQ(failureOf([&] { repo->verify(text); }), c.error) << c.name;
    }
}

TEST_F(Repository, MalformedDocumentsFailWithParseOrTypeErrors) {
    const std::string text = payload().dump();
    const std::string sig = feed::base64(feed::sign(key.privatePem, text));
    // Each of these must fail with a parse or type error rather than an UpdateFailure, because the
    // input breaks before any check that produces a user message.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{"},
        {"duplicate key", R"({"keyId":"a","keyId":"b"})"},
        {"not an object", "[]"},
        {"keyId not a text", R"({"keyId":1})"},
        {"bad base64", R"({"keyId":"test-2026","payloadBase64":"***","signatureBase64":")" + sig + "\"}"},
        {"unpadded base64", R"({"keyId":"test-2026","payloadBase64":"e30","signatureBase64":")" + sig + "\"}"},
        {"expiry without a time",
         [&] {
             Json p = payload();
             p["expiresAt"] = "2026-06-02";
             return envelope(p);
         }()},
        {"generation without a time",
         [&] {
             Json p = payload();
             p["generatedAt"] = "2026-06-01";
             return envelope(p);
         }()},
    };
    for (const auto& [name, text] : cases) {
        try {
            repo->verify(text);
            ADD_FAILURE() << "accepted: " << name;
        } catch (const UpdateFailure& e) {
            ADD_FAILURE() << name << " refused as " << e.message();  // a parse or type error is expected
        } catch (const std::exception&) {}
    }
    // The payload goes through the strict reader only after its signature passed.
    const std::string duplicate = R"({"schemaVersion":1,"schemaVersion":1})";
    // A duplicate key inside a correctly signed payload reaches strictJson and raises its
    // JsonFormatError.
    EXPECT_THROW(repo->verify(feed::envelope(key.privatePem, keyId, duplicate)), JsonFormatError);
    // No attempt in this test wrote to the preferences.
    EXPECT_TRUE(prefs->writes.empty());
}

TEST_F(Repository, FeedStateRefusesRollbackAndConflictsAndIsWrittenOnlyWhenChanged) {
    const std::string rejected = "An older or conflicting update feed was rejected.";
    // The store writes preferences under its prefix, so the counting map is keyed by prefix plus
    // the feed state key.
    const std::string stateKey = std::string(UpdateStore::prefix) + repo->feedStateKey();

    const std::string five = envelope(payload(5));
    EXPECT_EQ(repo->verify(five).envelope, five);
    // The stored state records the sequence and the SHA-256 of the exact payload text.
    EXPECT_EQ(feedState(), Json({{"sequence", 5}, {"digest", sha256Hex(payload(5).dump())}}).dump());
    EXPECT_EQ(repo->verify(five).releases.size(), 1u);  // the same payload again
    // Verifying an identical payload leaves the count at 1 because the state did not change.
    EXPECT_EQ(prefs->writes[stateKey], 1);

    // A lower sequence is a rollback, and the same sequence with different notes has another
    // digest and counts as a conflict; both give the same message.
    EXPECT_EQ(failureOf([&] { repo->verify(envelope(payload(4))); }), rejected);
    Json other = payload(5);
    other["releases"][0]["notes"] = "Different.";
    EXPECT_EQ(failureOf([&] { repo->verify(envelope(other)); }), rejected);

    // A newer feed that fails later on writes nothing.
    Json broken = payload(6);
    broken["minimumRequiredVersion"] = "9.0.0";
    EXPECT_EQ(failureOf([&] { repo->verify(envelope(broken)); }), "Invalid required update policy.");
    EXPECT_EQ(prefs->writes[stateKey], 1);
    // The policy failure kept sequence 6 from being stored, so the valid sequence-6 feed below is
    // still accepted.
    EXPECT_EQ(repo->minimumRequiredVersion(), std::nullopt);

    Json required = payload(6);
    required["minimumRequiredVersion"] = "1.1.0";
    repo->verify(envelope(required));
    // The first state change since sequence 5 is the second write.
    EXPECT_EQ(prefs->writes[stateKey], 2);
    EXPECT_EQ(repo->minimumRequiredVersion(), OptText("1.1.0"));
    // Read from the stored state, so a new repository over the same store sees it too.
    EXPECT_EQ(makeRepository()->minimumRequiredVersion(), OptText("1.1.0"));
    // Once sequence 6 is stored, the sequence-5 envelope accepted at the start is a rollback.
    EXPECT_EQ(failureOf([&] { repo->verify(five); }), rejected);
}

TEST_F(Repository, FetchesOverHttpsWithPlainHeadersAndWritesStateOnceForTheSameFeed) {
    publish(payload(3));
    const std::string stateKey = std::string(UpdateStore::prefix) + repo->feedStateKey();
    // Both fetches reach the server, as the two requests below show, but only the first changes
    // the stored state.
    const VerifiedFeed first = await(repo->fetch());
    const VerifiedFeed second = await(repo->fetch());
    ASSERT_EQ(first.releases.size(), 1u);
    EXPECT_EQ(first.releases[0].json().dump(), release().dump());
    EXPECT_EQ(second.envelope, first.envelope);
    EXPECT_EQ(prefs->writes[stateKey], 1);

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, FeedFixture::feedPath);
    // Requests ask for unencoded, uncached responses.
    EXPECT_EQ(requests[0].headers.at("accept-encoding"), "identity");
    EXPECT_EQ(requests[0].headers.at("cache-control"), "no-cache");
}

TEST_F(Repository, RefusesEncodedRedirectedOrOversizedFeeds) {
    publish(payload());
    struct Case {
        const char* name;
        sim::FeedFault fault;
        std::string error;
    };
    // Any Content-Encoding, even identity, a redirect, and a declared length over the limit are
    // each refused as an invalid response.
    sim::FeedFault gzip, identity, moved, declaredLarge;
    gzip.contentEncoding = "gzip";
    identity.contentEncoding = "identity";
    moved.redirect = true;
    declaredLarge.declaredLength = 262145;
    for (const Case& c :
         {Case{"gzip", gzip, "The update server returned an invalid response."},
          Case{"identity", identity, "The update server returned an invalid response."},
          Case{"301", moved, "The update server returned an invalid response."},
          Case{"declared too large", declaredLarge, "The update server returned an invalid response."}}) {
        server->setFault(FeedFixture::feedPath, c.fault);
        EXPECT_EQ(failureOf([&] { await(repo->fetch()); }), c.error) << c.name;
    }
    // Without a declared length the limit is enforced as the body arrives.
    writeFile(FeedFixture::feedPath, std::string(300000, ' '));
    sim::FeedFault chunked;
    chunked.extraBytes = 1;
    server->setFault(FeedFixture::feedPath, chunked);
    EXPECT_EQ(failureOf([&] { await(repo->fetch()); }), "Update metadata is too large.");
    // None of the fetches in this test stored feed state.
    EXPECT_TRUE(prefs->writes.empty());
}

TEST_F(Repository, EachStepHasItsOwnLimit) {
    // A head that comes later than one step allows, though sooner than two: the time left
    // over from connecting does not carry over to waiting for the head.
    UpdateRepository::Options options;
    options.caCertificates = QSslCertificate::fromData(QByteArray::fromStdString(ca.cert), QSsl::Pem);
    options.clock = [] { return fixedNow; };
    // Half a step of margin either way, so that a loaded machine's late timers do not decide.
    options.stepTimeout = std::chrono::milliseconds(1000);
    UpdateRepository impatient(
        repo->config(), repo->identity(), store, [] { return std::string("DIRECT"); }, options);
    publish(payload());
    sim::FeedFault late;
    late.headDelay = std::chrono::milliseconds(1500);
    server->setFault(feedPath, late);
    try {
        await(impatient.fetch());
        ADD_FAILURE() << "a head later than its step was waited for";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The update server did not answer in time.");
    }
    // With the faults cleared, the same repository fetches normally, so a timeout leaves it
    // usable.
    server->clearFaults();
    EXPECT_EQ(await(impatient.fetch()).releases.size(), 1u);
}

TEST_F(Repository, RouteIsAskedBeforeAndAfterEveryRequest) {
    publish(payload());
    // A route that now fails keeps the request from starting.
    routeFunction = []() -> std::string { throw UpdateFailure("Connect first."); };
    EXPECT_EQ(failureOf([&] { await(repo->fetch()); }), "Connect first.");
    EXPECT_TRUE(server->requests().empty());

    // The route is applied: through a proxy port where nothing listens the server sees nothing,
    // and an unknown route text never starts a request.
    for (const char* r : {"PROXY 127.0.0.1:1", "SOCKS 127.0.0.1:1080", "PROXY 10.0.0.1:8080"}) {
        routeFunction = [r] { return std::string(r); };
        EXPECT_ANY_THROW(await(repo->fetch())) << r;
    }
    EXPECT_TRUE(server->requests().empty());

    // A route that changed while the feed was in flight fails it, and nothing is stored.
    int calls = 0;
    // The first call, made before the request, returns DIRECT and every later call returns a
    // proxy, so the answer after the transfer differs.
    routeFunction = [&] { return ++calls == 1 ? std::string("DIRECT") : std::string("PROXY 127.0.0.1:1"); };
    EXPECT_EQ(failureOf([&] { await(repo->fetch()); }), "The connection changed. Please retry the update.");
    // The request did reach the server once, yet no feed state was stored.
    EXPECT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(feedState(), "");
}

class Download : public Repository {
protected:
    // The same release the fixture serves at packagePath.
    Release pkg() const { return Release(release()); }
    // The destination lies in the work directory, apart from the directory the server serves.
    QString dest() const { return work.qpath() + "/pkg.partial"; }
    std::string written() const {
        std::ifstream in((work / "pkg.partial"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(Download, StreamsToThePrivateFileWithProgressAndVerifiesIt) {
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    // The callback receives bytes received so far and the total.
    await(repo->download(pkg(), dest(), [&](std::int64_t r, std::int64_t t) { progress.emplace_back(r, t); }));
    EXPECT_EQ(written(), package);
    ASSERT_GE(progress.size(), 2u);  // in chunks, not in one piece
    const std::pair<std::int64_t, std::int64_t> done{200000, 200000};
    EXPECT_EQ(progress.back(), done);
    struct stat st {};
    ASSERT_EQ(::stat((work / "pkg.partial").c_str(), &st), 0);
    // The partial file is created readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Package downloads also ask for unencoded bytes.
    EXPECT_EQ(server->requests().back().headers.at("accept-encoding"), "identity");
}

TEST_F(Download, SizeAndTransportFaults) {
    const std::int64_t n = static_cast<std::int64_t>(package.size());
    struct Case {
        const char* name;
        sim::FeedFault fault;
        std::string error;
    };
    std::vector<Case> cases;
    sim::FeedFault f;
    // A declared length one byte over the release size is refused as an invalid response, while
    // one byte under is refused as the wrong size. A body that runs past its declared size, or
    // ends at 70000 bytes, fails with its own message.
    f.declaredLength = n + 1;
    cases.push_back({"declares more", f, "The update server returned an invalid response."});
    f = {};
    f.declaredLength = n - 1;
    cases.push_back({"declares less", f, "The update size is incorrect."});
    f = {};
    f.extraBytes = 1;
    cases.push_back({"one byte more", f, "The update exceeds its declared size."});
    f = {};
    f.endAfter = 70000;
    cases.push_back({"ends early", f, "The update download is incomplete."});
    f = {};
    f.contentEncoding = "gzip";
    cases.push_back({"encoded", f, "The update server returned an invalid response."});
    f = {};
    f.redirect = true;
    cases.push_back({"moved", f, "The update server returned an invalid response."});
    for (const Case& c : cases) {
        server->setFault(FeedFixture::packagePath, c.fault);
        // Each attempt needs an empty destination, because an existing file is refused as
        // occupied.
        std::filesystem::remove(work / "pkg.partial");
        EXPECT_EQ(failureOf([&] { await(repo->download(pkg(), dest())); }), c.error) << c.name;
    }
}

TEST_F(Download, RefusesAnOccupiedDestinationAndAWrongPackage) {
    // An existing file at the destination is refused, whatever it holds, rather than overwritten.
    std::ofstream(work / "pkg.partial") << "old";
    EXPECT_EQ(failureOf([&] { await(repo->download(pkg(), dest())); }), "The update download destination is occupied.");
    std::filesystem::remove(work / "pkg.partial");
    // A dangling link counts as occupied: nothing is written through it.
    std::filesystem::create_symlink(work / "elsewhere", work / "pkg.partial");
    EXPECT_EQ(failureOf([&] { await(repo->download(pkg(), dest())); }), "The update download destination is occupied.");
    // The link's target was never created, so nothing was written through the link.
    EXPECT_FALSE(std::filesystem::exists(work / "elsewhere"));
    std::filesystem::remove(work / "pkg.partial");

    std::string tampered = package;
    // Flipping one bit keeps the length but changes the digest, so the download completes and then
    // fails verification.
    tampered[100] ^= 1;
    writeFile(FeedFixture::packagePath, tampered);
    EXPECT_EQ(failureOf([&] { await(repo->download(pkg(), dest())); }),
              "The update package failed verification. Download it again.");
}

TEST_F(Download, StaysInsideTheUpdateDirectoryWhenOneIsSet) {
    UpdateRepository::Options options;
    options.caCertificates = QSslCertificate::fromData(QByteArray::fromStdString(ca.cert), QSsl::Pem);
    // Downloads must land directly inside this directory.
    options.updateDirectory = work.qpath();
    UpdateRepository confined(
        repo->config(), repo->identity(), store, [] { return std::string("DIRECT"); }, options);
    std::filesystem::create_directories(work / "sub");
    // Escaping through ".." is refused, and so is a file in a subdirectory of the update
    // directory.
    EXPECT_ANY_THROW(await(confined.download(pkg(), work.qpath() + "/sub/../../x.partial")));
    EXPECT_ANY_THROW(await(confined.download(pkg(), work.qpath() + "/sub/x.partial")));
    // The escaping path left nothing outside the work directory.
    EXPECT_FALSE(std::filesystem::exists(work.path().parent_path() / "x.partial"));
    await(confined.download(pkg(), dest()));
    EXPECT_EQ(written(), package);
}

TEST_F(Download, CancelOrRouteChangeMidwayFailsIt) {
    sim::FeedFault stall;
    // The server stops sending after 65536 bytes and holds the response open.
    stall.stallAfter = 65536;
    server->setFault(FeedFixture::packagePath, stall);
    bool scheduled = false;
    const auto cancelWhenStalled = [&](std::int64_t, std::int64_t) {
        // Only the first progress report starts a timer; scheduled keeps later reports from
        // starting more.
        if (scheduled) return;
        scheduled = true;
        // Poll until the server holds the response, then cancel (bounded: 10 s).
        auto* timer = new QTimer;
        int ticks = 0;
        QObject::connect(timer, &QTimer::timeout, [&, timer]() mutable {
            // Polls every 10 ms, and after 1000 ticks, about 10 s, cancels anyway so the test
            // cannot hang.
            if (server->stalled() > 0 || ++ticks > 1000) {
                repo->cancel();
                // The queued deletion runs only once control returns to the event loop, so
                // stopping the timer after it is still valid.
                timer->deleteLater();
                timer->stop();
            }
        });
        timer->start(10);
    };
    EXPECT_EQ(failureOf([&] { await(repo->download(pkg(), dest(), cancelWhenStalled)); }), "Download canceled.");
    // Frees the held response so the server is not left blocked.
    server->releaseStalls();

    // A route that changed by the end of the transfer fails it as well.
    server->clearFaults();
    std::filesystem::remove(work / "pkg.partial");
    const auto switchRoute = [&](std::int64_t received, std::int64_t) {
        // The fixture's default routeFunction reads route, so the change is seen when the route is
        // asked again after the transfer.
        if (received > 0) route = "PROXY 127.0.0.1:9";
    };
    EXPECT_EQ(failureOf([&] { await(repo->download(pkg(), dest(), switchRoute)); }),
              "The connection changed. Please retry the update.");
}

TEST_F(Download, VerifyFileChecksKindLengthAndDigest) {
    const Release r = pkg();
    const std::string bad = "The update package failed verification. Download it again.";
    writeFile("good.nupkg", package);
    std::string flipped = package;
    // 0x20 toggles one bit of the last byte.
    flipped.back() ^= 0x20;
    writeFile("flipped.nupkg", flipped);
    writeFile("short.nupkg", package.substr(1));
    writeFile("long.nupkg", package + "x");
    // A directory that carries a package's name must be refused too.
    std::filesystem::create_directories(root.path() / "dir.nupkg");
    // A link is not the file: it could be pointed elsewhere between this check and the install.
    std::filesystem::create_symlink(root.path() / "good.nupkg", root.path() / "link.nupkg");
    // A FIFO must be refused like any other file that is not regular.
    ASSERT_EQ(::mkfifo((root.path() / "fifo.nupkg").c_str(), 0600), 0);
    EXPECT_EQ(failureOf([&] { await(repo->verifyFile(r, root.qpath() + "/good.nupkg")); }), "");
    // A wrong size, wrong content, a path that is not a regular file, or a missing path all give
    // the one verification message.
    for (const char* name :
         {"flipped.nupkg", "short.nupkg", "long.nupkg", "dir.nupkg", "missing.nupkg", "link.nupkg", "fifo.nupkg"}) {
        EXPECT_EQ(failureOf([&] { await(repo->verifyFile(r, root.qpath() + "/" + name)); }), bad) << name;
    }
}

}  // namespace
}  // namespace vantrel::test
