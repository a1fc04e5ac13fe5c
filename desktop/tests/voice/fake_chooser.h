// SampleChooser for tests: answers with a path or a cancel, optionally only once the test
// lets it (to hold a clone inside its file choice).
#pragma once

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>

#include "sample_chooser.h"

namespace desktop::voice::testing {

class FakeChooser final : public SampleChooser {
public:
    explicit FakeChooser(std::optional<std::filesystem::path> answer = std::nullopt) : answer_(std::move(answer)) {}

    // From now on choose_sample reports that it was entered and waits for release().
    void hold() {
        held_ = true;
        entered_ = {};
        release_ = {};
        released_ = release_.get_future().share();
    }
    std::future<void> entered() { return entered_.get_future(); }
    void release() { release_.set_value(); }

    std::optional<std::filesystem::path> choose_sample() override {
        ++calls;
        if (held_) {
            entered_.set_value();
            released_.wait();
        }
        return answer_;
    }

    std::atomic<int> calls{0};

private:
    std::optional<std::filesystem::path> answer_;
    bool held_ = false;
    std::promise<void> entered_, release_;
    std::shared_future<void> released_;
};

}  // namespace desktop::voice::testing
