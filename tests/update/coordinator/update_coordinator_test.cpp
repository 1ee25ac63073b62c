// The update coordinator as a state machine against the simulated feed and the real native
// library. The state-machine tests run in a copy of this binary inside a fake AppImage
// installation (InstalledCopy.* starts it); the hand-off runs in a copy of its own, because a
// successful installation ends the process.
#include "coordinator_fixture.h"

#include <QTest>

#include <gmock/gmock.h>

#include <csignal>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrel::test {
namespace {

// Drives UpdateCoordinator through its phases against a simulated feed server, then checks the
// phases it reports, its messages, the files in the update directory and the records in the update
// store. The InstalledCopy tests run outside: each launches a copy of this binary inside a fake
// installation and asserts on that copy's output and files. The Coordinator fixture and
// HandOff.Inner run only inside that copy, with HandOff.Inner taking its feed origin, CA path, key
// and state directory from environment variables set by the outer test. Several tests set
// refusePreparation so that an install stops before the hand-off that would end the process. The
// constants below are the exact user-facing texts the coordinator must report.
constexpr const char* kLockBusy = "Another Vantrel window is updating. Finish that update first.";
constexpr const char* kGeneric = "The update could not be completed. Please retry.";
constexpr const char* kRefused = "Native update validation failed. Check installation permissions and retry.";

/// A package response that stops after `bytes` until released.
sim::FeedFault stallAfter(std::uint64_t bytes) {
    // The other fault fields stay default-constructed; the stalled response is held until a test
    // calls releaseStalls on the server.
    sim::FeedFault fault;
    fault.stallAfter = bytes;
    return fault;
}

// ---- launched from the outside ----

TEST(InstalledCopy, StateMachine) {
    // The installed copy runs this same binary, so without this skip it would launch yet another
    // copy of itself.
    if (insideInstallation()) GTEST_SKIP() << "already inside";
    Installation installation;
    // The filter limits the copy to the fixture tests, which skip themselves outside an
    // installation.
    const auto run = installation.run(QStringLiteral("Coordinator.*"));
    std::cout << run.output;
    ASSERT_TRUE(run.finished) << "the installed copy did not finish";
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("[  PASSED  ]"), std::string::npos);
    // A SKIPPED marker would mean the copy did not see itself as installed, so its fixture tests
    // passed without running.
    EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << "the installed copy skipped tests";
}

// The complete path in one installed run: check, download with progress, verification, staging,
// and the hand-off that replaces the AppImage and starts the new version.
TEST(InstalledCopy, InstallHandsOffToTheNewVersion) {
    if (insideInstallation()) GTEST_SKIP() << "already inside";
    auto clock = std::make_shared<TestClock>();
    FeedWorld world(clock);
    Installation installation;
    TempDir state;
    const fs::path started = state / "started";
    // The new program is a shell script that writes "ran" into the started file: its bytes are
    // compared with the image afterwards, and the file's presence proves it was launched.
    const std::string newProgram = "#!/bin/sh\nexec >/dev/null 2>&1\necho ran > '" + started.string() + "'\n";
    world.publish({world.release("1.2.0", newProgram)});
    const FeedAccess access = world.access();
    // The inner copy gets file paths through the environment, so the CA text is written to a file
    // in the shared state directory.
    writeFile(state / "ca.pem", access.caPem);

    const auto run =
        installation.run(QStringLiteral("HandOff.Inner"),
                         {{QStringLiteral("HANDOFF_ORIGIN"), QString::fromStdString(access.origin)},
                          {QStringLiteral("HANDOFF_CA"), QString::fromStdString((state / "ca.pem").string())},
                          {QStringLiteral("HANDOFF_KEY"), QString::fromStdString(access.publicKey)},
                          {QStringLiteral("HANDOFF_STATE"), QString::fromStdString(state.path().string())}});
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Any "Failure" text in the copy's gtest output means an assertion or the ADD_FAILURE in
    // HandOff.Inner fired.
    EXPECT_EQ(run.output.find("Failure"), std::string::npos) << run.output;

    // Phases as the installed copy saw them, then the installer's work.
    const std::string trace = readFile(state / "trace");
    // The trace stops at preparingInstall because the inner process ends during the hand-off; a
    // returning install would have added a further phase.
    EXPECT_EQ(trace, "idle checking available downloading verifying ready preparingInstall\n") << run.output;
    EXPECT_EQ(readFile(installation.image()), newProgram);
    // The new version starts on its own after the hand-off, so this polls for up to 400 × 25 ms =
    // 10 s.
    for (int i = 0; i < 400 && !fs::exists(started); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_TRUE(fs::exists(started)) << "the new version was not started";

    // What the next start finds: the hand-off and no reconnect of its own.
    auto store = UpdateStore::open(desktopPreferences(QString::fromStdString((state / "prefs.ini").string())));
    const auto pending = store->object("pending");
    ASSERT_TRUE(pending);
    EXPECT_EQ((*pending)["release"]["releaseId"], "r-1.2.0");
    EXPECT_EQ(store->read("suppressReconnect"), OptText("true"));
    EXPECT_TRUE(store->object("staged"));
}

TEST(HandOff, Inner) {
    // Needs both the installation and HANDOFF_STATE, so it only does work when
    // InstalledCopy.InstallHandsOffToTheNewVersion launches it with its inputs.
    if (!insideInstallation() || !qEnvironmentVariableIsSet("HANDOFF_STATE")) GTEST_SKIP() << "run by InstalledCopy";
    const fs::path state = qEnvironmentVariable("HANDOFF_STATE").toStdString();
    FeedAccess access{qEnvironmentVariable("HANDOFF_ORIGIN").toStdString(),
                      readFile(qEnvironmentVariable("HANDOFF_CA").toStdString()),
                      qEnvironmentVariable("HANDOFF_KEY").toStdString()};
    // Support files go under the shared state directory so they outlast this process.
    Rig rig(access, std::make_shared<TestClock>(),
            desktopPreferences(QString::fromStdString((state / "prefs.ini").string())), state / "support");
    rig.start();
    ASSERT_TRUE(rig.capabilities.canInstall) << "the library does not see a replaceable installation";

    await(rig.coordinator->check());
    ASSERT_EQ(rig.coordinator->phase(), UpdatePhase::available) << rig.message();
    await(rig.coordinator->download());
    ASSERT_EQ(rig.coordinator->phase(), UpdatePhase::ready) << rig.message();
    ASSERT_FALSE(rig.progress.empty());
    // The last progress value must be exactly 1.0 once the download is ready.
    ASSERT_EQ(rig.progress.back(), 1.0);

    // The trace is written before the install: a successful one does not come back.
    QObject::connect(rig.coordinator.get(), &UpdateCoordinator::changed, [&] {
        std::string line;
        for (const auto& p : rig.phases) line += (line.empty() ? "" : " ") + p;
        writeFile(state / "trace", line + "\n");
    });
    await(rig.coordinator->install());
    // Reaching this line means install came back instead of handing off, which is a failure here.
    ADD_FAILURE() << "install returned: " << rig.coordinator->phaseName().toStdString() << " " << rig.message();
}

// ---- inside the installation ----

class Coordinator : public ::testing::Test {
protected:
    void SetUp() override {
        // Outside the fake installation every fixture test is skipped; InstalledCopy.StateMachine
        // counts on the copy skipping none.
        if (!insideInstallation()) GTEST_SKIP() << "runs inside a fake installation (InstalledCopy.StateMachine)";
        clock = std::make_shared<TestClock>();
        // The feed world and every rig share one clock, so moving clock->offset moves time for
        // both.
        world = std::make_unique<FeedWorld>(clock);
    }

    std::unique_ptr<Rig> rig(std::shared_ptr<PreferencesStore> prefs = memoryPreferences(),
                             std::optional<fs::path> support = std::nullopt) {
        // Each rig gets the fixture's feed access and clock; start is called before the rig is
        // returned.
        auto r = std::make_unique<Rig>(world->access(), clock, std::move(prefs), std::move(support));
        r->start();
        return r;
    }

    /// A downloaded, verified and staged 1.2.0.
    std::unique_ptr<Rig> staged(std::shared_ptr<PreferencesStore> prefs = memoryPreferences()) {
        auto r = rig(std::move(prefs));
        await(r->coordinator->check());
        await(r->coordinator->download());
        // EXPECT rather than ASSERT, so a failed staging is recorded while the rig is still handed
        // back to the caller.
        EXPECT_EQ(r->coordinator->phase(), UpdatePhase::ready) << r->message();
        return r;
    }

    std::shared_ptr<TestClock> clock;
    std::unique_ptr<FeedWorld> world;
};

TEST_F(Coordinator, CheckDownloadVerifyAndStage) {
    world->publish({world->release("1.1.0"), world->release("1.2.0")});
    auto r = rig();
    // Both capabilities come from the native library seeing the fake installation.
    ASSERT_TRUE(r->capabilities.canDownload && r->capabilities.canInstall);
    EXPECT_EQ(r->coordinator->status().toStdString(), "Check for a newer version of Vantrel.");

    await(r->coordinator->check());
    auto& co = *r->coordinator;
    EXPECT_EQ(r->phases, (std::vector<std::string>{"idle", "checking", "available"}));
    ASSERT_EQ(co.phase(), UpdatePhase::available) << r->message();
    // Both 1.1.0 and 1.2.0 are newer than the installed version; the candidate must be the higher
    // one.
    EXPECT_EQ(co.candidate()->displayVersion(), "1.2.0");  // the highest eligible one
    EXPECT_EQ(co.status().toStdString(), "Vantrel 1.2.0 is available.");
    EXPECT_TRUE(co.canDownload());
    EXPECT_FALSE(co.canInstall());
    EXPECT_TRUE(co.lastCheck());

    // Cleared so the next comparison covers only the download's phases.
    r->phases.clear();
    await(co.download());
    EXPECT_EQ(r->phases, (std::vector<std::string>{"available", "downloading", "verifying", "ready"}));
    ASSERT_EQ(co.phase(), UpdatePhase::ready) << r->message();
    EXPECT_EQ(co.status().toStdString(), "Update ready to install.");
    ASSERT_GE(r->progress.size(), 2u);
    EXPECT_EQ(r->progress.front(), 0.0);
    EXPECT_EQ(r->progress.back(), 1.0);
    // Progress must never go backwards between 0.0 and 1.0.
    EXPECT_TRUE(std::is_sorted(r->progress.begin(), r->progress.end()));

    const std::string sha = co.candidate()->sha256();
    const fs::path dir = pathOf(r->updateDirectory());
    // The staged package is named after its sha256 with ".nupkg"; ".partial" is the name used
    // while downloading and must be gone once staged.
    EXPECT_EQ(pathOf(*co.stagedFile()), dir / (sha + ".nupkg"));
    EXPECT_TRUE(fs::is_regular_file(dir / (sha + ".nupkg")));
    EXPECT_FALSE(fs::exists(dir / (sha + ".partial")));
    // The staging directory must be owner-only (rwx for the owner, nothing for group or others).
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    const auto record = r->store->object("staged");
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["releaseId"], "r-1.2.0");
    // The stored envelope must still verify against the repository and list both published
    // releases.
    EXPECT_EQ(r->repository->verify((*record)["envelope"].get<std::string>()).releases.size(), 2u);
    EXPECT_TRUE(co.canInstall());
    EXPECT_FALSE(co.canDownload());
}

TEST_F(Coordinator, RolloutCohortDecidesOnlyUnattendedOffers) {
    struct Case {
        int rollout;
        bool required;
        bool automatic;
        UpdatePhase expected;
    };
    // Cohort 37 is inside every rollout of 38 % or more.
    const std::vector<Case> cases = {
        {0, false, true, UpdatePhase::current},     {0, false, false, UpdatePhase::available},
        {37, false, true, UpdatePhase::current},    {38, false, true, UpdatePhase::available},
        {100, false, true, UpdatePhase::available}, {0, true, true, UpdatePhase::available},
    };
    // Each case publishes afresh and uses a new rig whose preferences pin the cohort to 37.
    for (const auto& c : cases) {
        SCOPED_TRACE("rollout " + std::to_string(c.rollout) + (c.required ? " required" : "") +
                     (c.automatic ? " automatic" : " manual"));
        Json release = world->release("1.2.0");
        release["rolloutPercentage"] = c.rollout;
        world->publish({release}, c.required ? OptText("1.2.0") : std::nullopt);
        auto prefs = memoryPreferences();
        // With rollout 37 an automatic check stays current, at 38 it offers; a manual check or a
        // required version offers at rollout 0.
        prefs->set(QStringLiteral("vantrel.updates.v1.cohort"), QStringLiteral("37"));
        auto r = rig(prefs);
        await(r->coordinator->check(c.automatic));
        EXPECT_EQ(r->coordinator->phase(), c.expected) << r->message();
        EXPECT_EQ(r->coordinator->requiredVersion(), c.required ? OptText("1.2.0") : std::nullopt);
    }
}

TEST_F(Coordinator, UnattendedInstallAtStartFollowsTheRule) {
    struct Case {
        const char* name;
        bool setting;
        bool releaseAllows;
        bool snoozed;
        bool required;
        bool installs;
    };
    const std::vector<Case> cases = {
        {"allowed", true, true, false, false, true},
        {"user setting off", false, true, false, false, false},
        {"release does not allow it", true, false, false, false, false},
        {"snoozed by Later", true, true, true, false, false},
        {"snoozed but required", true, true, true, true, true},
    };
    // Each case gets a fresh rig; only the case fields vary between runs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json release = world->release("1.2.0");
        release["automaticInstall"] = c.releaseAllows;
        world->publish({release}, c.required ? OptText("1.2.0") : std::nullopt);
        auto r = rig();
        if (c.setting) await(r->coordinator->setAutomaticInstall(true));
        EXPECT_EQ(r->coordinator->automaticInstallEnabled(), c.setting);
        if (c.snoozed) await(r->coordinator->later());
        // The controller refuses here (as while connected), so the hand-off never happens.
        r->refusePreparation = true;
        await(r->coordinator->initialize());
        // preparedAutomatic counts controller preparations for unattended installs; it is 1
        // exactly when the rule allows installing at start.
        EXPECT_EQ(r->preparedAutomatic, c.installs ? 1 : 0);
        EXPECT_EQ(r->coordinator->stagedFile().has_value(), c.installs);
        if (c.installs) {
            EXPECT_EQ(r->coordinator->phase(), UpdatePhase::error);
            EXPECT_EQ(r->message(), kGeneric);
            EXPECT_TRUE(r->coordinator->canInstall());  // the staged package is kept for a retry
            // The refusal comes before the hand-off record is written, so no pending record is
            // left behind.
            EXPECT_FALSE(r->stored("pending"));
        } else {
            EXPECT_EQ(r->coordinator->phase(), UpdatePhase::available) << r->message();
        }
        EXPECT_EQ(r->preparedManual, 0);
    }
}

TEST_F(Coordinator, LaterSnoozesPromptsForSevenDays) {
    world->publish({world->release("1.2.0")});
    auto r = rig();
    auto& co = *r->coordinator;

    r->idle = false;  // a pushed page or an open panel: no prompt, and no mark that one was shown
    await(co.check(true, true));
    EXPECT_FALSE(co.promptPending());
    EXPECT_FALSE(r->stored("lastPrompt"));

    r->idle = true;
    // A minute later, with the window idle, the same automatic check does show a prompt.
    clock->offset += 1min;
    await(co.check(true, true));
    EXPECT_TRUE(co.promptPending());
    co.consumePrompt();
    EXPECT_FALSE(co.promptPending());

    const DateTime pressed = clock->now();
    await(co.later());
    const auto until = r->store->time("laterUntil");
    ASSERT_TRUE(until);
    // The snooze must end 7 × 86400 = 604800 s after the press, within one second.
    EXPECT_NEAR(std::chrono::duration<double>(*until - pressed).count(), 604800.0, 1.0);

    // Two days on, a prompt would be due again (the last one is over 24 hours old).
    for (auto since : {std::chrono::seconds(2 * 86400), std::chrono::seconds(7 * 86400 - 60)}) {
        // Offsets of 2 days and 7 days minus 60 s after the press both fall inside the snooze.
        clock->offset = 1min + since;
        world->publish({world->release("1.2.0")});
        await(co.check(true, true));
        EXPECT_EQ(co.phase(), UpdatePhase::available) << r->message();
        EXPECT_FALSE(co.promptPending()) << "prompted while snoozed";
    }
    // 7 days plus 60 s after the press is past laterUntil, so the prompt comes back.
    clock->offset = 1min + std::chrono::seconds(7 * 86400 + 60);
    world->publish({world->release("1.2.0")});
    await(co.check(true, true));
    EXPECT_TRUE(co.promptPending());
}

TEST_F(Coordinator, SecondAutomaticCheckWithin30SecondsDoesNothing) {
    auto r = rig();
    auto& co = *r->coordinator;
    // No feed yet: the first automatic check fails.
    await(co.check(true));
    // The first automatic check is the one that sets lastAttempt; it fails because nothing is
    // published.
    ASSERT_EQ(co.phase(), UpdatePhase::error);
    const std::string failure = r->message();
    EXPECT_EQ(failure, "The update server returned an invalid response.");
    const auto attempt = r->stored("lastAttempt");
    const auto requests = world->server->requests().size();

    world->publish({world->release("1.2.0")});
    // Offsets of 10 s, −10 s and 29 s are all within 30 s of the first attempt, so a clock set
    // back also counts as too soon.
    for (int seconds : {10, -10, 29}) {
        SCOPED_TRACE(seconds);
        clock->offset = std::chrono::seconds(seconds);
        await(co.check(true));
        EXPECT_EQ(co.phase(), UpdatePhase::error);
        EXPECT_EQ(r->message(), failure);
        // Held-back checks send no request and leave the failure message and lastAttempt as they
        // were.
        EXPECT_EQ(world->server->requests().size(), requests);
        EXPECT_EQ(r->stored("lastAttempt"), attempt);
    }
    // A check the user asks for is never held back.
    await(co.check(false));
    EXPECT_EQ(co.phase(), UpdatePhase::available);
    clock->offset = 31s;
    await(co.check(true));
    // Two new requests: the manual check and this automatic one at 31 s, past the 30 s window from
    // the first attempt at offset 0.
    EXPECT_EQ(world->server->requests().size(), requests + 2);
    EXPECT_NE(r->stored("lastAttempt"), attempt);
}

TEST_F(Coordinator, StagedPackageAtStart) {
    struct Case {
        const char* name;
        int ageHours;
        bool pending;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"fresh", 1, false, true},
        {"older than a day", 25, false, false},
        {"older than a day, hand-off pending", 25, true, true},
    };
    // Each case stages a fresh package, ages files, then restarts the same rig to see what
    // initialize keeps.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world->publish({world->release("1.2.0")});
        auto r = staged();
        const fs::path file = pathOf(*r->coordinator->stagedFile());
        const fs::path dir = pathOf(r->updateDirectory());
        const auto aged = [](const fs::path& f, int hours) {
            // Backdates the file's modification time by the given number of hours.
            fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(hours));
        };
        aged(file, c.ageHours);
        // Partial files 25 h and 23 h old straddle the 24 h cutoff: only the older one may be
        // removed.
        writeFile(dir / "old.partial", "x");
        aged(dir / "old.partial", 25);
        writeFile(dir / "recent.partial", "x");
        aged(dir / "recent.partial", 23);
        // The lock is aged past a day too, yet it must survive initialize.
        aged(dir / "transaction.lock", 25);
        if (c.pending) {
            Json record = Json::object();
            record["release"] = r->coordinator->candidate()->json();
            r->store->write("pending", record.dump());
        }

        clock->offset += 1min;
        // Starting the rig again on the same store and directory plays the next application start.
        r->start();
        await(r->coordinator->initialize());
        auto& co = *r->coordinator;
        EXPECT_EQ(fs::exists(file), c.kept);
        EXPECT_EQ(r->stored("staged").has_value(), c.kept);
        EXPECT_EQ(co.stagedFile().has_value(), c.kept);
        EXPECT_EQ(co.phase(), c.kept ? UpdatePhase::ready : UpdatePhase::available) << r->message();
        // The hand-off record is consumed at start in every case, whether or not the package was
        // kept.
        EXPECT_FALSE(r->stored("pending"));
        EXPECT_FALSE(fs::exists(dir / "old.partial"));
        EXPECT_TRUE(fs::exists(dir / "recent.partial"));
        EXPECT_TRUE(fs::exists(dir / "transaction.lock"));
    }
}

TEST_F(Coordinator, HandOffRecordIsConsumedAtStart) {
    struct Case {
        const char* name;
        std::string pending;
        bool keepsStaged;
    };
    Json running = world->release("1.2.0");
    // A pending release whose version equals the installed one means the hand-off has happened, so
    // the staged package is no longer needed.
    running["displayVersion"] = kInstalledVersion;
    const std::vector<Case> cases = {
        {"the new version is running", Json{{"release", running}}.dump(), false},
        {"not JSON", "{\"release\":", true},
        {"not a release", R"({"release":{"releaseId":7}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world->publish({world->release("1.2.0")});
        auto r = staged();
        r->store->write("pending", c.pending);
        clock->offset += 1min;
        r->start();
        await(r->coordinator->initialize());
        // An unreadable record is nothing stored: it must not fail this start or the next.
        EXPECT_FALSE(r->stored("pending"));
        // Only the record naming the running version drops the staged package; the two unreadable
        // ones leave it, and the phase stays ready.
        EXPECT_EQ(r->stored("staged").has_value(), c.keepsStaged);
        EXPECT_EQ(r->coordinator->phase(), c.keepsStaged ? UpdatePhase::ready : UpdatePhase::available) << r->message();
    }
}

TEST_F(Coordinator, NewerFeedAfterStagingDropsTheStagedRecordAtNextStart) {
    // The same release object twice: building it again would make a new package (zip times).
    const Json release = world->release("1.2.0");
    world->publish({release});
    auto r = staged();
    // The same release in a newer feed keeps the running window's staged package...
    world->publish({release});
    await(r->coordinator->check());
    EXPECT_EQ(r->coordinator->phase(), UpdatePhase::ready);
    ASSERT_TRUE(r->stored("staged"));

    // ...but its stored envelope is now older than the feed seen, so the next start drops it.
    clock->offset += 1min;
    // A restart on the same store reads the staged record against the newer feed seen earlier.
    r->start();
    await(r->coordinator->initialize());
    EXPECT_FALSE(r->stored("staged"));
    EXPECT_FALSE(r->coordinator->stagedFile());
    EXPECT_EQ(r->coordinator->phase(), UpdatePhase::available) << r->message();
    EXPECT_TRUE(r->coordinator->canDownload());

    // A withdrawn release at the next check removes the staged package itself.
    await(r->coordinator->download());
    ASSERT_EQ(r->coordinator->phase(), UpdatePhase::ready);
    const fs::path file = pathOf(*r->coordinator->stagedFile());
    // An empty feed is the withdrawn case: the check must delete the staged file and its record.
    world->publish({});
    await(r->coordinator->check());
    EXPECT_EQ(r->coordinator->phase(), UpdatePhase::current);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(r->stored("staged"));
}

TEST_F(Coordinator, CancelReturnsToAvailableWithoutMessage) {
    world->publish({world->release("1.2.0")});
    // The package response stops after 16384 bytes, keeping the download in flight.
    world->server->setFault(FeedWorld::packagePath("1.2.0"), stallAfter(16384));
    auto r = rig();
    auto& co = *r->coordinator;
    await(co.check());
    auto download = co.download();
    // Waits up to 20 s until the server holds the stalled response and some progress has been
    // reported.
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->server->stalled() > 0 && co.progress() > 0.0; }, 20000));
    EXPECT_EQ(co.phase(), UpdatePhase::downloading);
    EXPECT_FALSE(co.canDownload());
    co.cancelDownload();
    // The cancelled task is awaited before the stall is released, so the cancel itself ends the
    // download.
    await(std::move(download));
    world->server->releaseStalls();

    EXPECT_EQ(co.phase(), UpdatePhase::available);
    // A cancel the user asked for leaves no message, unlike a route change.
    EXPECT_FALSE(co.message());
    EXPECT_EQ(co.status().toStdString(), "Vantrel 1.2.0 is available.");
    EXPECT_FALSE(co.stagedFile());
    // The partial file of the cancelled download must be removed.
    EXPECT_FALSE(fs::exists(pathOf(r->updateDirectory()) / (co.candidate()->sha256() + ".partial")));
    EXPECT_TRUE(co.canDownload());
}

TEST_F(Coordinator, AnotherWindowsOperationFailsAtOnce) {
    world->publish({world->release("1.2.0")});
    world->server->setFault(FeedWorld::packagePath("1.2.0"), stallAfter(16384));
    auto first = rig();
    // The second rig shares the first one's support location, so both use the same update
    // directory and lock file.
    auto second = rig(memoryPreferences(), first->support);
    await(first->coordinator->check());
    auto download = first->coordinator->download();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->server->stalled() > 0; }, 20000));

    // The other window holds "transaction.lock" (its own open file description) meanwhile.
    await(second->coordinator->check());
    EXPECT_EQ(second->coordinator->phase(), UpdatePhase::error);
    EXPECT_EQ(second->message(), kLockBusy);
    EXPECT_EQ(second->coordinator->status().toStdString(), kLockBusy);
    EXPECT_EQ(first->coordinator->phase(), UpdatePhase::downloading);

    first->coordinator->cancelDownload();
    await(std::move(download));
    world->server->releaseStalls();
    // Once the first window's download ends, the same check succeeds, so the failure came only
    // from the held lock.
    await(second->coordinator->check());
    EXPECT_EQ(second->coordinator->phase(), UpdatePhase::available) << second->message();

    // A lock held by another process counts the same.
    const std::string lock = (pathOf(first->updateDirectory()) / "transaction.lock").string();
    // The child takes an exclusive flock on the same lock file and holds it for 30 s; it exits
    // with 1 if it cannot open or lock.
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = ::open(lock.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
        ::sleep(30);
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    // Polls with a non-blocking flock of its own until that lock is refused, that is until the
    // child holds it.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const int fd = ::open(lock.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
            ::close(fd);
            return held;
        },
        10000));
    await(second->coordinator->check());
    EXPECT_EQ(second->message(), kLockBusy);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}

TEST_F(Coordinator, UnsafeUpdateDirectoryOrLockIsRefused) {
    world->publish({world->release("1.2.0")});
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir, const fs::path& elsewhere)> make;
        const char* message;
    };
    // Each case puts something other than a plain directory or a plain file at the staging paths;
    // elsewhere is a directory outside them.
    const std::vector<Case> cases = {
        {"directory is a file", [](const fs::path& d, const fs::path&) { writeFile(d, "x"); },
         "Unsafe update staging directory."},
        {"directory is a link", [](const fs::path& d, const fs::path& e) { fs::create_directory_symlink(e, d); },
         "Unsafe update staging directory."},
        {"lock is a directory",
         [](const fs::path& d, const fs::path&) { fs::create_directories(d / "transaction.lock"); },
         "Unsafe update lock."},
        {"lock is a link",
         [](const fs::path& d, const fs::path& e) {
             fs::create_directories(d);
             writeFile(e / "target", "");
             fs::create_symlink(e / "target", d / "transaction.lock");
         },
         "Unsafe update lock."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir elsewhere;
        auto r = rig();
        // Built before the first check, so the coordinator finds the unsafe entry when it opens
        // the directory.
        c.make(pathOf(r->updateDirectory()), elsewhere.path());
        await(r->coordinator->check());
        EXPECT_EQ(r->coordinator->phase(), UpdatePhase::error);
        EXPECT_EQ(r->message(), c.message);
    }
}

TEST_F(Coordinator, InstallerRefusalClearsTheHandOffRecords) {
    // The package claims another version than its release: the library validates its bytes
    // (prepare) but refuses to install it.
    world->publish({world->release("1.2.0", std::nullopt, std::string("1.2.1"))});
    auto r = staged();
    auto& co = *r->coordinator;
    await(co.install());
    // One preparation shows the library's validation ran before the refusal.
    EXPECT_EQ(r->preparedManual, 1);
    EXPECT_EQ(co.phase(), UpdatePhase::error);
    EXPECT_EQ(r->message(), kRefused);
    EXPECT_FALSE(r->stored("pending"));
    EXPECT_FALSE(r->stored("suppressReconnect"));
    // Neither the pending record nor suppressReconnect survives the refusal, yet the staged
    // package stays for a retry.
    EXPECT_TRUE(co.canInstall());  // error with a staged package: retry is offered

    // A controller that refuses to prepare ends the installation before anything is recorded.
    r->refusePreparation = true;
    await(co.install());
    // The count still rises: prepare is called, and refused, before anything is recorded.
    EXPECT_EQ(r->preparedManual, 2);
    EXPECT_EQ(r->message(), kGeneric);
    EXPECT_FALSE(r->stored("pending"));
}

TEST_F(Coordinator, WithoutInPlaceInstallOnlyTheManualDownloadIsOffered) {
    Json release = world->release("1.2.0");
    release["manualDownloadPath"] = "downloads/vantrel-1.2.0.AppImage";
    world->publish({release});
    TempDir none;
    // The library path points at a file that does not exist, so no in-place update capability is
    // available.
    auto r = std::make_unique<Rig>(world->access(), clock, memoryPreferences(), std::nullopt,
                                   QString::fromStdString((none / "missing.so").string()));
    r->start();
    auto& co = *r->coordinator;
    ASSERT_FALSE(r->capabilities.canDownload);

    // Unattended: nothing this installation could install, so the reason is the status.
    await(co.check(true));
    EXPECT_EQ(co.phase(), UpdatePhase::unavailable);
    EXPECT_EQ(co.status().toStdString(), "Install a packaged Vantrel release to enable updates.");

    // Required: the one button opens the AppImage download on the update origin.
    world->publish({release}, OptText("1.2.0"));
    // With a required version updateNow cannot install, so it opens the manual download instead.
    await(co.updateNow());
    EXPECT_EQ(co.requiredVersion(), OptText("1.2.0"));
    EXPECT_FALSE(co.canDownload());
    ASSERT_EQ(r->opened.size(), 1u) << r->message();
    // The opened URL is the feed origin joined with "/" to the release's manualDownloadPath.
    EXPECT_EQ(r->opened[0].toString().toStdString(), world->access().origin + "/downloads/vantrel-1.2.0.AppImage");
    EXPECT_NE(co.phase(), UpdatePhase::error) << r->message();
}

TEST_F(Coordinator, AReleaseNoLongerListedIsRefusedBeforeItIsUsed) {
    constexpr const char* kGone = "This release is no longer available for this device. Check again later.";
    struct Case {
        const char* name;
        bool staged;
        std::function<QCoro::Task<void>(UpdateCoordinator&)> operation;
    };
    const std::vector<Case> cases = {
        {"download", false, [](UpdateCoordinator& co) { return co.download(); }},
        {"install", true, [](UpdateCoordinator& co) { return co.install(); }},
        {"manual download", false, [](UpdateCoordinator& co) { return co.openManualDownload(); }},
    };
    // Each case first has the release as candidate, then republishes before the operation runs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json release = world->release("1.2.0");
        release["manualDownloadPath"] = "downloads/vantrel-1.2.0.AppImage";
        world->publish({release});
        auto r = c.staged ? staged() : rig();
        if (!c.staged) await(r->coordinator->check());
        ASSERT_TRUE(r->coordinator->candidate());
        // Withdrawn since: the feed now lists only another build under the same version.
        world->publish({world->release("1.2.0", noise(96 * 1024, 9))});
        await(c.operation(*r->coordinator));
        EXPECT_EQ(r->coordinator->phase(), UpdatePhase::error);
        EXPECT_EQ(r->message(), kGone);
        EXPECT_TRUE(r->opened.empty());
        EXPECT_FALSE(r->stored("pending"));
        EXPECT_FALSE(r->stored("suppressReconnect"));
        EXPECT_EQ(r->preparedManual, c.staged ? 1 : 0);  // the check comes after the disconnect
        // No partial file may have been started for the refused release.
        EXPECT_FALSE(fs::exists(pathOf(r->updateDirectory()) / (r->coordinator->candidate()->sha256() + ".partial")));
    }
}

TEST_F(Coordinator, AReleaseWithdrawnDuringItsDownloadIsNotStaged) {
    world->publish({world->release("1.2.0")});
    world->server->setFault(FeedWorld::packagePath("1.2.0"), stallAfter(16384));
    auto r = rig();
    auto& co = *r->coordinator;
    await(co.check());
    auto download = co.download();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->server->stalled() > 0; }, 20000));
    // The feed is emptied while the package is stalled; the stall is then released so the download
    // can finish.
    world->publish({});
    world->server->releaseStalls();
    await(std::move(download));

    EXPECT_EQ(co.phase(), UpdatePhase::error);
    // The download completes, but the release is checked again and found gone, so nothing is
    // staged.
    EXPECT_EQ(r->message(), "This release was withdrawn.");
    EXPECT_FALSE(co.stagedFile());
    EXPECT_FALSE(r->stored("staged"));
    const fs::path dir = pathOf(r->updateDirectory());
    EXPECT_FALSE(fs::exists(dir / (co.candidate()->sha256() + ".partial")));
    EXPECT_FALSE(fs::exists(dir / (co.candidate()->sha256() + ".nupkg")));
}

TEST_F(Coordinator, ARequiredUpdateThatCannotBeHadSaysSo) {
    constexpr const char* kUnavailable = "The required update is unavailable for this installation. Try again shortly.";
    // The feed itself must list a release at the required version; this system cannot run it.
    Json required = world->release("1.2.0");
    // A minimumOs above this system's makes the release unusable here while it still satisfies the
    // required version.
    required["minimumOs"] = "7.0";
    struct Case {
        const char* name;
        std::vector<Json> releases;
    };
    const std::vector<Case> cases = {
        {"the required release needs a newer system", {required}},
        {"the one this system runs is below the required version", {world->release("1.1.0"), required}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world->publish(c.releases, OptText("1.2.0"));
        auto r = rig();
        // The error, if any, must come from the missing usable release, not from a preparation.
        await(r->coordinator->updateNow());  // the one button checks first
        EXPECT_EQ(r->coordinator->requiredVersion(), OptText("1.2.0"));
        EXPECT_EQ(r->coordinator->phase(), UpdatePhase::unavailable);
        EXPECT_EQ(r->message(), kUnavailable);
        EXPECT_EQ(r->coordinator->status().toStdString(), kUnavailable);
        EXPECT_FALSE(r->coordinator->canDownload());
        EXPECT_EQ(r->preparedManual, 0);
    }
}

TEST_F(Coordinator, UpdateNowChecksDownloadsAndInstalls) {
    world->publish({world->release("1.2.0")}, OptText("1.2.0"));
    auto r = rig();
    // The controller refuses at the last step, so the hand-off (which ends the process) stays out.
    r->refusePreparation = true;
    await(r->coordinator->updateNow());
    // One call walks every phase from the check to preparingInstall; the error comes from the
    // refused preparation.
    EXPECT_EQ(r->phases, (std::vector<std::string>{"idle", "checking", "available", "downloading", "verifying", "ready",
                                                   "preparingInstall", "error"}));
    EXPECT_EQ(r->preparedManual, 1);
    EXPECT_EQ(r->preparedAutomatic, 0);
    // After the refusal the staged package remains and another install is offered.
    EXPECT_TRUE(r->coordinator->stagedFile());
    EXPECT_TRUE(r->coordinator->canInstall());
}

TEST_F(Coordinator, ARouteChangeFailsTheDownloadInFlight) {
    world->publish({world->release("1.2.0")});
    world->server->setFault(FeedWorld::packagePath("1.2.0"), stallAfter(16384));
    auto r = rig();
    auto& co = *r->coordinator;
    await(co.check());
    auto download = co.download();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world->server->stalled() > 0 && co.progress() > 0.0; }, 20000));
    // Raised while the download is stalled with progress under way.
    co.routeChanged();
    await(std::move(download));
    world->server->releaseStalls();

    // Unlike a cancel, the user did not ask for it: the failure shows.
    EXPECT_EQ(co.phase(), UpdatePhase::error);
    // Either text is accepted; both mean the download in flight was stopped by the route change.
    EXPECT_THAT(r->message(),
                ::testing::AnyOf("The connection changed. Please retry the update.", "Download canceled."));
    EXPECT_FALSE(co.stagedFile());
    EXPECT_FALSE(fs::exists(pathOf(r->updateDirectory()) / (co.candidate()->sha256() + ".partial")));

    // With the stall fault removed a fresh download must complete and stage normally.
    world->server->clearFaults();
    EXPECT_TRUE(co.canDownload());
    await(co.download());
    EXPECT_EQ(co.phase(), UpdatePhase::ready) << r->message();
}

}  // namespace
}  // namespace vantrel::test
