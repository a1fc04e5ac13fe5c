#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/Result.h"
#include "runtime/Task.h"

namespace corvantine::testing {

/// The waits of one asynchronous operation of a fake, as a test scripts them.
///
/// Each call either gets its answer at once — delivered in a later turn of the loop, as a
/// real backend's would be — or hangs until the test answers it with `resolve`. A hanging
/// call whose awaiting task is cancelled ends with the cancellation error and is counted
/// in `abandoned`. Main thread only. The fake may be destroyed while calls hang: the waits
/// then simply never end.
template <class T>
class PendingReplies {
public:
    /// Awaits the answer: `now` answers at once; none leaves the call hanging.
    Task<Result<T>> wait(std::optional<Result<T>> now) { return waitTask(state_, std::move(now)); }

    /// Calls that hang now.
    std::size_t hanging() const { return state_->pending.size(); }
    /// Hanging calls whose task was cancelled before an answer came.
    std::size_t abandoned() const { return state_->abandoned; }

    /// Answers the oldest hanging call; false when none hangs.
    bool resolve(Result<T> outcome) {
        if (state_->pending.empty()) return false;
        auto entry = std::move(state_->pending.front());
        state_->pending.pop_front();
        entry.done(std::move(outcome));
        return true;
    }

    /// Ends every hanging call with the cancellation error; returns how many there were.
    std::size_t cancelAll() {
        std::size_t count = 0;
        while (resolve(cancelledError())) ++count;
        return count;
    }

private:
    struct Entry {
        std::size_t serial;
        Completion<T> done;
    };
    struct State {
        std::deque<Entry> pending;
        std::size_t nextSerial = 0;
        std::size_t abandoned = 0;
    };

    static Task<Result<T>> waitTask(std::shared_ptr<State> state, std::optional<Result<T>> now) {
        std::weak_ptr<State> weak = state;
        // Made apart from the co_await expression: GCC 12 destroys a capturing lambda that
        // is a temporary of that expression twice.
        auto answer = awaitCallback<T>([weak, now](MainLoop&, Completion<T> done) -> std::function<void()> {
            auto shared = weak.lock();
            if (now || !shared) {
                if (now) done(*now);
                return {};
            }
            std::size_t serial = shared->nextSerial++;
            shared->pending.push_back({serial, std::move(done)});
            return [weak, serial] {
                auto owner = weak.lock();
                if (!owner) return;
                for (auto it = owner->pending.begin(); it != owner->pending.end(); ++it) {
                    if (it->serial == serial) {
                        owner->pending.erase(it);
                        ++owner->abandoned;
                        return;
                    }
                }
            };
        });
        state.reset();
        Result<T> result = co_await answer;
        co_return result;
    }

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvantine::testing
