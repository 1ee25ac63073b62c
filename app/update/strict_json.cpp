#include "update/strict_json.h"

#include <set>
#include <string>

namespace vantrel {
namespace {

constexpr int maxDepth = 32;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Decoder errors are rethrown as format errors so that callers see one type for every
// malformed document.
nlohmann::ordered_json decode(std::string_view text) {
    try {
        return nlohmann::ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::ordered_json::exception& e) {
        throw JsonFormatError(e.what());
    }
}

class Reader {
public:
    explicit Reader(std::string_view text) : _text(text) {}

    void document() {
        value(0);
        skipSpace();
        if (_pos < _text.size()) throw JsonFormatError("Trailing JSON content");
    }

private:
    void skipSpace() {
        while (_pos < _text.size() && isSpace(_text[_pos])) ++_pos;
    }

    void value(int depth) {
        if (depth > maxDepth) throw JsonFormatError("JSON nesting limit");
        skipSpace();
        if (_pos >= _text.size()) throw JsonFormatError("Missing JSON value");
        const char c = _text[_pos];
        if (c == '"') {
            string();
        } else if (c == '{' || c == '[') {
            container(depth, c == '{');
        } else {
            scalar();
        }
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
        return decode(_text.substr(start, _pos - start)).get<std::string>();
    }

    void scalar() {
        const std::size_t start = _pos;
        while (_pos < _text.size()) {
            const char c = _text[_pos];
            if (c == ',' || c == ']' || c == '}' || isSpace(c)) break;
            ++_pos;
        }
        if (_pos == start) throw JsonFormatError("Invalid JSON value");
        decode(_text.substr(start, _pos - start));
    }

    void container(int depth, bool object) {
        const char close = object ? '}' : ']';
        ++_pos;
        skipSpace();
        if (_pos < _text.size() && _text[_pos] == close) {
            ++_pos;
            return;
        }
        std::set<std::string> keys;
        while (_pos < _text.size()) {
            skipSpace();
            if (object) {
                if (_pos >= _text.size() || _text[_pos] != '"') throw JsonFormatError("Missing JSON key");
                if (!keys.insert(string()).second) throw JsonFormatError("Duplicate JSON key");
                skipSpace();
                if (_pos >= _text.size() || _text[_pos] != ':') throw JsonFormatError("Missing colon");
                ++_pos;
            }
            value(depth + 1);
            skipSpace();
            if (_pos >= _text.size()) break;
            const char c = _text[_pos++];
            if (c == close) return;
            if (c != ',') throw JsonFormatError("Missing separator");
        }
        throw JsonFormatError("Incomplete JSON container");
    }

    std::string_view _text;
    std::size_t _pos = 0;
};

}  // namespace

nlohmann::ordered_json strictJson(std::string_view text) {
    Reader(text).document();
    return decode(text);
}

}  // namespace vantrel
