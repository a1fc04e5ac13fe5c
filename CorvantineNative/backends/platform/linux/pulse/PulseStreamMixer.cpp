#include "platform/linux/pulse/PulseStreamMixer.h"

#include <algorithm>
#include <limits>

namespace corvantine {
namespace {

std::int16_t clip(std::int32_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(value, std::numeric_limits<std::int16_t>::min(),
                                                              std::numeric_limits<std::int16_t>::max()));
}

}  // namespace

void PulseStreamMixer::addInput(std::uint32_t key) { pending_.try_emplace(key); }

void PulseStreamMixer::removeInput(std::uint32_t key) {
    const auto found = pending_.find(key);
    if (found == pending_.end()) return;
    std::vector<std::int16_t> left = std::move(found->second);
    pending_.erase(found);
    if (left.empty()) {
        emit();  // the input that held the others back is gone
        return;
    }
    if (pending_.empty()) {
        output_(left.data(), left.size());
        return;
    }
    // Every queue starts at the same moment, so the leftovers add onto any one of them.
    auto& into = pending_.begin()->second;
    if (into.size() < left.size()) into.resize(left.size(), 0);
    for (std::size_t i = 0; i < left.size(); ++i) into[i] = clip(std::int32_t{into[i]} + left[i]);
    emit();
}

void PulseStreamMixer::push(std::uint32_t key, const std::int16_t* samples, std::size_t count) {
    const auto found = pending_.find(key);
    if (found == pending_.end() || count == 0) return;
    auto& queue = found->second;
    if (pending_.size() == 1 && queue.empty()) {
        output_(samples, count);
        return;
    }
    queue.insert(queue.end(), samples, samples + count);
    if (queue.size() > maxSkew_) {
        // The inputs behind by more than `maxSkew` were silent for the difference.
        const std::size_t floor = queue.size() - maxSkew_;
        for (auto& [other, waiting] : pending_) {
            if (waiting.size() < floor) waiting.resize(floor, 0);
        }
    }
    emit();
}

std::size_t PulseStreamMixer::waiting() const {
    std::size_t total = 0;
    for (const auto& [key, queue] : pending_) total += queue.size();
    return total;
}

void PulseStreamMixer::emit() {
    if (pending_.empty()) return;
    std::size_t ready = std::numeric_limits<std::size_t>::max();
    for (const auto& [key, queue] : pending_) ready = std::min(ready, queue.size());
    if (ready == 0) return;
    sum_.assign(ready, 0);
    for (const auto& [key, queue] : pending_) {
        for (std::size_t i = 0; i < ready; ++i) sum_[i] += queue[i];
    }
    mixed_.resize(ready);
    std::transform(sum_.begin(), sum_.end(), mixed_.begin(), clip);
    for (auto& [key, queue] : pending_) queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(ready));
    output_(mixed_.data(), mixed_.size());
}

}  // namespace corvantine
