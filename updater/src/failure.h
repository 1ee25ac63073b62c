#pragma once
// Error values of the updater. Every refusal is a Failure with its own reason; file system
// errors stay std::system_error. Both become one generic text at the C boundary.
#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vantrel::updater {

/// A refusal or failure with an internal reason that never leaves the library.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Throws the current errno as a file system error about `what`.
[[noreturn]] inline void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace vantrel::updater
