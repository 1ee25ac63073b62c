/*
 * Creates a unique directory under the system temp path, removes it with its contents on
 * destruction, and reads the source and build folders from environment variables.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vantrel::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created name.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    _path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner rights are added first so removal can enter folders a test left unreadable; errors are
    // ignored rather than thrown from the destructor.
    std::filesystem::permissions(_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(_path, ignored);
}

static std::filesystem::path envPath(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    // An unset and an empty variable both give the fallback.
    return v && *v ? std::filesystem::path(v) : std::filesystem::path(fallback);
}

std::filesystem::path sourceDir() { return envPath("VANTREL_SOURCE_DIR", "."); }
std::filesystem::path binaryDir() { return envPath("VANTREL_BINARY_DIR", "."); }

}  // namespace vantrel::test
