/*
 * Tests keep_first_mentions, which edits a string list in place so only the first occurrence of
 * each exact byte string remains, in original order, against a table and a long list checked with
 * a quadratic reference.
 */
#include "core/first_mentions.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace core {
namespace {

using List = std::vector<std::string>;

TEST(FirstMentions, DropsRepeatsAndKeepsOrder) {
    struct Case {
        List in, out;
    };
    const Case cases[] = {
        {{}, {}},
        {{"PLAIN"}, {"PLAIN"}},
        {{"PLAIN", "LOGIN", "XOAUTH2"}, {"PLAIN", "LOGIN", "XOAUTH2"}},
        {{"PLAIN", "PLAIN", "PLAIN"}, {"PLAIN"}},
        {{"LOGIN", "PLAIN", "LOGIN", "CRAM-MD5", "PLAIN", "LOGIN"}, {"LOGIN", "PLAIN", "CRAM-MD5"}},
        {{"idle", "IDLE", "idle"}, {"idle", "IDLE"}},  // equal means byte for byte
        {{"", "a", "", "a"}, {"", "a"}},
    };
    for (const Case& c : cases) {
        List items = c.in;
        keep_first_mentions(items);
        EXPECT_EQ(items, c.out) << c.in.size();
    }
}

TEST(FirstMentions, ALongListReadsAsTheFirstMentionsOfEachItem) {
    // Thousands of items, each repeated far from its first mention.
    List in, want;
    // 5003 is prime and does not divide 7919, so the first 5003 items are distinct and each later
    // one repeats the item 5003 places earlier.
    for (int k = 0; k < 20000; ++k) in.push_back("X" + std::to_string((k * 7919) % 5003));
    for (const auto& s : in)
        if (std::find(want.begin(), want.end(), s) == want.end()) want.push_back(s);
    keep_first_mentions(in);
    EXPECT_EQ(in, want);
}

}  // namespace
}  // namespace core
