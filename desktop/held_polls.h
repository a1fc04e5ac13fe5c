#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Polls that the shell holds while the studio's state stays as the page already has it.
namespace desktop::commands {

/// The console's windows ask five times a second whether anything changed; at rest the
/// answer is always no, and the asking itself was the program's whole idle cost. A poll
/// that allows it is held instead (its snapshot is the one its page holds) until the
/// studio's text differs from the text the poll saw, something else may have changed
/// what a reply carries (`poke`), or its deadline passes; then it is answered.
///
/// Pure bookkeeping, without a clock or a loop of its own: the caller passes the time and
/// the studio's current text. Not thread-safe; the shell keeps it on the main thread.
class HeldPolls {
public:
    using Clock = std::chrono::steady_clock;
    /// Called once, when the poll should be answered: with true when the studio's text
    /// differed or something may have changed (read the studio anew and reply), with false
    /// when only its deadline passed (the studio's text is still the one it saw).
    using Wake = std::function<void(bool changed)>;

    /// Holds a poll that saw the studio's `text`, until `deadline`.
    void hold(std::string text, Clock::time_point deadline, Wake wake);

    /// Wakes every poll whose text differs from `current` or whose deadline has passed at
    /// `now`; the others stay held.
    void check(const std::string& current, Clock::time_point now);

    /// Wakes every held poll: something outside the studio's text may have changed (a
    /// shell command ran, a key was saved).
    void poke();

    bool empty() const { return held_.empty(); }
    std::size_t size() const { return held_.size(); }

    /// The earliest deadline; none when nothing is held.
    std::optional<Clock::time_point> next_deadline() const;

private:
    struct Held {
        std::string text;
        Clock::time_point deadline;
        Wake wake;
    };
    /// Removes the polls for which `due` holds, then wakes them (a wake may hold anew),
    /// telling each whether `changed` holds for it.
    void wake_if(const std::function<bool(const Held&)>& due, const std::function<bool(const Held&)>& changed);

    std::vector<Held> held_;
};

}  // namespace desktop::commands
