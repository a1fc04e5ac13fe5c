// Writing 16-bit mono PCM as a WAV file with the standard 44-byte header. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <tl/expected.hpp>

namespace tavq_lib::audio {

// The 44-byte RIFF/WAVE header of `sample_count` mono 16-bit samples at `sample_rate`.
std::array<std::uint8_t, 44> wav_header(std::uint32_t sample_rate, std::uint32_t sample_count);

// Creates the parent folders, creates or truncates `path` and writes header and samples.
// Fails with "创建目录失败：…", "创建 WAV 失败：…", "写样本失败：…" or "收尾 WAV 失败：…".
tl::expected<void, std::string> write_pcm_wav(const std::filesystem::path& path,
                                              std::uint32_t sample_rate,
                                              std::span<const std::int16_t> samples);

}  // namespace tavq_lib::audio
