#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/espeak/EspeakEngine.h"
#include "runtime/Result.h"

typedef struct sf_private_tag SNDFILE;

namespace corvantine::espeak {

/// The shared state of one system-voice render: the speech file being written and the
/// render's result, guarded by one lock that the synthesizer's thread and the main
/// thread share (held for one buffer write at most).
///
/// The result is set once — by a buffer that cannot be written, by the end of the
/// synthesis, by the time limit or by cancellation — and the file is closed when it is
/// set; buffers that arrive afterwards are ignored and never reopen the file.
class RenderState {
public:
    /// `path`: the speech file to create (16-bit mono PCM CAF at the synthesizer's rate).
    explicit RenderState(std::string path);
    ~RenderState();
    RenderState(const RenderState&) = delete;
    RenderState& operator=(const RenderState&) = delete;

    const std::string& path() const { return path_; }

    /// Synthesizer thread: one buffer. The file is created at the first buffer that
    /// holds sound; silence before it is kept and written then, so that a render of
    /// nothing but silence leaves no file. Returns false once the result is set (the
    /// synthesis should stop).
    bool append(const short* samples, int count, int sampleRate);

    /// Synthesizer thread: the synthesis has returned with `outcome`. Sets the result
    /// unless it is set: success when a file was written, else the failure that fits.
    void finish(Engine::Outcome outcome);

    /// Any thread: sets the result to `outcome` unless it is set. True when this call
    /// set it.
    bool settle(Result<void> outcome);

    /// Any thread: the result; the cancellation error while the render still runs.
    Result<void> outcome() const;
    bool settled() const;

    /// Frames written to the file so far.
    std::int64_t framesWritten() const;

private:
    // With mutex_ held.
    void settleLocked(Result<void> outcome);
    bool writeLocked(const short* samples, std::int64_t count);

    const std::string path_;
    mutable std::mutex mutex_;
    SNDFILE* file_ = nullptr;
    std::optional<Result<void>> result_;
    std::int64_t pendingSilence_ = 0;
    std::int64_t framesWritten_ = 0;
};

}  // namespace corvantine::espeak
