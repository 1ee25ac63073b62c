// Fuzz entry for the GVariant text of the desktop's ignored hosts. The input is a list of items
// separated by NUL bytes (an item cannot hold one: the tool gets its value as a C string).
// Whatever UTF-8 text the items hold, the real GVariant parser, the one the settings tool uses,
// must read the written list back as exactly those strings.
#include "proxy/system_proxy_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The few GLib functions needed, declared here: only the runtime library is on the machine.
extern "C" {
struct GVariant;
struct GVariantType;
struct GError;
GVariant* g_variant_parse(const GVariantType* type, const char* text, const char* limit, const char** endptr,
                          GError** error);
std::size_t g_variant_n_children(GVariant* value);
GVariant* g_variant_get_child_value(GVariant* value, std::size_t index);
const char* g_variant_get_string(GVariant* value, std::size_t* length);
void g_variant_unref(GVariant* value);
void g_error_free(GError* error);
int g_utf8_validate(const char* text, long length, const char** end);
}

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> items;
    if (!input.empty()) {
        std::size_t from = 0;
        while (true) {
            const std::size_t at = input.find('\0', from);
            items.push_back(input.substr(from, at == std::string::npos ? std::string::npos : at - from));
            if (at == std::string::npos) break;
            from = at + 1;
        }
    }
    // The program hands the tool text: anything else was already replaced on the way.
    for (const auto& item : items)
        if (!g_utf8_validate(item.data(), static_cast<long>(item.size()), nullptr)) return 0;

    const std::string text = vantrel::gvariantStringList(items);
    GError* error = nullptr;
    GVariant* list =
        g_variant_parse(reinterpret_cast<const GVariantType*>("as"), text.c_str(), nullptr, nullptr, &error);
    if (!list) {
        g_error_free(error);
        std::abort();
    }
    require(g_variant_n_children(list) == items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        GVariant* item = g_variant_get_child_value(list, i);
        std::size_t length = 0;
        const char* read = g_variant_get_string(item, &length);
        require(length == items[i].size() && std::memcmp(read, items[i].data(), length) == 0);
        g_variant_unref(item);
    }
    g_variant_unref(list);
    return 0;
}
