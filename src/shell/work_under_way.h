#pragma once
// The requests under way that change something, as the window knows them: a reload of the page
// (the lock's, or a web process that restarts) forgets nothing here. The window's close waits for
// them and then asks the page about typed input; a change it waited for that fails stops the close,
// so that the page can show the failure before anything else is asked. No toolkit in here: the
// window feeds it and acts on what it answers. Main thread only.

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {

class WorkUnderWay {
public:
    using Id = std::uint64_t;

    // What the window does next.
    enum class Next {
        nothing,       // keep waiting (or nothing was waiting)
        ask_page,      // the close waited and all is done: ask the page about typed input
        close_now,     // close the window at once
        close_stopped  // a change the close waited for failed: the window stays
    };

    // A change began; `text` is what the window shows while it runs ("Wird noch gelöscht …").
    Id begin(std::string text);
    // The change ended, with an error answer when `failed`.
    Next ended(Id id, bool failed);
    // The window manager's close. Waits while changes run; a second close while it waits closes
    // at once, as the user asked twice.
    Next close_requested();
    // The page lets the window go (the user discarded the typed input): closes unless a change
    // began meanwhile, which the close then waits for.
    Next close_confirmed();

    bool closing() const { return closing_; }
    bool empty() const { return running_.empty(); }

    // What the page is told after every change and after each reload: {"closing": bool,
    // "failed": bool, "underWay": [texts, oldest first]}; `failed` when a change just failed.
    nlohmann::json state(bool failed = false) const;

private:
    std::map<Id, std::string> running_;  // ids grow, so the oldest comes first
    Id last_ = 0;
    bool closing_ = false;
};

}  // namespace shell
