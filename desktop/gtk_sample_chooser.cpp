/*
 * Lets a worker thread ask the user for a file while the dialog itself lives on the GTK main
 * thread. The worker posts a heap-allocated request to the main context and blocks on its future;
 * the response handler fulfils the promise and frees the request.
 */
#include "gtk_sample_chooser.h"

#include <future>
#include <memory>

#include <gtk/gtk.h>

namespace desktop::voice {
namespace {

struct Request {
    GtkWindow* parent = nullptr;
    std::promise<std::optional<std::filesystem::path>> answer;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes ownership back from the signal's raw pointer, so the request is freed on return
    // whichever button was pressed.
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    std::optional<std::filesystem::path> chosen;
    // Cancelling or closing leaves `chosen` empty, as does a file without a local path, for which
    // GTK returns null.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(file);
            g_free(file);
        }
    }
    // Drops the reference from `gtk_file_chooser_native_new`; no parent widget owns a native
    // dialog.
    g_object_unref(dialog);
    request->answer.set_value(std::move(chosen));
}

gboolean show_dialog(gpointer data) {
    auto* request = static_cast<Request*>(data);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        "选择已获授权的录音", request->parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "WAV 录音");
    gtk_file_filter_add_pattern(filter, "*.[wW][aA][vV]");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);  // takes the floating ref
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    return G_SOURCE_REMOVE;
}

}  // namespace

// Calling this on the main thread would hang: the wait would stop the loop that has to deliver the
// response.
std::optional<std::filesystem::path> GtkSampleChooser::choose_sample() {
    auto* request = new Request{parent_, {}};
    // Taken before the request is handed over, since the handler may answer and delete it at any
    // moment afterwards.
    auto answer = request->answer.get_future();
    // The request is owned by the dialog's response handler from here on.
    g_main_context_invoke(g_main_context_default(), show_dialog, request);
    return answer.get();
}

}  // namespace desktop::voice
