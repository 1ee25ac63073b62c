#pragma once
// Runs the fuzz entry linked into a test over the seed corpus kept beside its source, so that
// the suite checks on every build what the fuzzer checks (an entry aborts on a broken rule).
#include "temp_dir.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vantrel::test {

/// Feeds every file of "<source>/<folder>" to the entry; returns how many there were.
inline std::size_t replayFuzzSeeds(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(sourceDir() / folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++count;
    }
    return count;
}

}  // namespace vantrel::test
