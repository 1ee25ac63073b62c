/*
 * Builds the GVariant text of a string list: each item goes in single quotes, with a backslash put
 * before every backslash or quote inside it.
 */
#include "proxy/system_proxy_text.h"

namespace vantrel {

std::string gvariantStringList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += '\'';
        for (char c : items[i]) {
            if (c == '\\' || c == '\'') out += '\\';
            out += c;
        }
        out += '\'';
    }
    out += ']';
    return out;
}

}  // namespace vantrel
