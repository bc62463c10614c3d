// Replays the fuzzer's seed corpus (and whatever it found worth keeping there) through
// render_message with the fuzz target's checks, so that CI exercises them on every run.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <glib.h>

#include "core/render.h"
#include "tests/support/test_env.h"

namespace core::render {
namespace {

bool valid_utf8(const std::string& s) {
    std::size_t start = 0;
    while (start <= s.size()) {  // NUL is valid text for JSON, GLib refuses it
        std::size_t nul = s.find('\0', start);
        if (nul == std::string::npos) nul = s.size();
        if (!g_utf8_validate_len(s.data() + start, nul - start, nullptr)) return false;
        start = nul + 1;
    }
    return true;
}

TEST(RenderCorpus, EverySeedRendersWithConsistentAttachments) {
    const auto dir = std::filesystem::path(TAVIMO_SOURCE_DIR) / "tests/fuzz/corpus-render";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++seen;
        const std::string raw = testing_support::read_file(entry.path());
        const auto r = render_message(Account{}, 42, raw);
        if (!r) {
            EXPECT_EQ(r.error(), "Nachricht nicht lesbar") << entry.path();
            continue;
        }
        for (const std::string* s : {&r->from, &r->to, &r->recipients, &r->subject, &r->date, &r->body, &r->html})
            EXPECT_TRUE(valid_utf8(*s)) << entry.path();
        for (std::size_t k = 0; k < r->attachments.size(); ++k) {
            const auto a = extract_attachment(raw, k);
            ASSERT_TRUE(a) << entry.path();
            EXPECT_EQ(a->name, r->attachments[k].name) << entry.path();
            EXPECT_TRUE(valid_utf8(a->name)) << entry.path();
            EXPECT_EQ(a->content_type, r->attachments[k].content_type) << entry.path();
            EXPECT_EQ(a->data.size(), r->attachments[k].size) << entry.path();
        }
        EXPECT_EQ(extract_attachment(raw, r->attachments.size()).error(), "Anhang nicht gefunden") << entry.path();
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace core::render
