// "A client is being served": a boolean behind its own lock.
//
// Lock order: when held together with the audio queue's locks, this lock is taken first.
// Writers push while holding it and the end of a connection clears the queue while
// holding it, so a frame is never queued for a client that has already gone. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavq_lib::obs_ipc {

class ConnectedFlag {
public:
    bool is_set() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set() { change(true, [] {}); }

    // Clears the flag and runs `while_held` under the flag's lock.
    template <class F>
    void clear(F&& while_held) {
        change(false, std::forward<F>(while_held));
    }
    void clear() { change(false, [] {}); }

    // Runs `f` under the flag's lock when the flag is set; returns whether it ran.
    template <class F>
    bool if_set(F&& f) {
        std::lock_guard lock(mutex_);
        if (!value_) return false;
        f();
        return true;
    }

    // Blocks until the flag equals `value` or `timeout` passes; returns whether it does.
    bool wait_for(bool value, std::chrono::milliseconds timeout) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return value_ == value; });
    }

private:
    template <class F>
    void change(bool value, F&& while_held) {
        {
            std::lock_guard lock(mutex_);
            value_ = value;
            while_held();
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool value_ = false;
};

}  // namespace tavq_lib::obs_ipc
