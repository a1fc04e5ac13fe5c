// How the clone command asks the user for a recording. The desktop implementation shows
// the system's file-open dialog on the main thread; tests answer with a path or a cancel.
#pragma once

#include <filesystem>
#include <optional>

namespace desktop::voice {

class SampleChooser {
public:
    virtual ~SampleChooser() = default;

    // Blocks the calling thread until the user chooses a file (its path) or cancels
    // (nothing). Called from a worker thread, never from the main thread.
    virtual std::optional<std::filesystem::path> choose_sample() = 0;
};

}  // namespace desktop::voice
