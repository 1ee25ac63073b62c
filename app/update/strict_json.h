#pragma once
// The strict JSON reader that every signed update document passes before it is trusted.
// Plain C++ (no Qt): the fuzz target compiles it on its own.
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>

namespace vantrel {

/// A malformed JSON document (as opposed to a well-formed one that is refused).
class JsonFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Decodes `text` after refusing what a lenient decoder lets through: nesting deeper than 32,
/// repeated keys, trailing content. Member order is kept. Throws JsonFormatError.
nlohmann::ordered_json strictJson(std::string_view text);

}  // namespace vantrel
