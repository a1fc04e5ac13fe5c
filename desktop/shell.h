#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_info.h"
#include "command_result.h"
#include "commands.h"

// The webview shell: the two windows, their views, the command bridge and the window
// events. Main thread only.
namespace desktop::shell {

class Shell {
public:
    /// `automation`: WebKitWebDriver may drive the console window (testing builds).
    Shell(const commands::Dispatcher& dispatcher, bool automation);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    /// Creates the console window (not shown yet). Its view loads the console at once,
    /// or, under automation, when the driver's session asks for it.
    GtkWindow* create_main();

    /// Shows the captions window: brings an existing one back (un-minimised, shown) or
    /// creates it. Null, or the shell's error text. Under automation its view joins the
    /// driver's session (a window the driver can switch to).
    CommandResult open_captions();

    /// The window with `label`, or null.
    GtkWindow* find(const std::string& label) const;

    /// Called once when the console window is asked to close, before it closes.
    void on_main_close(std::function<void()> hook) { main_close_ = std::move(hook); }
    /// Called when the last window is gone.
    void on_last_window_closed(std::function<void()> done) { last_closed_ = std::move(done); }

private:
    GtkWindow* create_window(const app_info::WindowSpec& spec, bool load);
    WebKitWebView* create_view(const app_info::WindowSpec& spec, bool automation);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer view);
    static gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget* window, gpointer self);
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);
    /// Reloads the page when its web process died (a crash, the memory limit).
    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer);
    /// A web process that dies this soon after a reload is not reloaded again.
    static constexpr gint64 kReloadQuietMicroseconds = 5 * G_USEC_PER_SEC;

    const commands::Dispatcher& dispatcher_;
    bool automation_;
    WebKitWebContext* context_ = nullptr;
    WebKitSettings* settings_ = nullptr;  // both windows' views share it
    GtkWindow* main_ = nullptr;
    GtkWindow* captions_ = nullptr;
    int windows_ = 0;
    std::function<void()> main_close_;
    std::function<void()> last_closed_;
};

}  // namespace desktop::shell
