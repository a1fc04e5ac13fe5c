#include "adapters/audio/wav.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace tavq_lib::audio {
namespace {

void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::array<std::uint8_t, 44> wav_header(std::uint32_t sample_rate, std::uint32_t sample_count) {
    std::array<std::uint8_t, 44> h{};
    const std::uint32_t data_bytes = sample_count * 2;
    std::memcpy(&h[0], "RIFF", 4);
    put32(&h[4], 36 + data_bytes);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    put32(&h[16], 16);
    put16(&h[20], 1);
    put16(&h[22], 1);
    put32(&h[24], sample_rate);
    put32(&h[28], sample_rate * 2);
    put16(&h[32], 2);
    put16(&h[34], 16);
    std::memcpy(&h[36], "data", 4);
    put32(&h[40], data_bytes);
    return h;
}

tl::expected<void, std::string> write_pcm_wav(const std::filesystem::path& path,
                                              std::uint32_t sample_rate,
                                              std::span<const std::int16_t> samples) {
    using Result = tl::expected<void, std::string>;
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return Result(tl::unexpect, "创建目录失败：" + ec.message());
    }
    // The RIFF sizes are 32-bit; larger data cannot be described.
    if (samples.size() > (0xFFFFFFFFULL - 36) / 2)
        return Result(tl::unexpect, std::string("写样本失败：音频超过 WAV 文件的大小上限"));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Result(tl::unexpect, std::string("创建 WAV 失败：") + std::strerror(errno));
    // Placeholder sizes first; the real ones are filled in once every sample is written.
    auto header = wav_header(sample_rate, 0);
    if (!write_all(fd, header.data(), header.size())) {
        int error = errno;
        ::close(fd);
        return Result(tl::unexpect, std::string("创建 WAV 失败：") + std::strerror(error));
    }
    std::vector<std::uint8_t> block;
    constexpr std::size_t kBlockSamples = 32768;
    for (std::size_t start = 0; start < samples.size(); start += kBlockSamples) {
        auto count = std::min(kBlockSamples, samples.size() - start);
        block.resize(count * 2);
        for (std::size_t k = 0; k < count; ++k)
            put16(&block[2 * k], static_cast<std::uint16_t>(samples[start + k]));
        if (!write_all(fd, block.data(), block.size())) {
            int error = errno;
            ::close(fd);
            return Result(tl::unexpect, std::string("写样本失败：") + std::strerror(error));
        }
    }
    header = wav_header(sample_rate, static_cast<std::uint32_t>(samples.size()));
    std::uint8_t sizes[4];
    put32(sizes, 36 + static_cast<std::uint32_t>(samples.size()) * 2);
    bool ok = ::pwrite(fd, sizes, 4, 4) == 4 && ::pwrite(fd, &header[40], 4, 40) == 4;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) return Result(tl::unexpect, std::string("收尾 WAV 失败：") + std::strerror(error));
    return {};
}

}  // namespace tavq_lib::audio
