/*
 * Raises the soft open-file limit by trying fixed candidates through injected read and write
 * callbacks; raiseOpenFileLimit binds them to getrlimit and setrlimit.
 */
#include "proxy/file_limit.h"

#include <sys/resource.h>

namespace vantrel {

std::optional<std::uint64_t> raiseOpenFileLimitWith(const std::function<bool(FileLimit&)>& get,
                                                    const std::function<bool(const FileLimit&)>& set) {
    FileLimit limit;
    if (!get(limit)) return std::nullopt;
    const std::uint64_t hard = limit.hard;
    for (std::uint64_t candidate : kOpenFileCandidates) {
        // Stopping once the soft limit reaches the candidate means it is never lowered. Example:
        // soft 1024 with hard 524288 skips 1048576 and tries 245760.
        if (limit.soft >= candidate) break;
        if (hard < candidate) continue;
        FileLimit wanted = limit;
        wanted.soft = candidate;
        if (set(wanted)) break;
        // After a refused write the limit is read again, since the next comparison uses it.
        if (!get(limit)) return std::nullopt;
    }
    // The result is read back, so it is what the system holds and not merely what was asked for.
    if (!get(limit)) return std::nullopt;
    return limit.soft;
}

std::optional<std::uint64_t> raiseOpenFileLimit() {
    return raiseOpenFileLimitWith(
        [](FileLimit& out) {
            rlimit rl{};
            if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
            out = {static_cast<std::uint64_t>(rl.rlim_cur), static_cast<std::uint64_t>(rl.rlim_max)};
            return true;
        },
        [](const FileLimit& in) {
            rlimit rl{static_cast<rlim_t>(in.soft), static_cast<rlim_t>(in.hard)};
            return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
        });
}

}  // namespace vantrel
