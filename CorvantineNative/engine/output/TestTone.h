#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/Result.h"
#include "runtime/Task.h"

namespace corvantine {

/// The one-second tone of the output test: an 880 Hz sine at amplitude 0.13 with 10 ms
/// linear fades, 48 000 Hz mono 32-bit float.
struct TestTone {
    static constexpr int sampleRate = 48'000;
    static constexpr int frames = 48'000;
    static constexpr double frequency = 880.0;
    static constexpr double amplitude = 0.13;
    static constexpr int fadeFrames = 480;

    /// Sample i = sin(2π × 880 × i / 48 000) × 0.13 × min(min(i, 47 999 − i) / 480, 1).
    static std::vector<float> samples();

    /// Writes the tone as a float CAF file "corvantine-test-" + new UUID + ".caf" in
    /// `directory` and returns its path. Fails with "无法创建测试音。" when the samples
    /// cannot be had, with "无法写入测试音文件（…）。" when the file cannot be created or
    /// written (nothing is left behind then). Blocking file I/O; any thread.
    static Result<std::filesystem::path> writeFile(const std::filesystem::path& directory);

    /// Writes the tone into the system's temporary folder, awaits `deliver` with the
    /// file's path, and removes the file on every way out (a failing removal is
    /// ignored). The result is `deliver`'s, or the writing failure. Main thread.
    static Task<Result<void>> play(std::function<Task<Result<void>>(std::string path)> deliver);
};

}  // namespace corvantine
