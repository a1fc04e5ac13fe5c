#include "voice_sample.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace desktop::voice {
namespace {

using Fail = tl::unexpected<std::string>;

std::string errno_text(int error) { return std::generic_category().message(error); }

std::uint32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}

struct WavLayout {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;
    std::uint64_t data_offset = 0;  // first byte after the "data" chunk header
    std::uint32_t data_size = 0;    // as declared
};

// The format and the position of the samples; nothing when the header is not a RIFF/WAVE
// header with a PCM or float "fmt " chunk before a "data" chunk.
std::optional<WavLayout> parse_header(std::string_view b) {
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE") return std::nullopt;
    WavLayout layout;
    bool have_format = false;
    std::uint64_t at = 12;
    while (at + 8 <= b.size()) {
        const auto id = b.substr(at, 4);
        const std::uint32_t size = le32(b, at + 4);
        const std::uint64_t body = at + 8;
        if (id == "fmt ") {
            if (size < 16 || body + 16 > b.size()) return std::nullopt;
            const std::uint16_t format = le16(b, body);
            // integer PCM, IEEE float, or the extensible form of either
            if (format != 1 && format != 3 && format != 0xFFFE) return std::nullopt;
            layout.channels = le16(b, body + 2);
            layout.sample_rate = le32(b, body + 4);
            layout.bits_per_sample = le16(b, body + 14);
            if (layout.bits_per_sample == 0 || layout.bits_per_sample > 64) return std::nullopt;
            have_format = true;
        } else if (id == "data") {
            if (!have_format) return std::nullopt;
            layout.data_offset = body;
            layout.data_size = size;
            return layout;
        }
        at = body + size + (size & 1);  // chunks are padded to an even size
    }
    return std::nullopt;
}

bool has_wav_extension(const std::filesystem::path& path) {
    const auto ext = path.extension().string();
    if (ext.size() != 4) return false;
    return ext[0] == '.' && (ext[1] | 0x20) == 'w' && (ext[2] | 0x20) == 'a' && (ext[3] | 0x20) == 'v';
}

}  // namespace

tl::expected<std::string, std::string> read_sample(const std::filesystem::path& path) {
    if (!has_wav_extension(path)) return Fail(std::string("请选择 WAV 录音文件"));

    // O_NONBLOCK: a FIFO (or a device) chosen in the dialog must not hold the open until
    // a writer comes; it is refused below, unread.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Fail("无法读取录音：" + errno_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0) return Fail(errno_text(errno));
    if (!S_ISREG(info.st_mode) || info.st_size < 1 || static_cast<std::uintmax_t>(info.st_size) > kMaxSampleBytes)
        return Fail(std::string("请选择不超过 20 MB 的非空 WAV 文件"));

    // One byte more than allowed tells a file that grew since it was measured.
    std::string bytes;
    bytes.resize(kMaxSampleBytes + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno_text(errno));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    if (bytes.size() > kMaxSampleBytes) return Fail(std::string("录音超过 20 MB"));
    if (auto checked = check_recording(bytes); !checked) return Fail(std::move(checked.error()));
    return bytes;
}

tl::expected<void, std::string> check_recording(std::string_view bytes) {
    const auto layout = parse_header(bytes);
    if (!layout) return Fail(std::string("WAV 文件格式无效"));
    if (layout->sample_rate == 0 || layout->channels == 0) return Fail(std::string("WAV 音频参数无效"));

    const std::uint64_t bytes_per_sample = (layout->bits_per_sample + 7u) / 8u;
    const std::uint64_t frames = layout->data_size / bytes_per_sample / layout->channels;
    const std::uint64_t rate = layout->sample_rate;
    if (frames < 10 * rate || frames > 300 * rate) return Fail(std::string("录音时长须为 10 秒至 5 分钟"));

    if (layout->data_size > bytes.size() - layout->data_offset) return Fail(std::string("WAV 音频数据不完整"));
    return {};
}

std::string fingerprint_bytes(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

}  // namespace desktop::voice
