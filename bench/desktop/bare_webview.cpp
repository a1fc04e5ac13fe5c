// The floor for the program's memory and idle figures: one GTK window with one WebKitGTK
// view showing one `--sandbox` runs its web process
// in WebKit's sandbox, as the program does. Prints "loaded" on standard output once the
// page has loaded; ends when its window is closed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

#include "web_settings.h"

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("loaded\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool sandbox = false;
    bool console_settings = false;
    for (int i = 1; i < argc; ++i) {
        sandbox = sandbox || std::strcmp(argv[i], "--sandbox") == 0;
        console_settings = console_settings || std::strcmp(argv[i], "--console-settings") == 0;
    }
    WebKitWebContext* context =
        console_settings ? desktop::web_settings::console_context() : webkit_web_context_new();
    if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare webview");
    gtk_window_set_default_size(GTK_WINDOW(window), 1130, 740);
    auto* view = console_settings ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                                                 desktop::web_settings::console_settings(), nullptr))
                                  : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(view,
                              "<!doctype html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>bare</title>"
                              "</head><body><h1>枢澜</h1><p>One static page.</p></body></html>",
                              "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
