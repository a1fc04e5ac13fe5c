#include "input/MicrophoneRecognitionQueue.h"

#include <algorithm>
#include <map>

namespace corvantine {

MicrophoneRecognitionQueue::MicrophoneRecognitionQueue(MainLoop& loop) : loop_(loop) {}

MicrophoneRecognitionQueue::~MicrophoneRecognitionQueue() { lifetime_.renew(); }

std::shared_ptr<MicrophoneRecognitionQueue> MicrophoneRecognitionQueue::forProcess(MainLoop& loop) {
    // Main thread only, like every other member: no lock needed for the lazy creation.
    // Held weakly and per loop: the queue lives as long as some capture uses it, and a
    // test process that makes one loop after another never reaches a loop that is gone.
    static std::map<MainLoop*, std::weak_ptr<MicrophoneRecognitionQueue>> queues;
    auto& entry = queues[&loop];
    auto queue = entry.lock();
    if (!queue) {
        queue = std::make_shared<MicrophoneRecognitionQueue>(loop);
        entry = queue;
    }
    return queue;
}

void MicrophoneRecognitionQueue::enqueue(const Uuid& id, std::function<void()> start) {
    waiting_.push_back(Waiting{id, std::move(start)});
    startNext();
}

void MicrophoneRecognitionQueue::startNext() {
    if (active_ || waiting_.empty()) return;
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    active_ = next.id;
    if (next.start) next.start();
}

void MicrophoneRecognitionQueue::remove(const Uuid& id) {
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.id == id; }),
                   waiting_.end());
    if (active_ != id) return;
    Lifetime::Token alive = lifetime_.token();
    loop_.post([this, alive, id] {
        if (!alive.alive()) return;
        if (active_ != id) return;
        active_.reset();
        startNext();
    });
}

}  // namespace corvantine
