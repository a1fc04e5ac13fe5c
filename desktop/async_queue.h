#pragma once

#include <utility>  // before Boost.Asio 1.74, whose awaitable.hpp uses std::exchange without it
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace desktop {

/// An unbounded channel from any thread to one receiving coroutine.
template <typename T>
class AsyncQueue {
public:
    /// Any thread. Ignored once closed.
    void push(T value) {
        std::function<void()> wake;
        {
            std::lock_guard guard(mutex_);
            if (closed_) return;
            values_.push_back(std::move(value));
            wake = std::exchange(waiter_, nullptr);
        }
        if (wake) wake();
    }

    /// Any thread: the receiver gets none once the values before are taken.
    void close() {
        std::function<void()> wake;
        {
            std::lock_guard guard(mutex_);
            closed_ = true;
            wake = std::exchange(waiter_, nullptr);
        }
        if (wake) wake();
    }

    /// The next value in order, or none when closed. One receiver at a time.
    boost::asio::awaitable<std::optional<T>> pop() {
        for (;;) {
            {
                std::lock_guard guard(mutex_);
                if (!values_.empty()) {
                    T value = std::move(values_.front());
                    values_.pop_front();
                    co_return value;
                }
                if (closed_) co_return std::nullopt;
            }
            auto initiate = [this](auto handler) {
                using Handler = decltype(handler);
                auto waiter = std::make_shared<Handler>(std::move(handler));
                auto resume = [waiter] {
                    auto executor = boost::asio::get_associated_executor(*waiter);
                    boost::asio::post(executor, [waiter] { std::move (*waiter)(); });
                };
                std::unique_lock guard(mutex_);
                if (!values_.empty() || closed_) {
                    guard.unlock();
                    resume();
                } else {
                    waiter_ = std::move(resume);
                }
            };
            co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
                std::move(initiate), boost::asio::use_awaitable);
        }
    }

private:
    std::mutex mutex_;
    std::deque<T> values_;
    std::function<void()> waiter_;
    bool closed_ = false;
};

}  // namespace desktop
