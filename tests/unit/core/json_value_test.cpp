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
