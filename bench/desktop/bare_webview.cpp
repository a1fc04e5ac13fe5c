// The floor for the program's memory and idle figures: one GTK window with one WebKitGTK
// view showing one static page, with WebKit's defaults. `--sandbox` runs its web process
// in WebKit's sandbox, as the program does. Prints "loaded" on standard output once the
// page has loaded; ends when its window is closed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("loaded\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool sandbox = argc > 1 && std::strcmp(argv[1], "--sandbox") == 0;
    WebKitWebContext* context = webkit_web_context_new();
    if (sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare webview");
    gtk_window_set_default_size(GTK_WINDOW(window), 1130, 740);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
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
