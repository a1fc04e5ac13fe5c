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

boost::asio::awaitable<CommandResult> on_main(Runtime& runtime, std::function<CommandResult()> fn) {
    // A channel with room for one result; a function dropped unrun breaks the promise.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto result = promise->get_future();
    bool scheduled = run_on_main([promise, fn = std::move(fn)] {
        try {
            promise->set_value(fn());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    promise.reset();
    if (!scheduled) co_return command_error(main_loop_gone);
    auto wait = [result = std::move(result)]() mutable -> CommandResult {
        try {
            return result.get();
        } catch (const std::future_error&) {
            return command_error("主线程未能返回结果。");
        }
    };
    co_return co_await run_blocking(runtime.blocking_pool(), std::move(wait));
}

}  // namespace desktop::runtime
