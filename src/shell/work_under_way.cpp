/*
 * Keeps the running changes in an ordered map and the close flag, and answers each event (a
 * change's end, the window manager's close, the page's confirmation) with the window's next step.
 */
#include "src/shell/work_under_way.h"

#include <utility>

namespace shell {

WorkUnderWay::Id WorkUnderWay::begin(std::string text) {
    running_.emplace(++last_, std::move(text));
    return last_;
}

WorkUnderWay::Next WorkUnderWay::ended(Id id, bool failed) {
    // An id already ended or unknown, or no close waiting, gives nothing; a failed change while
    // closing clears the flag, so the window stays.
    if (running_.erase(id) == 0 || !closing_) return Next::nothing;
    if (failed) {
        closing_ = false;
        return Next::close_stopped;
    }
    if (!running_.empty()) return Next::nothing;
    closing_ = false;
    return Next::ask_page;
}

WorkUnderWay::Next WorkUnderWay::close_requested() {
    // A second close while the first still waits closes at once.
    if (closing_) return Next::close_now;
    if (running_.empty()) return Next::ask_page;
    closing_ = true;
    return Next::nothing;
}

WorkUnderWay::Next WorkUnderWay::close_confirmed() {
    if (running_.empty()) return Next::close_now;
    closing_ = true;
    return Next::nothing;
}

nlohmann::json WorkUnderWay::state(bool failed) const {
    nlohmann::json texts = nlohmann::json::array();
    for (const auto& [id, text] : running_) texts.push_back(text);
    return {{"closing", closing_}, {"failed", failed}, {"underWay", std::move(texts)}};
}

}  // namespace shell
