/*
 * Replays a fixed byte string as a LineStream. pos_ marks how far the client has read, and writes
 * and STARTTLS markers go to the caller's string when one is given.
 */
#include "tests/support/scripted_stream.h"

namespace testing_support {

core::Result<std::string> ScriptedStream::read_line(std::size_t max_len) {
    if (pos_ >= in_.size()) return core::fail(kEof);
    std::size_t nl = in_.find('\n', pos_);
    std::size_t end = nl == std::string::npos ? in_.size() : nl;
    std::string line = in_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Length is checked before the missing LF, so an overlong unterminated tail reports "line too
    // long". pos_ moves only on success: "OK\r\nAB" yields "OK", then kEof.
    if (line.size() > max_len) return core::fail("line too long");
    if (nl == std::string::npos) return core::fail(kEof);
    pos_ = end + 1;
    return line;
}

core::Result<std::string> ScriptedStream::read_exact(std::size_t n) {
    // A short read consumes the rest, so later reads also fail.
    if (in_.size() - pos_ < n) {
        pos_ = in_.size();
        return core::fail(kEof);
    }
    std::string out = in_.substr(pos_, n);
    pos_ += n;
    return out;
}

core::Status ScriptedStream::write(std::string_view bytes) {
    if (sent_) sent_->append(bytes);
    return {};
}

core::Status ScriptedStream::start_tls(const core::Net&, std::string_view) {
    if (sent_) sent_->append("<STARTTLS>");
    return {};
}

std::string lines(const std::vector<std::string>& ls) {
    std::string out;
    for (const auto& l : ls) out += l + "\r\n";
    return out;
}

}  // namespace testing_support
