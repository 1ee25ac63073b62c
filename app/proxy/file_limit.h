#pragma once
// Raising the process's soft limit on open files, so that many tunnels fit.
#include <cstdint>
#include <functional>
#include <optional>

namespace vantrel {

/// Soft and hard limit on open files.
struct FileLimit {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;
};

/// Soft limits tried in order, largest first.
inline constexpr std::uint64_t kOpenFileCandidates[] = {1048576, 245760, 65536, 24576, 10240};

/// The choice, over injectable reads and writes of the limit (false: the call failed):
/// raises the soft limit to the first candidate the hard limit allows and the system accepts,
/// never lowers it. Returns the soft limit in force afterwards, or none when it cannot be read.
std::optional<std::uint64_t> raiseOpenFileLimitWith(const std::function<bool(FileLimit&)>& get,
                                                    const std::function<bool(const FileLimit&)>& set);

/// `raiseOpenFileLimitWith` over getrlimit/setrlimit(RLIMIT_NOFILE). The result is informative.
std::optional<std::uint64_t> raiseOpenFileLimit();

}  // namespace vantrel
