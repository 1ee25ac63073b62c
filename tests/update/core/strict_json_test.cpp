/*
 * Checks strictJson, which runs a pre-pass over JSON text before decoding it. The table in cases()
 * pairs inputs with the exact JsonFormatError text each must raise. The other tests compare
 * results with nlohmann's lenient ordered parser and drive the fuzz entry point over the same
 * inputs. Accepted documents keep member order and decoded values. Refused ones fail on duplicate
 * keys, trailing commas, missing colons or separators, trailing content, bad tokens, and nesting
 * past the limit.
 */
#include "update/strict_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Declared here so the test can call the fuzz target directly.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vantrel {
namespace {

// For example, nested(3, "1") gives "[[[1]]]".
std::string nested(int depth, const std::string& inner) {
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}

struct Case {
    std::string text;
    std::string error;  // "" = accepted
};

// Refusals by the pre-pass carry its own texts; a run or slice the decoder refuses carries the
// decoder's message ("*" here: only the type matters).
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {" \t\r\n{\"a\": [1, 2.5, -3e2], \"b\": {\"c\": null, \"d\": true}} \n", ""},
        {"\"text\"", ""},
        {"0", ""},
        {"[]", ""},
        {"{}", ""},
        {"{\"a\":1,\"b\":2}", ""},
        {"{\"a\":1,\"a\":2}", "Duplicate JSON key"},
        {"{\"a\":1,\"\\u0061\":2}", "Duplicate JSON key"},
        {"{\"a\":{\"x\":1},\"b\":{\"x\":1}}", ""},
        {"{\"a\":1,}", "Missing JSON key"},
        {"[1,2,]", "Invalid JSON value"},
        {"{\"a\":1, ", "Missing JSON key"},
        {"[1, ", "Missing JSON value"},
        {"{\"a\":1,", "Incomplete JSON container"},
        {"[1,", "Incomplete JSON container"},
        {"{\"a\" 1}", "Missing colon"},
        {"{\"a\"", "Missing colon"},
        {"[1 2]", "Missing separator"},
        {"{\"a\":1 \"b\":2}", "Missing separator"},
        {"{1:2}", "Missing JSON key"},
        {"{\"a\":1} {}", "Trailing JSON content"},
        {"[1] x", "Trailing JSON content"},
        {"1 2", "Trailing JSON content"},
        {"", "Missing JSON value"},
        {" \n", "Missing JSON value"},
        {"[", "Incomplete JSON container"},
        {"{", "Incomplete JSON container"},
        {"[1", "Incomplete JSON container"},
        {"\"abc", "Unterminated JSON string"},
        {"\"abc\\\"", "Unterminated JSON string"},
        {"{\"a\":}", "Invalid JSON value"},
        {"[,1]", "Invalid JSON value"},
        {"[tru]", "*"},
        {"[01]", "*"},
        {"[1.]", "*"},
        {"[NaN]", "*"},
        {"\"\\x\"", "*"},
        {"\"a\tb\"", "*"},
        {"\"\xff\"", "*"},
        {"[1]\f", "Trailing JSON content"},
        // The decoder stops at a NUL byte and skips a byte order mark only at the start.
        {std::string("[1\0]", 4), "*"},
        {"[\xef\xbb\xbf"
         "1]",
         "*"},
        {"\xef\xbb\xbf{}", "*"},
        {"[1e999]", "*"},
        {nested(33, ""), ""},
        {nested(33, "1"), "JSON nesting limit"},
        {nested(32, "1"), ""},
        {nested(40, ""), "JSON nesting limit"},
        {"{\"a\":" + nested(32, "") + "}", ""},
        {"{\"a\":" + nested(32, "0") + "}", "JSON nesting limit"},
    };
    return all;
}

TEST(StrictJson, RefusesWhatALenientDecoderLetsThrough) {
    for (const Case& c : cases()) {
        try {
            strictJson(c.text);
            // An input that should have failed reaches this line, and the assertion shows its
            // text.
            EXPECT_EQ(c.error, "") << "accepted: " << c.text;
        } catch (const JsonFormatError& e) {
            // "*" accepts any JsonFormatError message; an exception of another type is not caught
            // and fails the test.
            if (c.error == "*") {
                SUCCEED();
            } else {
                EXPECT_EQ(std::string(e.what()), c.error) << c.text;
            }
        }
    }
}

TEST(StrictJson, KeepsMemberOrderAndDecodesValues) {
    const auto value = strictJson("{\"z\":1,\"a\":[\"\\u00e9\",{\"m\":false}],\"k\":-0.5}");
    EXPECT_EQ(value.dump(), "{\"z\":1,\"a\":[\"\xc3\xa9\",{\"m\":false}],\"k\":-0.5}");
}

TEST(StrictJson, LargeDocumentsDecodeAsTheDecoderDoes) {
    // Thousands of members of every kind, nested: same values, same types, same order.
    std::string text = "{";
    for (int i = 0; i < 3000; ++i) {
        const std::string n = std::to_string(i);
        if (i) text += ',';
        text += "\"k" + n + "\":";
        // Six kinds take turns: i = 2 gives 2.5e-1, i = 3 gives a string with an escaped accent
        // and newline, i = 4 gives an object holding the largest unsigned 64-bit integer, and i =
        // 5 gives the smallest signed one.
        switch (i % 6) {
            case 0: text += n; break;
            case 1: text += "-" + n; break;
            case 2: text += n + ".5e-1"; break;
            case 3: text += "\"v\\u00e9\\n" + n + "\""; break;
            case 4: text += "{\"x\":[true,null,\"\xe2\x82\xac\"],\"y\":18446744073709551615}"; break;
            default: text += "-9223372036854775808"; break;
        }
    }
    text += "}";
    const auto strict = strictJson(text);
    const auto lenient = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(strict.dump(), lenient.dump());
    ASSERT_EQ(strict.size(), lenient.size());
    auto a = strict.begin();
    for (auto b = lenient.begin(); b != lenient.end(); ++a, ++b) {
        ASSERT_EQ(a.key(), b.key());
        ASSERT_EQ(a->type(), b->type()) << a.key();
        // Comparing the type of "y" shows that 18446744073709551615 keeps the decoder's integer
        // kind rather than only printing the same.
        if (a->is_object()) {
            EXPECT_EQ(a->at("y").type(), b->at("y").type());
        }
    }

    // A repeat of the first key, after all the others, is still a repeat.
    text.back() = ',';
    text += "\"k0\":1}";
    try {
        strictJson(text);
        ADD_FAILURE() << "a repeated key was accepted";
    } catch (const JsonFormatError& e) {
        EXPECT_STREQ(e.what(), "Duplicate JSON key");
    }
}

TEST(StrictJson, FuzzEntryHandlesEveryCase) {
    for (const Case& c : cases()) {
        // Every table input, accepted or refused, must return 0, so a refusal never escapes the
        // entry point as an exception.
        EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()), 0);
    }
}

}  // namespace
}  // namespace vantrel
