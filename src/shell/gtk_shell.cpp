#include "src/shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/lib/app_dirs.h"
#include "src/lib/commands.h"
#include "src/lib/worker_pool.h"
#include "src/shell/assets.h"
#include "src/shell/bridge.h"
#include "src/shell/notifier.h"
#include "src/shell/work_under_way.h"

namespace shell {
namespace {

constexpr std::string_view kNoBrowser = "Der Browser lässt sich nicht öffnen";

// The view's own menu offers editing in a text field and copying; its other actions navigate,
// reload (the page and every typed text would be lost), download, open windows or inspect, and
// are never shown. German labels: WebKit's are the system locale's.
struct MenuEntry {
    WebKitContextMenuAction action;
    const char* label;  // null: the item's own (a spelling suggestion is the word itself)
    // Only for an image with a web address: an inline image's "address" is the whole picture as
    // a data: text, hundreds of kilobytes in the clipboard.
    bool own_address = false;
};
constexpr MenuEntry kMenuEntries[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, nullptr},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "Ausschneiden"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "Kopieren"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "Einfügen"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "Alles auswählen"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "Link-Adresse kopieren"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "Bild kopieren"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, "Bildadresse kopieren", true},
};

const MenuEntry* menu_entry(WebKitContextMenuAction action) {
    for (const MenuEntry& e : kMenuEntries)
        if (e.action == action) return &e;
    return nullptr;
}

// Runs `fn` on the main thread: at once when called there, else from the main loop.
void on_main_thread(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// One reply the page is waiting for. The reply value must be made in the script context of the
// message it answers: a value from any other context crashes WebKit when returned.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(context_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Main thread. The text is JSON, so it holds no NUL.
    void finish(const std::string& text) {
        JSCValue* value = jsc_value_new_string(context_, text.c_str());
        webkit_script_message_reply_return_value(reply_, value);
        g_object_unref(value);
    }

private:
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
};

class GtkShell final : public app::DesktopShell {
public:
    explicit GtkShell(ShellOptions options) : options_(std::move(options)) {}
    void add_notification_plugin() override { notifications_ = true; }
    void set_setup_hook(SetupHook hook) override { hook_ = std::move(hook); }
    void set_dispatcher(Dispatcher dispatcher) override { dispatcher_ = std::move(dispatcher); }
    core::Status run(app::AppContext context) override;
    core::Result<std::filesystem::path> app_data_dir() const override {
        return app::user_data_dir(context_.identifier, [](const char* n) { return std::getenv(n); });
    }
    const app::AppContext& context() const override { return context_; }

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_close_answer(GObject* view, GAsyncResult* result, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                    gpointer self);
    static void on_activate(GtkApplication* app, gpointer self);

    GtkWidget* build_web_view();
    void show_in_browser(const std::string& url, LinkOpened done);
    void mail_link_clicked(const std::string& uri);
    void report_mail_link(const app::Json& report);
    GtkWidget* build_window(GtkWidget* view);
    void close_window();
    void ask_page_to_close();
    void page_lets_go();
    void change_ended(WorkUnderWay::Id id, bool failed);
    void tell_page_work(bool failed = false);

    ShellOptions options_;
    app::AppContext context_;
    bool notifications_ = false;
    SetupHook hook_;
    Dispatcher dispatcher_;
    std::unique_ptr<Notifier> notifier_;
    app::WorkerPool notify_pool_{2};
    std::unique_ptr<Bridge> bridge_;
    LinkOpener open_link_;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    std::string failure_;  // why activation opened no window
    bool close_asked_ = false;  // the page has a close request it has not answered yet
    bool page_gone_ = false;    // the web process ended: nobody is left to answer
    WorkUnderWay work_;         // the changes under way, which the close and the lock wait for
};

core::Status GtkShell::run(app::AppContext context) {
    context_ = std::move(context);
    g_set_prgname(context_.identifier.c_str());  // the window class matches the desktop entry
    g_set_application_name(context_.product_name.c_str());

    if (!options_.allow_automation) {
        // WebKit opens a remote inspector port, through which a driver or debugger could reach the
        // page and its commands, whenever these are set: the program opens none.
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
        g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    }
    // A fixed argument list: the program takes no options of its own, nor any of the toolkit's.
    char arg0[] = "tavimo";
    char* args[] = {arg0, nullptr};
    char** argv = args;
    int argc = 1;
    GError* error = nullptr;
    if (!gtk_init_with_args(&argc, &argv, nullptr, nullptr, nullptr, &error)) {
        std::string text = error && error->message ? error->message : "GTK lässt sich nicht starten";
        g_clear_error(&error);
        return core::fail(text);
    }
    // The page is dark: the toolkit's own pieces inside the view (a select's open list) follow it.
    if (GtkSettings* settings = gtk_settings_get_default())
        g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);

    // One instance per user session (GTK's single-instance application, keyed by the identifier):
    // a second start hands over to the running one, which shows its window, and ends without
    // touching anything. A test build that WebKitWebDriver starts many times runs each on its own.
    GtkApplication* app = gtk_application_new(
        context_.identifier.c_str(), options_.allow_automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), this);
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    if (!failure_.empty()) return core::fail(failure_);
    if (status != 0) return core::fail("GTK lässt sich nicht starten");
    return {};
}

void GtkShell::on_activate(GtkApplication* app, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (shell->window_) {  // started again: the running instance shows its window
        gtk_window_present(GTK_WINDOW(shell->window_));
        return;
    }
    // The hook first: a process that may not use the data folder opens no window, and no command
    // of the page can arrive ahead of the state.
    if (shell->hook_) {
        if (auto ready = shell->hook_(*shell); !ready) {
            shell->failure_ = ready.error();
            return;  // no window: the application ends
        }
    }
    if (shell->notifications_)
        shell->notifier_ = make_desktop_notifier(shell->context_.product_name, shell->context_.identifier);
    if (shell->options_.open_link)
        shell->open_link_ = shell->options_.open_link;
    else
        shell->open_link_ = [shell](const std::string& url, LinkOpened done) { shell->show_in_browser(url, std::move(done)); };
    ChangeWatch changes{
        [shell](std::string_view text) {
            const WorkUnderWay::Id id = shell->work_.begin(std::string(text));
            shell->tell_page_work();
            return id;
        },
        // After the answer's own hop to the main thread: the page has its answer (a failure shown
        // in its dialog) before it hears that the change ended.
        [shell](WorkUnderWay::Id id, bool failed) {
            on_main_thread([shell, id, failed] { shell->change_ended(id, failed); });
        },
    };
    shell->bridge_ = std::make_unique<Bridge>(shell->dispatcher_, shell->notifier_.get(), shell->notify_pool_,
                                              shell->open_link_, [shell] { shell->page_lets_go(); },
                                              std::move(changes));

    GtkWidget* view = shell->build_web_view();
    shell->window_ = shell->build_window(view);
    gtk_application_add_window(app, GTK_WINDOW(shell->window_));
    gtk_widget_show_all(shell->window_);
    gtk_widget_grab_focus(view);
    const std::string start = std::string(kPageOrigin) + "/" + shell->context_.window.url;
    webkit_web_view_load_uri(shell->view_, start.c_str());
}

GtkWidget* GtkShell::build_web_view() {
    // Ephemeral: no cache, cookies or storage of the page ever reach the disk.
    WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(web_context, std::string(kPageScheme).c_str(), on_scheme_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Top frame and our origin only: a mail's frame or a foreign page never gets the interface.
    const std::string allowed = std::string(kPageOrigin) + "/*";
    const gchar* allow_list[] = {allowed.c_str(), nullptr};
    const std::string bridge(context_.bridge_script);
    WebKitUserScript* script =
        webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if (!options_.extra_user_script.empty()) {
        WebKitUserScript* extra = webkit_user_script_new(
            options_.extra_user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content, extra);
        webkit_user_script_unref(extra);
    }
    g_signal_connect(content, "script-message-with-reply-received::tavimo", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tavimo", nullptr);

    if (options_.allow_automation) {
        webkit_web_context_set_automation_allowed(web_context, TRUE);
        g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    // A view that an automation session may drive has to say so when it is made.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              options_.allow_automation ? TRUE : FALSE, nullptr));
    g_object_unref(web_context);
    g_object_unref(content);
    view_ = WEBKIT_WEB_VIEW(view);
    GdkRGBA background{};
    if (gdk_rgba_parse(&background, std::string(kPageBackground).c_str()))
        webkit_web_view_set_background_color(view_, &background);

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page is flat boxes and text, with no 3D, video or canvas: painted without the GL
    // compositor it appears sooner and the web process needs about half the memory.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
    // A new page (a reload, the lock's) hears at once what is still under way.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                         auto* shell = static_cast<GtkShell*>(self);
                         if (event == WEBKIT_LOAD_COMMITTED) shell->page_gone_ = false;
                         if (event == WEBKIT_LOAD_FINISHED) shell->tell_page_work();
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                         static_cast<GtkShell*>(self)->page_gone_ = true;
                     }),
                     this);
    return view;
}

// The desktop's default browser (the registered handler, or xdg-desktop-portal in a sandbox); the
// web view itself never navigates away from the page. GIO's launch is asynchronous: only its
// completion says whether a browser was found and started.
void GtkShell::show_in_browser(const std::string& url, LinkOpened done) {
    GdkAppLaunchContext* launch = gdk_display_get_app_launch_context(gdk_display_get_default());
    gdk_app_launch_context_set_timestamp(launch, gtk_get_current_event_time());
    g_app_info_launch_default_for_uri_async(
        url.c_str(), G_APP_LAUNCH_CONTEXT(launch), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<LinkOpened> done(static_cast<LinkOpened*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*done)({});
            std::string text = std::string(kNoBrowser);
            if (error && error->message && *error->message) text += std::string(": ") + error->message;
            g_clear_error(&error);
            (*done)(core::fail(text));
        },
        new LinkOpened(std::move(done)));
    g_object_unref(launch);
}

// A web address goes to the browser; the page hears of a mailto address (it opens a new message),
// of a fragment (it scrolls the mail) and of a failure to open (it tells the user). Nothing else
// is followed.
void GtkShell::mail_link_clicked(const std::string& uri) {
    const gchar* page = webkit_web_view_get_uri(view_);
    MailLinkAction action = mail_link_action(uri, page ? page : "");
    switch (action.kind) {
    case MailLinkAction::web:
        open_link_(action.text, [this, uri = action.text](core::Status opened) {
            if (!opened) report_mail_link(app::Json::array({uri, opened.error()}));
        });
        break;
    case MailLinkAction::mailto:
    case MailLinkAction::fragment:
        report_mail_link(app::Json::array({action.text, nullptr}));
        break;
    case MailLinkAction::none:
        break;
    }
}

void GtkShell::report_mail_link(const app::Json& report) {
    if (!view_) return;  // a launch that ended after the window: nobody is left to tell
    const std::string script = "typeof mailLinkFromShell === 'function' && mailLinkFromShell(..." +
                               app::dump_json(report) + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

GtkWidget* GtkShell::build_window(GtkWidget* view) {
    const app::WindowConfig& w = context_.window;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    GdkGeometry geometry{};
    geometry.min_width = w.min_width;
    geometry.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    const app::Icon& icon = context_.window_icon;
    if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                     icon.width * 4, nullptr, nullptr);
        gtk_window_set_icon(GTK_WINDOW(window), pixbuf);
        g_object_unref(pixbuf);
    }
    // The window behind the view too: until the web process draws, the toolkit's light theme
    // would show through.
    const std::string css = "window { background-color: " + std::string(kPageBackground) + "; }";
    GtkCssProvider* provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    gtk_container_add(GTK_CONTAINER(window), view);  // closing it ends the application
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* shell = static_cast<GtkShell*>(self);
                         shell->window_ = nullptr;
                         shell->view_ = nullptr;
                         if (shell->options_.window_gone) shell->options_.window_gone();
                     }),
                     this);
    return window;
}

// The window manager's close (the title bar's ✕, Alt+F4) first waits for the changes under way
// (a send, a delete), which the page shows, then asks the page: compose may hold typed text, and
// the page asks the user before it lets the window go. A change it waited for that fails keeps the
// window, with the failure in view. A page that cannot answer never keeps the window open: without
// a web process, or at a second request while the first is still unanswered (a hung page), the
// window closes at once; so it does at a second close while it waits.
gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    if (!shell->view_) return FALSE;
    if (shell->close_asked_) {
        // A hung web process would hold up the program's end as well.
        if (!shell->page_gone_) webkit_web_view_terminate_web_process(shell->view_);
        return FALSE;
    }
    switch (shell->work_.close_requested()) {
    case WorkUnderWay::Next::close_now:
        return FALSE;
    case WorkUnderWay::Next::ask_page:
        shell->ask_page_to_close();
        return TRUE;
    default:
        shell->tell_page_work();  // the page says what the window waits for
        return TRUE;
    }
}

void GtkShell::ask_page_to_close() {
    if (!view_ || page_gone_) return close_window();
    close_asked_ = true;
    webkit_web_view_evaluate_javascript(view_, "typeof windowCloseRequested !== 'function' || windowCloseRequested()",
                                        -1, nullptr, nullptr, nullptr, on_close_answer, this);
}

// The page's window_close, once the user discarded the typed input: a change begun meanwhile is
// waited for first.
void GtkShell::page_lets_go() {
    if (work_.close_confirmed() == WorkUnderWay::Next::close_now) return close_window();
    tell_page_work();
}

void GtkShell::change_ended(WorkUnderWay::Id id, bool failed) {
    const WorkUnderWay::Next next = work_.ended(id, failed);
    tell_page_work(failed);
    if (next == WorkUnderWay::Next::ask_page) ask_page_to_close();
}

void GtkShell::tell_page_work(bool failed) {
    if (!view_ || page_gone_) return;
    const std::string script =
        "typeof workFromShell === 'function' && workFromShell(" + app::dump_json(work_.state(failed)) + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Only a plain "no" keeps the window: the page is then asking the user, and closes the window
// itself (window_close) when the text is discarded. An error or any other answer closes it.
void GtkShell::on_close_answer(GObject* view, GAsyncResult* result, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    const bool keep = value && jsc_value_is_boolean(value) && !jsc_value_to_boolean(value);
    if (value) g_object_unref(value);
    g_clear_error(&error);
    shell->close_asked_ = false;
    if (!keep) shell->close_window();
}

// Keeps the allowed items, in WebKit's order, with separators only between groups; a menu left
// empty is not shown.
gboolean GtkShell::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                                   gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const gchar* image = hit && webkit_hit_test_result_context_is_image(hit) ? webkit_hit_test_result_get_image_uri(hit)
                                                                              : nullptr;
    const bool image_has_address = image && is_web_address(image);
    std::vector<WebKitContextMenuItem*> kept;
    bool gap = false;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
        if (webkit_context_menu_item_is_separator(item)) {
            gap = !kept.empty();
            continue;
        }
        const MenuEntry* entry = menu_entry(webkit_context_menu_item_get_stock_action(item));
        if (!entry || webkit_context_menu_item_get_submenu(item)) continue;
        if (entry->own_address && !image_has_address) continue;
        if (gap) kept.push_back(webkit_context_menu_item_new_separator());
        gap = false;
        kept.push_back(entry->label ? webkit_context_menu_item_new_from_stock_action_with_label(entry->action,
                                                                                               entry->label)
                                    : WEBKIT_CONTEXT_MENU_ITEM(g_object_ref(item)));
    }
    webkit_context_menu_remove_all(menu);
    std::vector<std::string> labels;
    for (WebKitContextMenuItem* item : kept) {
        const bool own = !g_object_is_floating(item);  // a kept suggestion, referenced above
        webkit_context_menu_append(menu, item);
        if (own) g_object_unref(item);
    }
    if (shell->options_.context_menu_shown) {
        for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
            std::string label;
            // The item's label lives only in its GtkAction, which WebKit still makes for GTK 3.
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            GtkAction* action = webkit_context_menu_item_is_separator(item) ? nullptr
                                                                             : webkit_context_menu_item_get_action(item);
            if (action && gtk_action_get_label(action)) label = gtk_action_get_label(action);
            G_GNUC_END_IGNORE_DEPRECATIONS
            labels.push_back(label);
        }
    }
    if (shell->options_.context_menu_shown) shell->options_.context_menu_shown(labels);
    return kept.empty() ? TRUE : FALSE;
}

// From the main loop: the request may come from inside one of the view's own signal handlers,
// which must not see their view destroyed.
void GtkShell::close_window() {
    g_idle_add(+[](gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        if (shell->window_) gtk_widget_destroy(shell->window_);
        return G_SOURCE_REMOVE;
    }, this);
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const app::Asset* asset = nullptr;
    if (is_own_page(webkit_uri_scheme_request_get_uri(request)))
        asset = resolve_asset(shell->context_.assets, webkit_uri_scheme_request_get_path(request));
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Nicht gefunden");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The bytes are constant data of the program: the stream borrows them.
    GInputStream* stream =
        g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
    const std::string type(asset->content_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    // Headers as well, so that fetch() in the page sees the type too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

gboolean GtkShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    const gchar* page = webkit_web_view_get_uri(shell->view_);
    if (!jsc_value_is_string(value) || !page || !is_own_page(page)) {
        pending->finish(reply_text(core::fail("Befehle sind nur aus der eigenen Seite erlaubt")));
        return TRUE;
    }
    gchar* text = jsc_value_to_string(value);
    const std::string message = text ? text : "";
    g_free(text);
    shell->bridge_->handle(message, [shell, pending](std::string answer) {
        // An answer that comes after the window (a late browser launch, a long request) has no
        // page left to reach.
        on_main_thread([shell, pending, answer = std::move(answer)] {
            if (shell->view_) pending->finish(answer);
        });
    });
    return TRUE;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    NavigationKind kind = NavigationKind::other;
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_OTHER:
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        kind = NavigationKind::load;
        break;
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
        // The frame's own listeners never run (sandboxed without scripts): a click on a mail's
        // link is seen here only.
        if (webkit_navigation_action_is_user_gesture(action)) kind = NavigationKind::link_click;
        break;
    default:
        break;
    }
    switch (navigation_verdict(uri, kind)) {
    case NavigationVerdict::follow:
        webkit_policy_decision_use(decision);
        break;
    case NavigationVerdict::ignore:
        webkit_policy_decision_ignore(decision);
        break;
    case NavigationVerdict::mail_link:
        webkit_policy_decision_ignore(decision);
        static_cast<GtkShell*>(self)->mail_link_clicked(uri);
        break;
    }
    return TRUE;
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context_.product_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The driver gets the window's one view; the program never opens another.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                         return static_cast<GtkShell*>(s)->view_;
                     }),
                     shell);
}

}  // namespace

std::unique_ptr<app::DesktopShell> make_gtk_shell(ShellOptions options) {
    return std::make_unique<GtkShell>(std::move(options));
}

}  // namespace shell
