#include <libnotify/notify.h>

#include <mutex>
#include <string>

#include "src/shell/notifier.h"

namespace shell {
namespace {

class DesktopNotifier final : public Notifier {
public:
    DesktopNotifier(std::string_view app_name, std::string_view identifier) : identifier_(identifier) {
        notify_init(std::string(app_name).c_str());
    }

    // A reachable notification server is the permission: the desktop decides what it shows.
    bool permission_granted() override {
        std::lock_guard lock(mutex_);
        return notify_get_server_info(nullptr, nullptr, nullptr, nullptr);
    }

    std::string request_permission() override { return permission_granted() ? "granted" : "denied"; }

    core::Status send(std::string_view title, std::string_view body) override {
        // libnotify keeps one bus proxy without a lock of its own.
        std::lock_guard lock(mutex_);
        NotifyNotification* n =
            notify_notification_new(std::string(title).c_str(), std::string(body).c_str(), nullptr);
        // Lets the desktop show the program's name and icon from its desktop entry.
        notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(identifier_.c_str()));
        GError* error = nullptr;
        const bool shown = notify_notification_show(n, &error);
        g_object_unref(n);
        if (shown) return {};
        std::string text = error ? error->message : "unbekannter Fehler";
        g_clear_error(&error);
        return core::fail("Benachrichtigung fehlgeschlagen: " + text);
    }

private:
    std::mutex mutex_;
    std::string identifier_;
};

}  // namespace

std::unique_ptr<Notifier> make_desktop_notifier(std::string_view app_name, std::string_view identifier) {
    return std::make_unique<DesktopNotifier>(app_name, identifier);
}

}  // namespace shell
