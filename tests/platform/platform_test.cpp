/*
 * Tests runProcess, which starts a program directly with an argument list, a time limit and an
 * optional environment and reports exit code, output, start failure and timeout; Completion, a
 * one-shot event that wakes all of its waiters and supports timed waits; and the folder helpers
 * driven by environment variables.
 */
#include "platform/app_dirs.h"
#include "platform/completion.h"
#include "platform/process.h"

#include "await.h"
#include "temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vantrel;
using namespace std::chrono_literals;
using vantrel::test::await;

TEST(Process, ArgumentsReachTheProgramUnchanged) {
    test::TempDir dir;
    const QString marker = dir.qpath() + "/marker";
    // Shell syntax in an argument stays text: nothing is expanded or run.
    const QString tricky = "$(touch " + marker + "); * `id` 'q' \"d\"";
    // printf joins both arguments with "|" and adds no newline; had a shell read the text, the
    // marker file would exist.
    auto r = await(runProcess("/usr/bin/printf", {"%s|%s", tricky, "two words"}, 10s));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.stdoutText(), tricky + "|two words");
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST(Process, ExitCodesOutputAndFailures) {
    // ls exits non-zero for a missing path and names it on stderr.
    auto failed = await(runProcess("/bin/ls", {"/nonexistent-vantrel-path"}, 10s));
    EXPECT_FALSE(failed.ok());
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_FALSE(failed.timedOut);
    EXPECT_TRUE(failed.stderrText().contains("nonexistent-vantrel-path"));

    // A program that cannot start reports failedToStart with exit code -1 and an error text.
    auto missing = await(runProcess("/nonexistent/program", {}, 10s));
    EXPECT_TRUE(missing.failedToStart);
    EXPECT_EQ(missing.exitCode, -1);
    EXPECT_FALSE(missing.errorText.isEmpty());

    // The given environment replaces the inherited one, so env prints only the single variable.
    auto env = await(runProcess("/usr/bin/env", {}, 10s, QStringList{"ONLY=this"}));
    EXPECT_EQ(env.stdoutText(), "ONLY=this\n");
}

TEST(Process, TimeOutKillsTheChild) {
    // The child would sleep 30 s; after 200 ms it is killed and reported as timed out with exit
    // code -1.
    auto r = await(runProcess("/bin/sleep", {"30"}, 200ms));
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.exitCode, -1);
}

TEST(Completion, WakesEveryWaiterOnceAndTellsATimedWaitWhetherItCame) {
    Completion done;
    int woken = 0;
    auto waiter = [](Completion& c, int& count) -> QCoro::Task<void> {
        co_await c.wait();
        ++count;
    };
    // Both waiters suspend before finish; finishing twice still resumes each waiter once, giving
    // 2.
    auto first = waiter(done, woken);
    auto second = waiter(done, woken);
    EXPECT_EQ(woken, 0);
    done.finish();
    done.finish();
    await(std::move(first));
    await(std::move(second));
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(await(done.wait(0ms)));  // already done: no time needed

    Completion never;
    // A completion that never finishes makes a timed wait return false, immediately with 0 ms.
    EXPECT_FALSE(await(never.wait(20ms)));
    EXPECT_FALSE(await(never.wait(0ms)));

    Completion later;
    QTimer::singleShot(1ms, &later, [&later] { later.finish(); });
    EXPECT_TRUE(await(later.wait(std::chrono::minutes(1))));
}

TEST(AppDirs, AssetsAndSupportFolder) {
    test::TempDir dir;
    // The trailing slash in the variable does not produce a double slash in the joined path.
    qputenv("VANTREL_ASSETS_DIR", dir.qpath().toUtf8() + "/shipped/");
    EXPECT_EQ(assetPath("geo/catalog.json"), dir.qpath() + "/shipped/geo/catalog.json");
    qunsetenv("VANTREL_ASSETS_DIR");
    EXPECT_EQ(assetsDir(), QCoreApplication::applicationDirPath() + "/assets");

    qputenv("XDG_DATA_HOME", dir.qpath().toUtf8() + "/data");
    const QString support = appSupportDir();
    EXPECT_TRUE(support.startsWith(dir.qpath() + "/data/"));
    struct stat st {};
    ASSERT_EQ(stat(support.toLocal8Bit().constData(), &st), 0);
    // The support folder is created with mode 0700, owner access only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    qunsetenv("XDG_DATA_HOME");
}
