// An asynchronous mutex for coroutines on Boost.Asio that hands the lock over in arrival
// order (first come, first served).
//
// `co_await mutex.lock()` suspends without blocking a thread and yields a guard; the guard
// releases on destruction, handing the lock to the oldest waiter, whose coroutine resumes
// on its own executor. Any thread. The mutex must outlive its guards and waiters.
#pragma once

#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp uses std::exchange without it
#include <deque>
#include <memory>
#include <mutex>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace desktop {

class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                mutex_ = std::exchange(other.mutex_, nullptr);
            }
            return *this;
        }
        ~Guard() { release(); }
        void release() {
            if (mutex_ != nullptr) std::exchange(mutex_, nullptr)->unlock();
        }

    private:
        AsyncMutex* mutex_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Completes, void(), once the caller holds the lock; the caller must call unlock().
    template <typename CompletionToken>
    auto async_lock(CompletionToken&& token) {
        return boost::asio::async_initiate<CompletionToken, void()>(
            [this](auto handler) {
                auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
                // The waiter resumes through a post, never inside unlock()'s caller.
                auto resume = [handler = std::move(handler), work = std::move(work)]() mutable {
                    auto run = [handler = std::move(handler)]() mutable { std::move(handler)(); };
                    auto target = work.get_executor();
                    boost::asio::post(target, std::move(run));
                    work.reset();
                };
                std::unique_lock lock(m_);
                if (!locked_) {
                    locked_ = true;
                    lock.unlock();
                    resume();
                    return;
                }
                waiters_.push_back(Waiter{std::make_unique<Resume<decltype(resume)>>(std::move(resume))});
            },
            token);
    }

    // Suspends until the caller holds the lock.
    boost::asio::awaitable<Guard> lock() {
        co_await async_lock(boost::asio::use_awaitable);
        co_return Guard(this);
    }

    void unlock() {
        std::unique_lock lock(m_);
        if (waiters_.empty()) {
            locked_ = false;
            return;
        }
        Waiter next = std::move(waiters_.front());
        waiters_.pop_front();
        lock.unlock();
        next.resume->run();  // the lock passes directly to the oldest waiter
    }

private:
    struct ResumeBase {
        virtual ~ResumeBase() = default;
        virtual void run() = 0;
    };
    template <typename F>
    struct Resume final : ResumeBase {
        explicit Resume(F f) : f_(std::move(f)) {}
        void run() override { f_(); }
        F f_;
    };
    struct Waiter {
        std::unique_ptr<ResumeBase> resume;
    };

    std::mutex m_;
    bool locked_ = false;
    std::deque<Waiter> waiters_;
};

}  // namespace desktop
