// Outside JSON text into the JSON value type through the strict reader.

#include <gtest/gtest.h>
#include <limits>

#include "core/json/value.h"

namespace {

using core::json::parse_value;
using nlohmann::json;

TEST(ParseValue, KeepsNumbersAndTextsAndTheLastOfTwinKeys) {
    auto v = parse_value(R"({"max":18446744073709551615,"min":-9223372036854775808,"f":2.5,)"
                    R"("s":"\u00e4\ud83d\udcc5","a":[null,true],"k":1,"k":2})");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ((*v)["max"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ((*v)["min"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE((*v)["f"].is_number_float());
    EXPECT_EQ((*v)["s"], "ä📅");
    EXPECT_EQ((*v)["a"], json::array({nullptr, true}));
    EXPECT_EQ((*v)["k"], 2);
}

TEST(ParseValue, RefusesWhatTheStrictReaderRefuses) {
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {std::string(200, '['), "recursion limit exceeded at line 1 column 129"},
        {"[1e400]", "number out of range at line 1 column 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_value(c.text).error(), c.want) << c.text;
}

}  // namespace

// The answers' writer must give the library's own text byte for byte, invalid UTF-8 included.
TEST(DumpCompact, WritesWhatTheLibraryWrites) {
    using namespace std::string_literals;
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    const std::string big(3u << 20, 'z');
    const json values[] = {
        nullptr,
        true,
        json::object(),
        json::array(),
        "",
        controls + "\x7f\"\\/ ende",
        // Many escapes in a row: the room written into is sized from them.
        std::string(1000, '\v') + std::string(1000, '\x01') + std::string(1000, '"') + std::string(1000, '\n'),
        "\u00e4\u20ac\U0001F4C5\u00a0\ufffd\uffff\U0010FFFF",
        // Broken UTF-8: stray continuation, overlong, surrogate, past U+10FFFF, cut at the end.
        "a\x80z", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",
        "gr\xfc\xdf", "cut \xe2\x82", "cut \xf0\x9f\x93",
        json{{"uid", 4294967295u}, {"neg", -17}, {"f", 2.5}, {"e", 1e20}, {"tiny", -0.0}},
        json{{"k\x01\"ey", json::array({1, "\xff", json::object(), json{{"x", nullptr}}})}, {"\xe9", "v\n\t"}},
        json{{"body", big + "\r\n" + big}, {"html", big + "<br>"}, {"nul", "a\0b"s}},
    };
    for (const json& v : values)
        EXPECT_EQ(core::json::dump_compact(v), v.dump(-1, ' ', false, json::error_handler_t::replace))
            << v.dump(-1, ' ', true, json::error_handler_t::replace).substr(0, 80);
    // Each byte that needs work at every place of a longer text (the scan takes 16 bytes a step).
    for (const std::string form : {"\""s, "\\"s, "\n"s, "\0"s, "\x01"s, "\v"s, "\r\n"s, "\x7f"s, "\xc3\xa4"s,
                                   "\xc3\xa4\"\xc3\xa4"s, "\U0001F4C5"s, "\xff"s, "\xe2\x82"s, "\xc3"s, "\xc3\xa4\xa4"s,
                                   "\xc3\xc3\xa4"s, "\xc3\xa4\xc3\xa4\xc3\xa4"s}) {
        for (std::size_t at = 0; at <= 40; ++at) {
            const json v = std::string(at, 'a') + form + std::string(40 - at, 'z');
            EXPECT_EQ(core::json::dump_compact(v), v.dump(-1, ' ', false, json::error_handler_t::replace)) << at;
        }
    }
}
