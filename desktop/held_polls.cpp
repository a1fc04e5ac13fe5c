#include "held_polls.h"

#include <algorithm>

namespace desktop::commands {

void HeldPolls::hold(std::string text, Clock::time_point deadline, Wake wake) {
    held_.push_back(Held{std::move(text), deadline, std::move(wake)});
}

void HeldPolls::check(const std::string& current, Clock::time_point now) {
    auto changed = [&](const Held& poll) { return poll.text != current; };
    wake_if([&](const Held& poll) { return poll.deadline <= now || changed(poll); }, changed);
}

void HeldPolls::poke() {
    auto all = [](const Held&) { return true; };
    wake_if(all, all);
}

std::optional<HeldPolls::Clock::time_point> HeldPolls::next_deadline() const {
    if (held_.empty()) return std::nullopt;
    auto earliest = std::min_element(held_.begin(), held_.end(),
                                     [](const Held& a, const Held& b) { return a.deadline < b.deadline; });
    return earliest->deadline;
}

void HeldPolls::wake_if(const std::function<bool(const Held&)>& due,
                        const std::function<bool(const Held&)>& changed) {
    std::vector<std::pair<Wake, bool>> woken;
    auto kept = std::stable_partition(held_.begin(), held_.end(), [&](const Held& poll) { return !due(poll); });
    for (auto it = kept; it != held_.end(); ++it) woken.emplace_back(std::move(it->wake), changed(*it));
    held_.erase(kept, held_.end());
    for (auto& [wake, change] : woken) wake(change);
}

}  // namespace desktop::commands
