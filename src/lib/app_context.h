#pragma once
// The application context: everything the program compiles in about itself (identity, the one
// window, the embedded page) in one value. It is built once at start on a thread of its own and then
// moved into the desktop shell, which keeps it for the life of the process. Nothing of it is read
// from disk or changed at run time.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// One embedded file, served byte for byte. `data` holds `size` bytes followed by a NUL.
struct Asset {
    std::string_view path;  // "/index.html"
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::string_view content_type;  // "text/html", "text/javascript"

    std::string_view body() const { return {reinterpret_cast<const char*>(data), size}; }
};

struct SemVer {
    int major = 0, minor = 0, patch = 0;
};

struct WindowConfig {
    std::string label;  // "main"
    std::string url;    // the start page, relative to the page origin
    std::string title;
    int width = 0, height = 0;          // logical pixels of the content area
    int min_width = 0, min_height = 0;  // the window cannot be made smaller
};

struct PackageInfo {
    std::string name, version, authors, description, package_name;
};

// Raw RGBA pixels, 8 bits per channel, rows from the top; empty when the program has no icon.
struct Icon {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba;
};

struct AppContext {
    std::string product_name;
    SemVer version;
    std::string identifier;         // reverse-domain name; last part of the per-user data folder
    std::string identity_base_url;  // https://…/api/identity
    WindowConfig window;
    PackageInfo package;
    Icon window_icon;
    std::span<const Asset> assets;   // the page, served from memory under the page origin
    std::string_view bridge_script;  // the global script interface, injected before the page's own
};

}  // namespace app
