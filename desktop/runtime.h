#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "command_result.h"

namespace desktop::runtime {

/// The program's asynchronous runtime: worker threads that run the console's commands
/// and the push-to-talk task, and a blocking pool whose threads may wait (for the main
/// thread) without holding up a worker. Made before the main loop runs; stopped (not
/// joined) when the program ends.
class Runtime {
public:
    Runtime(unsigned workers, unsigned blocking) : workers_(workers), blocking_(blocking) {}
    boost::asio::any_io_executor executor() { return workers_.get_executor(); }
    boost::asio::thread_pool& blocking_pool() { return blocking_; }
    void stop() {
        workers_.stop();
        blocking_.stop();
    }

private:
    boost::asio::thread_pool workers_;
    boost::asio::thread_pool blocking_;
};

/// Runs `fn` on the main thread (the GLib default main context) in a later turn, or at
/// once when called there. Any thread. False when the main loop has ended and nothing
/// will run it; `fn` is then destroyed unrun.
bool run_on_main(std::function<void()> fn);

/// Marks the main loop as ended: later run_on_main calls fail. Main thread.
void main_loop_ended();

/// The shell's text for a main thread that cannot be reached any more.
inline constexpr const char* main_loop_gone = "程序正在退出，无法处理命令。";

/// Runs `job` (which may block) on a thread of `pool` and resumes the awaiting coroutine
/// on its own executor with the job's result (a tl::expected with an error text). An
/// exception from the job becomes its error text.
template <typename Job, typename Result = std::invoke_result_t<Job&>>
boost::asio::awaitable<Result> run_blocking(boost::asio::thread_pool& pool, Job job) {
    auto initiate = [&pool, job = std::move(job)](auto handler) mutable {
        boost::asio::post(pool, [job = std::move(job), handler = std::move(handler)]() mutable {
            Result result = tl::unexpected(std::string("后台任务失败。"));
            try {
                result = job();
            } catch (const std::exception& error) {
                result = tl::unexpected(std::string(error.what()));
            } catch (...) {
            }
            auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::dispatch(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
                std::move(handler)(std::move(result));
            });
        });
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
        std::move(initiate), boost::asio::use_awaitable);
}

/// Runs `fn` on the main thread and waits for its result (a tl::expected with an error
/// text) from the blocking pool: the form every console command that touches windows or
/// the library takes. Fails with the shell's text when the main loop has ended, and with
/// the channel's text when the function was dropped unrun.
template <typename Fn, typename Result = std::invoke_result_t<Fn&>>
boost::asio::awaitable<Result> on_main(Runtime& runtime, Fn fn) {
    // A channel with room for one result; a function dropped unrun breaks the promise.
    auto promise = std::make_shared<std::promise<Result>>();
    auto result = promise->get_future();
    bool scheduled = run_on_main([promise, fn = std::move(fn)]() mutable {
        try {
            promise->set_value(fn());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    promise.reset();
    if (!scheduled) co_return tl::unexpected(std::string(main_loop_gone));
    auto wait = [result = std::move(result)]() mutable -> Result {
        try {
            return result.get();
        } catch (const std::future_error&) {
            return tl::unexpected(std::string("主线程未能返回结果。"));
        }
    };
    co_return co_await run_blocking(runtime.blocking_pool(), std::move(wait));
}

}  // namespace desktop::runtime
