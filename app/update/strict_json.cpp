#include "update/strict_json.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace vantrel {
namespace {

using Json = nlohmann::ordered_json;

constexpr int maxDepth = 32;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decoder errors are rethrown as format errors so that callers see one type for every
// malformed document.
Json decode(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        throw JsonFormatError(e.what());
    }
}

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), as the decoder
// requires it.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto cont = [&](std::size_t at, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        if (at >= n) return false;
        const auto b = static_cast<unsigned char>(s[at]);
        return b >= lo && b <= hi;
    };
    while (i < n) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (!cont(i + 1)) return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
            if (!cont(i + 1, lo, hi) || !cont(i + 2)) return false;
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
            if (!cont(i + 1, lo, hi) || !cont(i + 2) || !cont(i + 3)) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// A string body that decodes to itself: no escapes, no control characters, well-formed UTF-8.
bool plainString(std::string_view body) {
    for (char c : body)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    return validUtf8(body);
}

// The document is read once, with one cursor: the checks a lenient decoder skips (nesting,
// repeated keys, trailing content) and the building of the value go together. Members are
// appended in order without the ordered map's own search for an existing key, which would make
// an object of n keys cost n² (repeats are refused here first). Tokens that are not plain text
// or small integers go through the decoder, so values and decoder errors are the decoder's own.
class Reader {
public:
    explicit Reader(std::string_view text) : _text(text) {}

    Json document() {
        Json root = value(0);
        skipSpace();
        if (_pos < _text.size()) throw JsonFormatError("Trailing JSON content");
        return root;
    }

private:
    void skipSpace() {
        while (_pos < _text.size() && isSpace(_text[_pos])) ++_pos;
    }

    Json value(int depth) {
        if (depth > maxDepth) throw JsonFormatError("JSON nesting limit");
        skipSpace();
        if (_pos >= _text.size()) throw JsonFormatError("Missing JSON value");
        const char c = _text[_pos];
        if (c == '"') return Json(string());
        if (c == '{' || c == '[') return container(depth, c == '{');
        return scalar();
    }

    std::string string() {
        const std::size_t start = _pos;
        std::size_t i = _pos + 1;
        for (; i < _text.size(); ++i) {
            if (_text[i] == '\\') {
                ++i;
            } else if (_text[i] == '"') {
                break;
            }
        }
        if (i >= _text.size()) throw JsonFormatError("Unterminated JSON string");
        _pos = i + 1;
        const std::string_view body = _text.substr(start + 1, i - start - 1);
        if (plainString(body)) return std::string(body);
        return decode(_text.substr(start, _pos - start)).get<std::string>();
    }

    Json scalar() {
        const std::size_t start = _pos;
        while (_pos < _text.size()) {
            const char c = _text[_pos];
            if (c == ',' || c == ']' || c == '}' || isSpace(c)) break;
            ++_pos;
        }
        if (_pos == start) throw JsonFormatError("Invalid JSON value");
        const std::string_view run = _text.substr(start, _pos - start);
        if (run == "true") return Json(true);
        if (run == "false") return Json(false);
        if (run == "null") return Json(nullptr);
        if (auto small = smallInteger(run)) return *small;
        return decode(run);
    }

    // An integer of at most 18 digits in JSON's form, typed as the decoder types it: unsigned
    // when not negative.
    static std::optional<Json> smallInteger(std::string_view run) {
        const bool negative = !run.empty() && run.front() == '-';
        const std::string_view digits = run.substr(negative ? 1 : 0);
        if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
        for (char c : digits)
            if (c < '0' || c > '9') return std::nullopt;
        std::int64_t v = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (negative) return Json(-v);
        return Json(static_cast<std::uint64_t>(v));
    }

    Json container(int depth, bool object) {
        const char close = object ? '}' : ']';
        Json out = object ? Json::object() : Json::array();
        ++_pos;
        skipSpace();
        if (_pos < _text.size() && _text[_pos] == close) {
            ++_pos;
            return out;
        }
        std::set<std::string> keys;
        while (_pos < _text.size()) {
            skipSpace();
            std::string key;
            if (object) {
                if (_pos >= _text.size() || _text[_pos] != '"') throw JsonFormatError("Missing JSON key");
                key = string();
                if (!keys.insert(key).second) throw JsonFormatError("Duplicate JSON key");
                skipSpace();
                if (_pos >= _text.size() || _text[_pos] != ':') throw JsonFormatError("Missing colon");
                ++_pos;
            }
            Json member = value(depth + 1);
            if (object) {
                out.get_ref<Json::object_t&>().emplace_back(std::move(key), std::move(member));
            } else {
                out.get_ref<Json::array_t&>().push_back(std::move(member));
            }
            skipSpace();
            if (_pos >= _text.size()) break;
            const char c = _text[_pos++];
            if (c == close) return out;
            if (c != ',') throw JsonFormatError("Missing separator");
        }
        throw JsonFormatError("Incomplete JSON container");
    }

    std::string_view _text;
    std::size_t _pos = 0;
};

// Follows the decoder through a whole text without building anything; its errors are the
// decoder's own.
class Validator : public nlohmann::json_sax<Json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        throw JsonFormatError(e.what());
    }
};

// The decoder ends its input at a NUL byte and skips a byte order mark at the start of its
// input, so a scalar decoded on its own can read differently than inside the whole text.
bool readsDifferentlyAsAWhole(std::string_view text) {
    return text.find('\0') != std::string_view::npos ||
           (text.size() > 1 && text.find("\xEF\xBB\xBF", 1) != std::string_view::npos);
}

}  // namespace

Json strictJson(std::string_view text) {
    Json value = Reader(text).document();
    if (readsDifferentlyAsAWhole(text)) {
        Validator validator;
        Json::sax_parse(text.begin(), text.end(), &validator);
    }
    return value;
}

}  // namespace vantrel
