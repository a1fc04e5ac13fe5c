// The WAV recording a user offers for cloning: checks and fingerprint.
//
// Blocking file reads on the calling thread; any thread. Error texts are the user's
// messages.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace desktop::voice {

inline constexpr std::uintmax_t kMaxSampleBytes = 20 * 1024 * 1024;

// The file's bytes, unchanged, when it is a ".wav" file (any letter case) of 1 byte to
// 20 MiB holding a RIFF/WAVE recording of 10 s to 300 s (both inclusive) whose "data"
// chunk lies within the file. First failure wins:
//   "请选择 WAV 录音文件", "无法读取录音：{error}",
//   "请选择不超过 20 MB 的非空 WAV 文件", "录音超过 20 MB", "WAV 文件格式无效",
//   "WAV 音频参数无效", "录音时长须为 10 秒至 5 分钟", "WAV 音频数据不完整".
// Only a regular file is read: a FIFO, a device or a folder is refused unopened for reading
// ("请选择不超过 20 MB 的非空 WAV 文件"), never waited on.
tl::expected<std::string, std::string> read_sample(const std::filesystem::path& path);

// The checks of read_sample on bytes already read, from "WAV 文件格式无效" on: the RIFF
// chunk walk to "fmt " and "data", the parameters, the duration, the data's extent.
tl::expected<void, std::string> check_recording(std::string_view bytes);

// Lowercase hexadecimal SHA-256 of the bytes (64 digits).
std::string fingerprint_bytes(std::string_view bytes);

}  // namespace desktop::voice
