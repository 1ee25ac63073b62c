/*
 * Starts curl with a ten-second limit and its stdout on a pipe, then collects its output and exit
 * status. startCurl and finishCurl are separate so a test can act while curl runs; curl joins the
 * two.
 */
#pragma once
// Runs the real curl (no shell) and collects its standard output.
#include <gtest/gtest.h>

#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vantrel::test {

struct CurlResult {
    int exitCode = -1;
    std::string output;
};

/// Starts curl with the arguments; `finish` waits for it.
struct CurlRun {
    pid_t pid = -1;
    int out = -1;
};

inline CurlRun startCurl(std::vector<std::string> args) {
    args.insert(args.begin(), {"curl", "-sS", "--noproxy", "", "--max-time", "10"});
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("curl", argv.data());
        _exit(127);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

// Reads the pipe to end of file before waiting, so curl never blocks on a full pipe; death by a
// signal gives exit code -1.
inline CurlResult finishCurl(CurlRun run) {
    CurlResult result;
    char buf[4096];
    ssize_t n;
    while ((n = read(run.out, buf, sizeof buf)) > 0) result.output.append(buf, static_cast<std::size_t>(n));
    close(run.out);
    int status = 0;
    waitpid(run.pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline CurlResult curl(std::vector<std::string> args) { return finishCurl(startCurl(std::move(args))); }

}  // namespace vantrel::test
