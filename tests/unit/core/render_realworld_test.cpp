// Real-world mails from a public corpus that Debian ships (Python's email tests, package
// libpython3.11-testsuite): each opens, every attachment it lists can be extracted with the
// listed size, and every text is valid UTF-8.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <glib.h>

#include "core/render.h"
#include "tests/support/test_env.h"

namespace core::render {
namespace {

const std::filesystem::path kCorpus = "/usr/lib/python3.11/test/test_email/data";

TEST(RenderRealWorld, EveryCorpusMailOpensWithItsAttachments) {
    ASSERT_TRUE(std::filesystem::is_directory(kCorpus)) << "install libpython3.11-testsuite (scripts/install-deps)";
    int mails = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
        if (!entry.path().filename().string().starts_with("msg_")) continue;
        ++mails;
        const std::string raw = testing_support::read_file(entry.path());
        const auto r = render_message(Account{}, 7, raw);
        if (!r) {
            // Only a file that is a body without any header is not read as a mail; it gets the
            // clear refusal.
            const std::string first = raw.substr(0, raw.find('\n'));
            EXPECT_TRUE(first.find(':') == std::string::npos || first.find(' ') < first.find(':')) << entry.path();
            EXPECT_EQ(r.error(), "Nachricht nicht lesbar") << entry.path();
            continue;
        }
        for (const std::string* s : {&r->from, &r->to, &r->recipients, &r->subject, &r->date, &r->body, &r->html})
            EXPECT_TRUE(g_utf8_validate(s->data(), static_cast<gssize>(s->size()), nullptr)) << entry.path();
        for (std::size_t k = 0; k < r->attachments.size(); ++k) {
            const auto a = extract_attachment(raw, k);
            ASSERT_TRUE(a) << entry.path() << " #" << k << ": " << a.error();
            EXPECT_EQ(a->data.size(), r->attachments[k].size) << entry.path() << " #" << k;
            EXPECT_EQ(a->name, r->attachments[k].name);
        }
        EXPECT_EQ(extract_attachment(raw, r->attachments.size()).error(), "Anhang nicht gefunden");
    }
    EXPECT_GE(mails, 40);
}

}  // namespace
}  // namespace core::render
