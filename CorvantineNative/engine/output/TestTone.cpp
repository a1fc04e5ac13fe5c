#include "output/TestTone.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <system_error>

#include "platform/DevicePlaybackRules.h"
#include "runtime/ExitCleanup.h"
#include "runtime/Uuid.h"

namespace corvantine {

std::vector<float> TestTone::samples() {
    std::vector<float> tone(frames);
    for (int i = 0; i < frames; ++i) {
        const double fade = std::min(static_cast<double>(std::min(i, frames - 1 - i)) / fadeFrames, 1.0);
        tone[static_cast<std::size_t>(i)] =
            static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / sampleRate) * amplitude * fade);
    }
    return tone;
}

Result<std::filesystem::path> TestTone::writeFile(const std::filesystem::path& directory) {
    std::vector<float> tone;
    try {
        tone = samples();
    } catch (const std::bad_alloc&) {
        return fail(playbackError(PlaybackFailure::toneUnavailable));
    }

    const auto path = directory / ("corvantine-test-" + Uuid::make().text() + ".caf");
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    if (!sf_format_check(&info)) return fail(playbackError(PlaybackFailure::toneUnavailable));

    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return fail("无法写入测试音文件（" + std::string(sf_error_number(sf_error(nullptr))) + "）。");
    const sf_count_t written = sf_writef_float(file, tone.data(), frames);
    std::string problem = written == frames ? std::string() : std::string(sf_strerror(file));
    if (sf_close(file) != 0 && problem.empty()) problem = sf_error_number(SF_ERR_SYSTEM);
    if (!problem.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return fail("无法写入测试音文件（" + problem + "）。");
    }
    return path;
}

namespace {
// Removes the tone file however the playing task ends, even if its frame is destroyed
// while it waits; the exit's clean-up knows it meanwhile, for a program closing mid-tone.
struct RemoveOnExit {
    std::filesystem::path path;
    explicit RemoveOnExit(std::filesystem::path file) : path(std::move(file)) { exitcleanup::track(path); }
    ~RemoveOnExit() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        exitcleanup::forget(path);
    }
    RemoveOnExit(const RemoveOnExit&) = delete;
    RemoveOnExit& operator=(const RemoveOnExit&) = delete;
};
}  // namespace

Task<Result<void>> TestTone::play(std::function<Task<Result<void>>(std::string path)> deliver) {
    std::error_code error;
    const auto directory = std::filesystem::temp_directory_path(error);
    if (error) co_return fail("无法写入测试音文件（" + error.message() + "）。");
    auto path = writeFile(directory);
    if (!path) co_return fail(path.error());
    RemoveOnExit remover(*path);
    // Named, not a temporary of the co_await expression: GCC 12 may destroy those twice.
    auto delivery = deliver(path->string());
    auto delivered = co_await delivery;
    co_return delivered;
}

}  // namespace corvantine
