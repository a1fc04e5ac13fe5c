/*
 * Grants a single recognition slot in order of arrival; its holder keeps it until remove is called
 * with the same id.
 */
#include "input/MicrophoneRecognitionQueue.h"

#include <algorithm>

namespace corvantine {

MicrophoneRecognitionQueue::MicrophoneRecognitionQueue(MainLoop& loop) : loop_(loop) {}

MicrophoneRecognitionQueue::~MicrophoneRecognitionQueue() { lifetime_.renew(); }

void MicrophoneRecognitionQueue::enqueue(const Uuid& id, std::function<void()> start) {
    waiting_.push_back(Waiting{id, std::move(start)});
    startNext();
}

void MicrophoneRecognitionQueue::startNext() {
    if (active_ || waiting_.empty()) return;
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    // Set before start runs, because start may itself call remove with this id.
    active_ = next.id;
    if (next.start) next.start();
}

void MicrophoneRecognitionQueue::remove(const Uuid& id) {
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.id == id; }),
                   waiting_.end());
    if (active_ != id) return;
    Lifetime::Token alive = lifetime_.token();
    // Freed in a later turn, so the next start never runs inside the caller's remove; a repeated
    // remove finds another id and does nothing.
    loop_.post([this, alive, id] {
        if (!alive.alive()) return;
        if (active_ != id) return;
        active_.reset();
        startNext();
    });
}

}  // namespace corvantine
