// Files for the voice tests: a private folder per test and WAV recordings made on the
// spot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <stdlib.h>

namespace desktop::voice::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_folder(const char* tag) {
    std::string pattern = std::string("/tmp/") + tag + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct WavSpec {
    std::uint32_t rate = 1000;
    std::uint16_t channels = 1;
    std::uint16_t bits = 16;
    std::uint32_t frames = 12000;
    std::int64_t declared_extra = 0;  // bytes the data chunk claims beyond what is written
    std::uint8_t seed = 0;            // varies the samples, hence the fingerprint
    bool list_chunk = false;          // an odd-sized chunk before "fmt "
};

inline std::string wav_bytes(const WavSpec& spec) {
    auto le = [](std::string& out, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    const std::uint32_t block = spec.channels * (spec.bits / 8u);
    const std::uint32_t data = spec.frames * block;
    std::string out = "RIFF";
    le(out, 0, 4);  // filled in below
    out += "WAVE";
    if (spec.list_chunk) {
        out += "LIST";
        le(out, 3, 4);
        out += "abc";
        out += '\0';  // pad byte
    }
    out += "fmt ";
    le(out, 16, 4);
    le(out, 1, 2);
    le(out, spec.channels, 2);
    le(out, spec.rate, 4);
    le(out, static_cast<std::uint64_t>(spec.rate) * block, 4);
    le(out, block, 2);
    le(out, spec.bits, 2);
    out += "data";
    le(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(data) + spec.declared_extra), 4);
    for (std::uint32_t i = 0; i < data; ++i) out += static_cast<char>((i * 7 + spec.seed) & 0xFF);
    const std::uint64_t riff = out.size() - 8;
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<char>((riff >> (8 * i)) & 0xFF);
    return out;
}

inline fs::path write_wav(const fs::path& path, const WavSpec& spec) {
    put(path, wav_bytes(spec));
    return path;
}

}  // namespace desktop::voice::testing
