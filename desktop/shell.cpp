#include "shell.h"

#include <memory>
#include <string_view>

#include "assets.h"
#include "runtime.h"
#include "web_sandbox.h"
#include "web_settings.h"

namespace desktop::shell {

using nlohmann::json;

namespace {

constexpr const char* label_key = "corvantine-label";
constexpr const char* shell_key = "corvantine-shell";

bool own_origin(const char* uri) { return uri != nullptr && std::string_view(uri).rfind(app_info::origin, 0) == 0; }

std::string entry_uri() { return std::string(app_info::origin) + app_info::entry_page; }

/// Answers one bridge message: the value as JSON, or the error text as the rejection.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const CommandResult& outcome) {
    if (outcome) {
        std::string text = outcome->dump(-1, ' ', false, json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_from_json(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
    }
}

/// The same for an answer already in text form: handed to the page's script engine as
/// it stands.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const TextResult& outcome) {
    if (outcome) {
        JSCValue* value = jsc_value_new_from_json(context, outcome->text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
    }
}

}  // namespace

Shell::Shell(const commands::Dispatcher& dispatcher, bool automation)
    : dispatcher_(dispatcher), automation_(automation) {
    context_ = web_settings::console_context();
    settings_ = web_settings::console_settings();
    // The web process runs in WebKit's sandbox (bubblewrap) wherever the machine allows
    // it: the page reaches no file or service of the user's besides what WebKit grants it.
    // Where user namespaces are refused, a sandboxed web process could not start at all.
    // Only possible before the first web view exists.
    if (web_sandbox::available()) {
        webkit_web_context_set_sandbox_enabled(context_, TRUE);
    } else {
        g_warning("user namespaces are not available here: the web process runs without WebKit's sandbox");
    }
    // The pages come from memory and never navigate: no back-forward or resource caches.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    assets::register_scheme(context_);
    if (automation_) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

Shell::~Shell() {
    g_object_unref(settings_);
    g_object_unref(context_);
}

GtkWindow* Shell::create_main() {
    main_ = create_window(app_info::main_window, !automation_);
    return main_;
}

CommandResult Shell::open_captions() {
    if (captions_ != nullptr) {
        gtk_window_deiconify(captions_);
        gtk_window_present(captions_);
        return json(nullptr);
    }
    captions_ = create_window(app_info::captions_window, true);
    if (captions_ == nullptr) return command_error("无法创建悬浮字幕窗口。");
    gtk_widget_show_all(GTK_WIDGET(captions_));
    return json(nullptr);
}

GtkWindow* Shell::find(const std::string& label) const {
    if (label == app_info::main_window.label) return main_;
    if (label == app_info::captions_window.label) return captions_;
    return nullptr;
}

GtkWindow* Shell::create_window(const app_info::WindowSpec& spec, bool load) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title);
    gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
    GdkGeometry geometry{};
    geometry.min_width = spec.min_width;
    geometry.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (spec.keep_above) gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    g_object_set_data(G_OBJECT(window), label_key, const_cast<char*>(spec.label));
    g_object_set_data(G_OBJECT(window), shell_key, this);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    ++windows_;
    if (load) {
        // Under automation every window's view joins the driver's session, so that the
        // driver can list it, switch to it and read it as a user sees it.
        WebKitWebView* view = create_view(spec, automation_);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        webkit_web_view_load_uri(view, entry_uri().c_str());
    }
    return GTK_WINDOW(window);
}

WebKitWebView* Shell::create_view(const app_info::WindowSpec& spec, bool automation) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The page learns which window it is in before any of its own scripts run.
    std::string label_script = "window.__CORVANTINE_WINDOW__ = " + json(spec.label).dump() + ";";
    WebKitUserScript* script =
        webkit_user_script_new(label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvantine", nullptr);

    // A second window's page shares the first one's web process: one script engine and
    // one renderer for both windows instead of two.
    WebKitWebView* related = nullptr;
    if (GtkWindow* other = spec.label == app_info::main_window.label ? captions_ : main_; other != nullptr) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(other));
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child) &&
            webkit_web_view_is_controlled_by_automation(WEBKIT_WEB_VIEW(child)) == automation) {
            related = WEBKIT_WEB_VIEW(child);
        }
    }
    // A related view takes its context and its automation state from `related` (WebKit
    // refuses both being given), which is why it is only chosen when the states agree.
    auto* view = related != nullptr
                     ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                    "user-content-manager", content, "settings", settings_, nullptr))
                     : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                    "user-content-manager", content, "settings", settings_,
                                                    "is-controlled-by-automation", automation ? TRUE : FALSE,
                                                    nullptr));
    g_object_unref(content);
    g_object_set_data(G_OBJECT(view), shell_key, this);
    g_signal_connect(content, "script-message-with-reply-received::corvantine", G_CALLBACK(on_message), view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    return view;
}

void Shell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // Our own termination (the window closing) needs nothing.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // The page starts anew (its boot screen, then the studio's state through the polls).
    // A page whose process dies again at once is left as it is, rather than restarted
    // in a loop that would keep a processor busy.
    static constexpr const char* reloaded_key = "corvantine-reloaded-at";
    const gint64 now = g_get_monotonic_time();
    const auto* last = static_cast<const gint64*>(g_object_get_data(G_OBJECT(view), reloaded_key));
    if (last != nullptr && now - *last < kReloadQuietMicroseconds) {
        g_warning("the console's web process ended again right after a reload; not reloading");
        return;
    }
    g_object_set_data_full(G_OBJECT(view), reloaded_key, g_memdup2(&now, sizeof now), g_free);
    webkit_web_view_load_uri(view, entry_uri().c_str());
}

gboolean Shell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer view_data) {
    auto* view = WEBKIT_WEB_VIEW(view_data);
    auto* self = static_cast<Shell*>(g_object_get_data(G_OBJECT(view), shell_key));
    JSCContext* context = jsc_value_get_context(value);
    // Only the console's own pages may command the program.
    if (!own_origin(webkit_web_view_get_uri(view))) {
        answer(reply, context, command_error("此页面无权调用枢澜的命令。"));
        return TRUE;
    }
    json message;
    if (jsc_value_is_object(value)) {
        char* text = jsc_value_to_json(value, 0);
        if (text != nullptr) message = json::parse(text, nullptr, false);
        g_free(text);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        answer(reply, context, command_error("命令格式无效：需要 {cmd, args}。"));
        return TRUE;
    }
    json args = message.contains("args") ? message["args"] : json(nullptr);
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    // Answers from runtime threads hop to the main thread; once it is gone there is
    // nobody left to answer. Exactly one of the two is called.
    auto respond = [reply, context](auto outcome) {
        auto deliver = [reply, context, outcome = std::move(outcome)] {
            answer(reply, context, outcome);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        runtime::run_on_main(std::move(deliver));
    };
    std::function<void(CommandResult)> respond_value = respond;
    std::function<void(TextResult)> respond_text = respond;
    self->dispatcher_.dispatch(message["cmd"].get<std::string>(), std::move(args), std::move(respond_value),
                               std::move(respond_text));
    return TRUE;
}

gboolean Shell::on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (GTK_WINDOW(window) == self->main_) {
        if (self->captions_ != nullptr) gtk_window_close(self->captions_);
        if (self->main_close_) self->main_close_();
    }
    return FALSE;  // the close always proceeds
}

void Shell::on_destroy(GtkWidget* window, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (GTK_WINDOW(window) == self->main_) self->main_ = nullptr;
    if (GTK_WINDOW(window) == self->captions_) self->captions_ = nullptr;
    if (--self->windows_ == 0 && self->last_closed_) self->last_closed_();
}

gboolean Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !own_origin(webkit_uri_request_get_uri(request))) {
        // The windows show the console only; the bridge must never serve another page.
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "corvantine-desktop");
    webkit_application_info_set_version(info, app_info::version_major, app_info::version_minor,
                                        app_info::version_patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

WebKitWebView* Shell::on_automation_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Shell*>(data);
    if (self->main_ == nullptr) return nullptr;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(self->main_));
    if (child != nullptr) return WEBKIT_WEB_VIEW(child);
    // The driver's session takes the console window's view: made for it, then loaded.
    WebKitWebView* view = self->create_view(app_info::main_window, true);
    gtk_container_add(GTK_CONTAINER(self->main_), GTK_WIDGET(view));
    gtk_widget_show_all(GTK_WIDGET(self->main_));
    webkit_web_view_load_uri(view, entry_uri().c_str());
    return view;
}

}  // namespace desktop::shell
