#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/MainLoop.h"
#include "runtime/Result.h"

namespace corvantine {

/// The cancellation request shared by a root task and every task it awaits.
///
/// Cancelling is a request: the operation the task is waiting on is woken at once with
/// the cancellation error (and told to abort, where it can), and every later wait ends
/// with the same error without starting. What the task does with that error is its own
/// business. Main thread only.
class CancelState {
public:
    bool requested() const { return requested_; }

    void request() {
        if (requested_) return;
        requested_ = true;
        if (waiter_) {
            auto waiter = std::move(waiter_);
            waiter_ = nullptr;
            waiter();
        }
    }

    /// The wait in progress registers how to wake it; one wait at a time.
    void setWaiter(std::function<void()> wake) { waiter_ = std::move(wake); }
    void clearWaiter() { waiter_ = nullptr; }

private:
    bool requested_ = false;
    std::function<void()> waiter_;
};

/// What a running task knows of its surroundings: its loop and its cancellation.
struct TaskContext {
    MainLoop* loop = nullptr;
    std::shared_ptr<CancelState> cancel;
};

namespace detail {

struct PromiseBase {
    TaskContext context;
    std::coroutine_handle<> continuation;

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> self) noexcept {
            auto next = self.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() const noexcept {}
    };

    std::suspend_always initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() const noexcept { return {}; }
    // Tasks report failures as values; an exception escaping one is a programming error.
    void unhandled_exception() const noexcept { std::terminate(); }
};

template <class T>
struct ValuePromise : PromiseBase {
    std::optional<T> value;
    template <class U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T take() { return std::move(*value); }
};

struct VoidPromise : PromiseBase {
    void return_void() const noexcept {}
    void take() const noexcept {}
};

}  // namespace detail

/// An asynchronous operation written as a C++20 coroutine that runs on the main loop.
///
/// Never write a lambda expression inside a `co_await` expression: GCC 12 destroys such a
/// temporary closure twice when it captures anything with a destructor. Name the
/// awaiter first (`auto job = onWorker([…] {…}); co_await job;`). The test
/// `coroutine_source_rules` checks the sources for it.
///
/// A task does nothing until it is awaited by another task (it then shares that task's
/// loop and cancellation) or started with `spawn`. Between its waits it runs on the main
/// thread without interruption. Coroutine lambdas must not capture: a task's arguments
/// are copied into its frame, a lambda's captures are not.
template <class T = void>
class [[nodiscard]] Task {
public:
    struct promise_type : std::conditional_t<std::is_void_v<T>, detail::VoidPromise, detail::ValuePromise<T>> {
        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> parent) noexcept {
        handle_.promise().context = parent.promise().context;
        handle_.promise().continuation = parent;
        return handle_;
    }
    T await_resume() { return handle_.promise().take(); }

private:
    explicit Task(Handle handle) : handle_(handle) {}
    Handle handle_;
};

/// Controls a task started with `spawn`. Copies control the same task.
class TaskHandle {
public:
    TaskHandle() = default;
    TaskHandle(std::shared_ptr<CancelState> cancel, std::shared_ptr<bool> finished)
        : cancel_(std::move(cancel)), finished_(std::move(finished)) {}

    /// Requests cancellation (see `CancelState`). Main thread only.
    void cancel() const {
        if (cancel_) cancel_->request();
    }
    /// The task has run to its end.
    bool finished() const { return finished_ && *finished_; }
    bool valid() const { return static_cast<bool>(cancel_); }

private:
    std::shared_ptr<CancelState> cancel_;
    std::shared_ptr<bool> finished_;
};

namespace detail {

/// The frame of a spawned root task: starts when the loop first runs it and frees
/// itself at its end.
struct Detached {
    struct promise_type {
        TaskContext context;
        Detached get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept { std::terminate(); }
    };
    std::coroutine_handle<promise_type> handle;
};

template <class T, class Done>
Detached runDetached(Task<T> task, Done done, std::shared_ptr<bool> finished) {
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        *finished = true;
        if constexpr (!std::is_same_v<Done, std::nullptr_t>) done();
    } else {
        T value = co_await std::move(task);
        *finished = true;
        if constexpr (!std::is_same_v<Done, std::nullptr_t>) done(std::move(value));
    }
}

}  // namespace detail

/// Starts `task` as a root task on `loop`: its body begins in a later turn of the loop.
/// `done` (optional) receives the task's result on the main thread. Main thread only
/// (or any thread for a loop that has not started running tasks yet).
template <class T, class Done = std::nullptr_t>
TaskHandle spawn(MainLoop& loop, Task<T> task, Done done = nullptr) {
    auto cancel = std::make_shared<CancelState>();
    auto finished = std::make_shared<bool>(false);
    auto frame = detail::runDetached<T, Done>(std::move(task), std::move(done), finished);
    frame.handle.promise().context = TaskContext{&loop, cancel};
    loop.post([h = frame.handle] { h.resume(); });
    return TaskHandle(cancel, finished);
}

namespace detail {

/// The shared state of one wait: finished exactly once, by the operation or by
/// cancellation, always in its own turn of the loop.
template <class T>
struct WaitState : std::enable_shared_from_this<WaitState<T>> {
    MainLoop* loop = nullptr;
    std::shared_ptr<CancelState> cancel;
    std::coroutine_handle<> waiting;
    std::optional<Result<T>> result;
    std::function<void()> abort;
    bool finished = false;

    // Main thread: record the outcome and resume the waiting task right here.
    void finish(Result<T> outcome) {
        if (finished) return;
        finished = true;
        result.emplace(std::move(outcome));
        if (cancel) cancel->clearWaiter();
        abort = nullptr;
        waiting.resume();
    }
};

}  // namespace detail

/// Completes a callback-based wait. Callable from any thread, at most once counts.
template <class T>
using Completion = std::function<void(Result<T>)>;

/// Awaits an operation that reports through a callback.
///
/// `start(loop, done)` starts the operation and returns an abort function (or an empty
/// one) that is called if the wait is cancelled first. `done` may be called from any
/// thread, at once or later; only its first call counts. The awaiting task always
/// resumes on the main thread in a later turn, with the operation's result or with
/// the cancellation error.
template <class T>
class CallbackAwaiter {
public:
    using Start = std::function<std::function<void()>(MainLoop&, Completion<T>)>;

    explicit CallbackAwaiter(Start start) : start_(std::move(start)) {}

    bool await_ready() const noexcept { return false; }

    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle) {
        const TaskContext& context = handle.promise().context;
        state_ = std::make_shared<detail::WaitState<T>>();
        state_->loop = context.loop;
        state_->cancel = context.cancel;
        state_->waiting = handle;
        if (context.cancel && context.cancel->requested()) {
            state_->finished = true;
            state_->result.emplace(cancelledError());
            return false;
        }
        std::weak_ptr<detail::WaitState<T>> weak = state_;
        if (context.cancel) {
            context.cancel->setWaiter([weak] {
                auto state = weak.lock();
                if (!state || state->finished) return;
                auto abort = std::move(state->abort);
                state->loop->post([state] { state->finish(cancelledError()); });
                if (abort) abort();
            });
        }
        MainLoop* loop = context.loop;
        auto state = state_;
        Completion<T> done = [loop, state](Result<T> outcome) {
            loop->post([state, outcome = std::move(outcome)]() mutable { state->finish(std::move(outcome)); });
        };
        auto abort = start_(*loop, std::move(done));
        if (!state_->finished) state_->abort = std::move(abort);
        return true;
    }

    Result<T> await_resume() { return std::move(*state_->result); }

private:
    Start start_;
    std::shared_ptr<detail::WaitState<T>> state_;
};

/// Awaits a callback-based operation; see `CallbackAwaiter`.
template <class T>
CallbackAwaiter<T> awaitCallback(typename CallbackAwaiter<T>::Start start) {
    return CallbackAwaiter<T>(std::move(start));
}

/// Waits `delay` on the loop's clock. Ends early with the cancellation error.
inline CallbackAwaiter<void> sleepFor(MainLoop::Duration delay) {
    return CallbackAwaiter<void>([delay](MainLoop& loop, Completion<void> done) -> std::function<void()> {
        auto timer = std::make_shared<MainLoop::Timer>(loop.postDelayed(delay, [done] { done({}); }));
        return [timer] { timer->cancel(); };
    });
}

namespace detail {
template <class R>
struct WorkerResult {
    using Type = R;
    static Result<R> wrap(R&& value) { return Result<R>(std::move(value)); }
};
template <class V>
struct WorkerResult<Result<V>> {
    using Type = V;
    static Result<V> wrap(Result<V>&& value) { return std::move(value); }
};
}  // namespace detail

/// Runs `job` on a worker thread and resumes on the main thread with its result. A job
/// that returns `Result<V>` yields that result; any other value `v` yields `Result(v)`.
/// Cancellation wakes the task at once; the job itself runs to its end and its result
/// is dropped. The job must not touch main-thread state. `lane` names the kind of
/// blocking work (see `WorkLane`).
template <class Job>
auto onWorker(Job job, WorkLane lane = WorkLane::speech) {
    using R = std::invoke_result_t<Job&>;
    static_assert(!std::is_void_v<R>, "a worker job returns its result");
    using V = typename detail::WorkerResult<R>::Type;
    return CallbackAwaiter<V>([job = std::move(job), lane](MainLoop& loop, Completion<V> done) mutable -> std::function<void()> {
        loop.runOnWorker(
            [job = std::move(job), done = std::move(done)]() mutable { done(detail::WorkerResult<R>::wrap(job())); },
            lane);
        return {};
    });
}

}  // namespace corvantine

namespace corvantine {

/// `co_await cancellationRequested()` tells, without waiting, whether the running task
/// has been asked to stop.
struct CancellationQuery {
    std::shared_ptr<CancelState> state;
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> handle) noexcept {
        state = handle.promise().context.cancel;
        return false;
    }
    bool await_resume() const noexcept { return state && state->requested(); }
};
inline CancellationQuery cancellationRequested() { return {}; }

}  // namespace corvantine
