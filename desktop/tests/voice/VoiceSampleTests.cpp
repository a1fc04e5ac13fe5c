#include <gtest/gtest.h>

#include <sys/stat.h>

#include "voice_consent.h"
#include "voice_fixtures.h"
#include "voice_sample.h"

namespace desktop::voice {
namespace {

using namespace desktop::voice::testing;

class VoiceSampleTest : public ::testing::Test {
protected:
    void SetUp() override { folder_ = make_temp_folder("voice-sample"); }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path folder_;
};

TEST_F(VoiceSampleTest, AcceptsOnlyRecordingsWithinTheRules) {
    struct Case {
        const char* file;
        WavSpec spec;
        const char* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {"exactly-10s.wav", {.rate = 1000, .frames = 10000}, nullptr},
        {"exactly-300s.wav", {.rate = 1000, .frames = 300000}, nullptr},
        {"upper-case.WAV", {.rate = 1000, .frames = 12000}, nullptr},
        {"stereo-24bit.Wav", {.rate = 800, .channels = 2, .bits = 24, .frames = 8000}, nullptr},
        {"with-list-chunk.wav", {.frames = 15000, .list_chunk = true}, nullptr},
        {"short-9.9s.wav", {.rate = 1000, .frames = 9900}, "录音时长须为 10 秒至 5 分钟"},
        {"long-300.1s.wav", {.rate = 1000, .frames = 300100}, "录音时长须为 10 秒至 5 分钟"},
        {"truncated.wav", {.rate = 1000, .frames = 12000, .declared_extra = 2000}, "WAV 音频数据不完整"},
        {"zero-rate.wav", {.rate = 0, .frames = 12000}, "WAV 音频参数无效"},
        {"zero-channels.wav", {.channels = 0, .frames = 12000}, "WAV 音频参数无效"},
        {"sample.mp3", {.frames = 12000}, "请选择 WAV 录音文件"},
        {"no-extension", {.frames = 12000}, "请选择 WAV 录音文件"},
        {".wav", {.frames = 12000}, "请选择 WAV 录音文件"},
    };
    for (const auto& c : cases) {
        const auto path = write_wav(folder_ / c.file, c.spec);
        auto result = read_sample(path);
        if (c.error) {
            ASSERT_FALSE(result) << c.file;
            EXPECT_EQ(result.error(), c.error) << c.file;
        } else {
            ASSERT_TRUE(result) << c.file << ": " << result.error();
            EXPECT_EQ(*result, slurp(path)) << c.file;
        }
    }
}

TEST_F(VoiceSampleTest, RejectsWhatIsNotAReadableSmallWavFile) {
    put(folder_ / "text.wav", "hello, this is not a recording");
    put(folder_ / "empty.wav", "");
    put(folder_ / "header-only.wav", wav_bytes({.frames = 12000}).substr(0, 40));
    fs::create_directories(folder_ / "folder.wav");
    put(folder_ / "locked.wav", wav_bytes({.frames = 12000}));
    ::chmod((folder_ / "locked.wav").c_str(), 0);
    {
        std::ofstream big(folder_ / "big.wav", std::ios::binary);
        big.seekp(20 * 1024 * 1024);
        big.put('x');  // 20 MiB + 1 byte
    }
    // A FIFO without a writer: refused at once, never waited on.
    ASSERT_EQ(::mkfifo((folder_ / "fifo.wav").c_str(), 0600), 0);
    struct Case {
        const char* file;
        std::string error;
    };
    const bool root = ::geteuid() == 0;  // root reads a mode-0 file anyway
    const Case cases[] = {
        {"text.wav", "WAV 文件格式无效"},
        {"header-only.wav", "WAV 文件格式无效"},
        {"empty.wav", "请选择不超过 20 MB 的非空 WAV 文件"},
        {"folder.wav", "请选择不超过 20 MB 的非空 WAV 文件"},
        {"big.wav", "请选择不超过 20 MB 的非空 WAV 文件"},
        {"fifo.wav", "请选择不超过 20 MB 的非空 WAV 文件"},
        {"missing.wav", "无法读取录音：No such file or directory"},
        {"locked.wav", root ? "" : "无法读取录音：Permission denied"},
    };
    for (const auto& c : cases) {
        auto result = read_sample(folder_ / c.file);
        if (c.error.empty()) continue;
        ASSERT_FALSE(result) << c.file;
        EXPECT_EQ(result.error(), c.error) << c.file;
    }
}

TEST(Fingerprint, Sha256InLowercaseHex) {
    EXPECT_EQ(fingerprint_bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Consent, VersionTrimmedAndMismatchNamed) {
    const auto consent = voice_consent();
    EXPECT_EQ(consent.dump(), std::string(R"({"version":"2026-11-23","text":")") + std::string(kConsentText) + "\"}");
    for (const char* ok : {"2026-11-23", "  2026-11-23\t", "\xE3\x80\x80" "2026-11-23\n"}) EXPECT_TRUE(check_consent(ok)) << ok;
    const std::pair<const char*, const char*> refused[] = {
        {"2025-01-01", "授权声明版本不匹配：提交的是 2025-01-01，当前需要 2026-11-23。请重新勾选最新声明。"},
        {" 2026-11-2 ", "授权声明版本不匹配：提交的是  2026-11-2 ，当前需要 2026-11-23。请重新勾选最新声明。"},
        {"", "授权声明版本不匹配：提交的是 ，当前需要 2026-11-23。请重新勾选最新声明。"},
    };
    for (const auto& [version, message] : refused) {
        auto result = check_consent(version);
        ASSERT_FALSE(result) << version;
        EXPECT_EQ(result.error(), message);
    }
}

}  // namespace
}  // namespace desktop::voice
