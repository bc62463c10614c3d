#pragma once
// The notification facility the page reaches through the global script interface: a permission
// query, a permission request and sending. Each call may block (a desktop bus round trip), so the
// bridge runs them on a worker thread; implementations must be thread-safe.

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace shell {

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual bool permission_granted() = 0;
    virtual std::string request_permission() = 0;  // "granted" or "denied"
    virtual core::Status send(std::string_view title, std::string_view body) = 0;
};

// Desktop notifications over libnotify, sent under the given application identifier.
std::unique_ptr<Notifier> make_desktop_notifier(std::string_view app_name, std::string_view identifier);

}  // namespace shell
