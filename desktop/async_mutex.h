#pragma once

#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp uses std::exchange without it
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace desktop {

/// A mutex for coroutines with one permit, handed out first come, first served: a
/// waiter is resumed (on its own executor) when the holder unlocks. Any thread.
class AsyncMutex {
public:
    /// Unlocks when destroyed.
    class Guard {
    public:
        explicit Guard(AsyncMutex& mutex) : mutex_(&mutex) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (mutex_ != nullptr) mutex_->unlock();
        }

    private:
        AsyncMutex* mutex_;
    };

    boost::asio::awaitable<Guard> lock() {
        auto initiate = [this](auto handler) {
            using Handler = decltype(handler);
            auto waiter = std::make_shared<Handler>(std::move(handler));
            auto resume = [waiter] {
                auto executor = boost::asio::get_associated_executor(*waiter);
                boost::asio::post(executor, [waiter] { std::move (*waiter)(); });
            };
            std::unique_lock guard(mutex_);
            if (!locked_) {
                locked_ = true;
                guard.unlock();
                resume();
            } else {
                waiters_.push_back(std::move(resume));
            }
        };
        co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(std::move(initiate),
                                                                                           boost::asio::use_awaitable);
        co_return Guard(*this);
    }

private:
    void unlock() {
        std::function<void()> next;
        {
            std::lock_guard guard(mutex_);
            if (waiters_.empty()) {
                locked_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next();  // the permit passes straight to the next waiter
    }

    std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::function<void()>> waiters_;
};

}  // namespace desktop
