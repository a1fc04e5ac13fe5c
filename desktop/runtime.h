#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "command_result.h"

namespace desktop::runtime {

/// The program's asynchronous runtime: worker threads that run the console's commands
/// and the push-to-talk task, and a blocking pool for work that blocks (files, the key
/// store, the network, the clone dialog's wait). Waits for the main thread (studio
/// commands, shortcut registration) take no thread at all (await_main), so they never
/// queue behind that work. Made before the main loop runs; stopped (not joined) when the
/// program ends.
class Runtime {
public:
    Runtime(unsigned workers, unsigned blocking) : workers_(workers), blocking_(blocking) {}
    boost::asio::any_io_executor executor() { return workers_.get_executor(); }
    boost::asio::thread_pool& blocking_pool() { return blocking_; }
    void stop() {
        workers_.stop();
        blocking_.stop();
    }
    /// Waits for the threads of both pools to end (after stop: once their current work
    /// has returned). Not on a runtime thread.
    void join() {
        workers_.join();
        blocking_.join();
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

/// Starts `start` on the main thread with a completion function and resumes the awaiting
/// coroutine, on its own executor, with the first result given to that function. No
/// thread waits meanwhile: the main thread's answer is posted straight to the coroutine,
/// so these waits never queue behind blocking work (file dialogs, key saving, network).
/// `gone` is the result when the main loop has ended; `dropped` when the start function,
/// or every copy of the completion function, is destroyed before a result was given.
/// Later results are ignored. Any thread; the completion function may be called from
/// any thread.
template <typename Result>
boost::asio::awaitable<Result> await_main(std::function<void(std::function<void(Result)> done)> start, Result gone,
                                          Result dropped) {
    auto initiate = [start = std::move(start), gone = std::move(gone),
                     dropped = std::move(dropped)](auto handler) mutable {
        using Handler = decltype(handler);
        // Owns the handler until the first result; destroyed unanswered, it answers
        // `dropped`, so the awaiting coroutine always resumes.
        struct Completion {
            Completion(Handler h, Result d)
                : handler(std::move(h)), work(boost::asio::make_work_guard(*handler)), dropped(std::move(d)) {}
            ~Completion() { finish(std::move(dropped)); }
            void finish(Result result) {
                std::optional<Handler> taken;
                {
                    std::lock_guard guard(mutex);
                    if (handler) {
                        taken.emplace(std::move(*handler));
                        handler.reset();
                    }
                }
                if (!taken) return;
                auto executor = boost::asio::get_associated_executor(*taken);
                boost::asio::post(executor, [h = std::move(*taken), result = std::move(result)]() mutable {
                    std::move(h)(std::move(result));
                });
                work.reset();
            }
            std::mutex mutex;
            std::optional<Handler> handler;
            boost::asio::executor_work_guard<boost::asio::associated_executor_t<Handler>> work;
            Result dropped;
        };
        auto completion = std::make_shared<Completion>(std::move(handler), std::move(dropped));
        std::function<void(Result)> done = [completion](Result result) { completion->finish(std::move(result)); };
        bool scheduled = run_on_main([start = std::move(start), done = std::move(done)]() mutable {
            auto give = std::move(done);
            start(std::move(give));
        });
        if (!scheduled) completion->finish(std::move(gone));
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Result)>(
        std::move(initiate), boost::asio::use_awaitable);
}

/// Runs `fn` on the main thread and resumes with its result (a tl::expected with an error
/// text): the form every console command that touches windows or the library takes. No
/// thread of the runtime waits meanwhile (see await_main). Fails with the shell's text
/// when the main loop has ended, with the channel's text when the function was dropped
/// unrun, and with the exception's text when it throws.
template <typename Fn, typename Result = std::invoke_result_t<Fn&>>
boost::asio::awaitable<Result> on_main(Fn fn) {
    auto shared = std::make_shared<Fn>(std::move(fn));
    std::function<void(std::function<void(Result)>)> start = [shared](std::function<void(Result)> done) {
        Result result = tl::unexpected(std::string("后台任务失败。"));
        try {
            result = (*shared)();
        } catch (const std::exception& error) {
            result = tl::unexpected(std::string(error.what()));
        } catch (...) {
        }
        done(std::move(result));
    };
    co_return co_await await_main<Result>(std::move(start), tl::unexpected(std::string(main_loop_gone)),
                                          tl::unexpected(std::string("主线程未能返回结果。")));
}

}  // namespace desktop::runtime
