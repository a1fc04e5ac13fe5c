#include "runtime.h"

#include <glib.h>

#include <atomic>

namespace desktop::runtime {
namespace {
std::atomic<bool> loop_ended{false};

gboolean run_cell(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}
void delete_cell(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

bool run_on_main(std::function<void()> fn) {
    if (loop_ended.load()) return false;
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_cell, new std::function<void()>(std::move(fn)),
                               delete_cell);
    return true;
}

void main_loop_ended() { loop_ended.store(true); }

}  // namespace desktop::runtime
