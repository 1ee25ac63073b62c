/*
 * Runs the external feed tool, whose path is compiled in as a macro, through QProcess, and checks
 * its keygen, payload, sign and digest commands against the repository's own verifier. The first
 * test chains the commands: it generates a key, builds a payload with a computed digest and signs
 * it, then verifies the result, tampers with a copy, and checks that refused digest inputs produce
 * no output. The second test gives the simulated server a feed description so that the server
 * signs the feed itself when it starts, then fetches and downloads through a live repository. Both
 * tests reuse FeedFixture's temporary directories, package bytes and store.
 */
#include "feed_fixture.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantrel::test {
namespace {

struct ToolRun {
    int code = -1;
    std::string out;
};

ToolRun feedTool(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral(VANTREL_FEED_TOOL), args);
    // A run that lasts past 30 s is killed and reported as the default ToolRun, code -1 with no
    // output, so a hung tool fails the exit-code assertion instead of blocking the suite.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    // Only standard output is kept, and tests compare it byte for byte, including the trailing
    // newline.
    return {process.exitCode(), process.readAllStandardOutput().toStdString()};
}

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FeedTool : public ::testing::Test, public FeedFixture {};

TEST_F(FeedTool, KeygenPayloadSignRoundTripAndAFlippedByteFails) {
    const auto keys = work / "keys";
    const ToolRun keygen = feedTool({"keygen", QString::fromStdString(keys.string())});
    ASSERT_EQ(keygen.code, 0);
    // A 32-byte key in base64 is 44 characters ending in a single '=' (ten full three-byte groups
    // plus two bytes), so the first 44 characters of the file hold the key text.
    const std::string publicKey = readAll(keys / "feed-key.pub").substr(0, 44);
    EXPECT_EQ(keygen.out, publicKey + "\n");
    EXPECT_EQ(publicKey.size(), 44u);
    EXPECT_EQ(publicKey.back(), '=');
    struct stat st {};
    ASSERT_EQ(::stat((keys / "feed-key.pem").c_str(), &st), 0);
    // The private key file must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An existing key is never overwritten.
    EXPECT_NE(feedTool({"keygen", QString::fromStdString(keys.string())}).code, 0);

    // A payload from release descriptions, with the package's digest filled in.
    writeFile("pkg/app.nupkg", package);
    // validHours and feedSequence come from the description. The artifact's "file" names the local
    // package, from which the tool fills in sha256 and byteLength, and the expected artifact below
    // shows that "file" is not carried into the output.
    Json description = {{"architecture", "x64"}, {"feedSequence", 4}, {"validHours", 24}};
    Json r = release();
    r["artifact"] = Json::parse(R"({"relativePath":"packages/vantrel-1.2.0.nupkg","file":"pkg/app.nupkg",
        "format":"nupkg","expectedSigner":"Vantrel Publisher"})");
    description["releases"] = Json::array({r});
    writeFile("description.json", description.dump());
    const ToolRun payloadRun = feedTool({"payload", root.qpath() + "/description.json"});
    ASSERT_EQ(payloadRun.code, 0);
    writeFile("payload.json", payloadRun.out);

    const ToolRun signedFeed = feedTool({"sign", "--key", QString::fromStdString((keys / "feed-key.pem").string()),
                                         "--key-id", "tool-key", root.qpath() + "/payload.json"});
    ASSERT_EQ(signedFeed.code, 0);

    // The key is trusted under the id given to sign with --key-id, not under the fixture's id;
    // this verifier gets no Options, so fixedNow does not apply to it.
    UpdateConfig config(server->origin(), {{"tool-key", decodeBase64(publicKey).value()}});
    UpdateRepository verifier(config, InstalledIdentity{"vantrel", "linux", "x64", "1.0.0", 1}, store,
                              [] { return std::string("DIRECT"); });
    const VerifiedFeed feed = verifier.verify(signedFeed.out);
    ASSERT_EQ(feed.releases.size(), 1u);
    EXPECT_EQ(feed.releases[0].sha256(), sha256Hex(package));
    EXPECT_EQ(feed.releases[0].byteLength(), static_cast<std::int64_t>(package.size()));
    EXPECT_EQ(Json::parse(payloadRun.out)["releases"][0]["artifact"].dump(),
              R"({"relativePath":"packages/vantrel-1.2.0.nupkg","sha256":")" + sha256Hex(package) +
                  R"(","byteLength":200000,"format":"nupkg","expectedSigner":"Vantrel Publisher"})");

    std::string flipped = payloadRun.out;
    // Changes one letter of the release text and re-encodes the payload under the old signature,
    // so only the signature check can catch the change.
    flipped[flipped.find("Faster")] = 'f';
    Json tampered = Json::parse(signedFeed.out);
    tampered["payloadBase64"] = feed::base64(flipped);
    EXPECT_EQ(failureOf([&] { verifier.verify(tampered.dump()); }), "The update signature is invalid.");

    const ToolRun digest = feedTool({"digest", root.qpath() + "/pkg/app.nupkg"});
    EXPECT_EQ(digest.code, 0);
    // The output is the hex digest, one space and the byte count.
    EXPECT_EQ(digest.out, sha256Hex(package) + " 200000\n");
    // Only a regular file has a digest; a FIFO would block the tool for good.
    ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directories(work / "dir");
    // A FIFO, a directory and a missing path must each give exit code 1 and write nothing to
    // standard output.
    for (const char* name : {"fifo", "dir", "missing"}) {
        const ToolRun refused = feedTool({"digest", QString::fromStdString((work / name).string())});
        EXPECT_EQ(refused.code, 1) << name;
        EXPECT_EQ(refused.out, "") << name;
    }
    // A payload file passed as --key is not a private key, so signing ends with code 1.
    EXPECT_EQ(
        feedTool({"sign", "--key", root.qpath() + "/payload.json", "--key-id", "x", root.qpath() + "/payload.json"})
            .code,
        1);
}

TEST_F(FeedTool, SimulatedFeedSignsADescribedFeedAtStart) {
    writeFile("pkg/app.nupkg", package);
    Json description = {{"architecture", "x64"}, {"feedSequence", 2}};
    Json r = release();
    r["artifact"] = Json::parse(R"({"relativePath":"pkg/app.nupkg","file":"pkg/app.nupkg",
        "format":"nupkg","expectedSigner":"Vantrel Publisher"})");
    description["releases"] = Json::array({r});
    writeFile("feed-description.json", description.dump());

    sim::FeedOptions options;
    options.directory = root.path();
    options.ca = ca;
    // Started over a directory that holds feed-description.json, so the server signs the described
    // feed with its own key, which publicKeyBase64 returns.
    sim::FeedServer described(options);
    const std::string publicKey = described.publicKeyBase64();
    ASSERT_EQ(publicKey.size(), 44u);

    // The test trusts that key under the id the server signs with.
    UpdateConfig config(described.origin(), {{"production-2026", decodeBase64(publicKey).value()}});
    UpdateRepository::Options repoOptions;
    repoOptions.caCertificates = QSslCertificate::fromData(QByteArray::fromStdString(ca.cert), QSsl::Pem);
    UpdateRepository live(
        config, InstalledIdentity{"vantrel", "linux", "x64", "1.0.0", 1}, store, [] { return std::string("DIRECT"); },
        repoOptions);
    const VerifiedFeed feed = await(live.fetch());
    ASSERT_EQ(feed.releases.size(), 1u);
    await(live.download(feed.releases[0], work.qpath() + "/app.nupkg"));
    EXPECT_EQ(readAll(work / "app.nupkg"), package);
}

}  // namespace
}  // namespace vantrel::test
