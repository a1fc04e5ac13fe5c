#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "clone_guard.h"
#include "domain/clone_store.h"
#include "fake_chooser.h"
#include "voice_clone.h"
#include "voice_fixtures.h"
#include "voice_sample.h"

namespace desktop::voice {
namespace {

using namespace desktop::voice::testing;
using tavq_lib::domain::CloneRecord;
using tavq_lib::domain::CloneStatus;
using tavq_lib::domain::CloneStore;

// The clone command's local part: everything before MiniMax is contacted. A manager that
// is asked for fails the test's expectations through `manager_calls`.
class CloneLocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = make_temp_folder("voice-clone");
        env_.folder = root_ / "app";
        env_.manager = [this](KeyPurpose purpose) -> tl::expected<VoiceManager, std::string> {
            ++manager_calls_;
            EXPECT_EQ(purpose, KeyPurpose::clone);
            return tl::unexpected(std::string("请先保存 MiniMax 按量付费 API Key"));
        };
        sample_ = write_wav(root_ / "晨读.wav", {.frames = 12000});
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_, sample_;
    VoiceEnvironment env_;
    int manager_calls_ = 0;
};

TEST_F(CloneLocalTest, RefusedConsentNeverOpensTheDialog) {
    FakeChooser chooser(sample_);
    auto result = voice_clone("2020-01-01", env_, chooser);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "授权声明版本不匹配：提交的是 2020-01-01，当前需要 2026-11-23。请重新勾选最新声明。");
    EXPECT_EQ(chooser.calls, 0);
}

TEST_F(CloneLocalTest, CancelledChoiceIsNullAndLeavesNothing) {
    FakeChooser chooser;
    auto result = voice_clone(" 2026-11-23 ", env_, chooser);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result->is_null());
    EXPECT_FALSE(fs::exists(env_.folder));
    EXPECT_EQ(manager_calls_, 0);
}

TEST_F(CloneLocalTest, BadSampleOrMissingKeyWritesNoRecord) {
    FakeChooser short_one(write_wav(root_ / "short.wav", {.frames = 9900}));
    EXPECT_EQ(voice_clone("2026-11-23", env_, short_one).error(), "录音时长须为 10 秒至 5 分钟");
    FakeChooser good(sample_);
    EXPECT_EQ(voice_clone("2026-11-23", env_, good).error(), "请先保存 MiniMax 按量付费 API Key");
    EXPECT_EQ(manager_calls_, 1);
    EXPECT_FALSE(fs::exists(env_.folder / "clones.json"));
    EXPECT_TRUE(fs::exists(env_.folder / "voice-clone.lock"));
}

TEST_F(CloneLocalTest, ActiveRecordOfTheSameSampleAnswersWithoutMiniMax) {
    auto record = CloneRecord::pending("corvantine-0123456789abcdef0123456789abcdef", "2026-11-23", 7,
                                       fingerprint_bytes(slurp(sample_)), tavq_lib::domain::CloneMode::stability);
    record.status = CloneStatus::active;
    record.name = "早先的名字";
    ASSERT_TRUE(CloneStore(env_.folder).save({record}));
    const auto before = slurp(env_.folder / "clones.json");
    FakeChooser chooser(sample_);
    auto result = voice_clone("2026-11-23", env_, chooser);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(), R"({"id":"minimax:corvantine-0123456789abcdef0123456789abcdef","name":"早先的名字"})");
    EXPECT_EQ(manager_calls_, 0);
    EXPECT_EQ(slurp(env_.folder / "clones.json"), before);
}

TEST_F(CloneLocalTest, CorruptedRecordsAreReportedAndKept) {
    put(env_.folder / "clones.json", "[{\"voiceId\": \"x\", \"status\": \"archived\"}]");
    FakeChooser chooser(sample_);
    auto result = voice_clone("2026-11-23", env_, chooser);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("克隆记录损坏：", 0), 0u) << result.error();
    EXPECT_EQ(slurp(env_.folder / "clones.json"), "[{\"voiceId\": \"x\", \"status\": \"archived\"}]");
    EXPECT_EQ(manager_calls_, 0);
}

TEST_F(CloneLocalTest, SecondCloneInTheSameProcessIsRefusedWhileTheFirstChooses) {
    FakeChooser first;  // cancels once released
    first.hold();
    auto entered = first.entered();
    tl::expected<nlohmann::ordered_json, std::string> first_result;
    std::thread window([&] { first_result = voice_clone("2026-11-23", env_, first); });
    entered.wait();

    FakeChooser second(sample_);
    auto refused = voice_clone("2026-11-23", env_, second);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "另一个窗口正在克隆录音，请稍后重试");
    EXPECT_EQ(second.calls, 0);

    first.release();
    window.join();
    ASSERT_TRUE(first_result);
    EXPECT_TRUE(first_result->is_null());
    // the permit is back once the first command ended
    FakeChooser third;
    EXPECT_TRUE(voice_clone("2026-11-23", env_, third));
}

TEST_F(CloneLocalTest, SecondProgramInstanceIsRefusedByTheLockFile) {
    int locked[2], done[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // the other instance: holds the lock until the parent closes `done`
        ::close(locked[0]);
        ::close(done[1]);
        auto lock = CloneLock::try_take(env_.folder);
        const char ok = lock ? '1' : '0';
        if (::write(locked[1], &ok, 1) != 1) ::_exit(3);
        char byte;
        while (::read(done[0], &byte, 1) > 0) {
        }
        ::_exit(lock ? 0 : 2);
    }
    ::close(locked[1]);
    ::close(done[0]);
    char ok = 0;
    ASSERT_EQ(::read(locked[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');

    FakeChooser chooser(sample_);
    auto refused = voice_clone("2026-11-23", env_, chooser);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "另一个窗口正在克隆录音，请稍后重试");
    EXPECT_EQ(manager_calls_, 0);

    ::close(done[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(locked[0]);
    // released with the other process: this one may lock now
    EXPECT_TRUE(CloneLock::try_take(env_.folder));
}

TEST(CloneVoiceId, HexOf128RandomBits) {
    const std::regex shape("corvantine-[0-9a-f]{32}");
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto id = new_clone_voice_id();
        EXPECT_TRUE(std::regex_match(id, shape)) << id;
        EXPECT_TRUE(Voice::create(id, ""));
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace desktop::voice
