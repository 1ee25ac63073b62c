// Fuzz entry for the strict JSON reader. Any text must either decode or fail with
// JsonFormatError; a decoded value must survive a compact re-encoding and a second strict read.
#include "update/strict_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::ordered_json value;
    try {
        value = vantrel::strictJson(text);
    } catch (const vantrel::JsonFormatError&) {
        return 0;
    }
    // Anything else escaping above is a fault too: libFuzzer reports the uncaught exception.
    const std::string again = value.dump();
    try {
        if (vantrel::strictJson(again) != value) std::abort();
    } catch (const vantrel::JsonFormatError&) {
        std::abort();
    }
    return 0;
}
