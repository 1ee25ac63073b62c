#pragma once
// Error values of the updater. Every refusal is a Failure with its own reason; file system
// errors stay std::system_error. Both become one generic text at the C boundary, and their
// reason a line on standard error.
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vantrel::updater {

/// A refusal or failure with an internal reason that never leaves the library.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// One warning line on standard error (the host program's log) for a failure that is dropped or
/// answered with the generic text.
inline void logWarning(const char* what, const char* why) noexcept {
    std::fprintf(stderr, "vantrel-updater: %s: %s\n", what, why);
}

/// Throws the current errno as a file system error about `what`.
[[noreturn]] inline void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace vantrel::updater
