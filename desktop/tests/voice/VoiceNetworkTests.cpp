// The voice commands against a loopback HTTPS stand-in for MiniMax (TLS with a CA made at
// test time, reached through the network test seams): refresh, the hosts in turn, the
// result envelope, and the clone from upload to record.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <csignal>
#include <mutex>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "domain/clone_store.h"
#include "fake_chooser.h"
#include "loopback_http_server.h"
#include "test_pki.h"
#include "voice_catalog.h"
#include "voice_clone.h"
#include "voice_fixtures.h"
#include "voice_sample.h"

namespace desktop::voice {
namespace {

using namespace desktop::voice::testing;
using tavq_lib::domain::CloneStatus;
using tavq_lib::domain::CloneStore;
using tavq_lib::testing::CannedResponse;
using tavq_lib::testing::LoopbackHttpServer;
using tavq_lib::testing::RecordedRequest;
using tavq_lib::testing::TlsIdentity;
using tavq_lib::tts::voices::Clock;

constexpr const char* kKey = "sk-test-0123456789";
constexpr const char* kOk = R"("base_resp":{"status_code":0,"status_msg":"success"})";

CannedResponse json_answer(const std::string& body, int status = 200) {
    return {status, status == 200 ? "OK" : "Error", {{"Content-Type", "application/json"}}, body};
}

// A loopback port with nothing listening: connections to it are refused.
std::uint16_t refused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// What the stand-in answers, switchable while it runs.
struct Script {
    std::mutex mutex;
    std::function<CannedResponse(const RecordedRequest&)> answer;
    CannedResponse operator()(const RecordedRequest& request) {
        std::lock_guard lock(mutex);
        return answer(request);
    }
    void set(std::function<CannedResponse(const RecordedRequest&)> next) {
        std::lock_guard lock(mutex);
        answer = std::move(next);
    }
};

class VoiceNetworkTest : public ::testing::Test {
protected:
    static constexpr const char* kHostA = "api-bj.minimaxi.com";
    static constexpr const char* kHostB = "api.minimaxi.com";

    // The stand-in's TLS goodbye on a connection the client already dropped (after a time
    // limit) must not end the test process.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        root_ = make_temp_folder("voice-net");
        ::setenv("CORVANTINE_TEST_CA_FILE", pki_.ca_file().c_str(), 1);
        for (auto* script : {&a_, &b_})
            script->set([](const RecordedRequest&) { return json_answer("{}", 500); });
        server_a_ = std::make_unique<LoopbackHttpServer>(std::ref(a_), identity());
        server_b_ = std::make_unique<LoopbackHttpServer>(std::ref(b_), identity());
        route(server_a_->port(), server_b_->port());
        env_.folder = root_ / "app";
        env_.manager = [this](KeyPurpose purpose) -> tl::expected<VoiceManager, std::string> {
            purposes_.push_back(purpose);
            return VoiceManager::with_hosts(kKey, hosts_);
        };
        sample_ = write_wav(root_ / "晨读.wav", {.frames = 12000, .seed = 3});
    }
    void TearDown() override {
        server_a_.reset();
        server_b_.reset();
        ::unsetenv("CORVANTINE_TEST_CA_FILE");
        ::unsetenv("CORVANTINE_TEST_HOSTS");
        fs::remove_all(root_);
    }

    void route(std::uint16_t port_a, std::uint16_t port_b) {
        const std::string hosts = std::string(kHostA) + "=127.0.0.1:" + std::to_string(port_a) + "," + kHostB +
                                  "=127.0.0.1:" + std::to_string(port_b);
        ::setenv("CORVANTINE_TEST_HOSTS", hosts.c_str(), 1);
    }

    void answer_clone_calls(bool sensitive = false) {
        b_.set([sensitive](const RecordedRequest& request) {
            if (request.path() == "/v1/files/upload")
                return json_answer(std::string(R"({"file":{"file_id":73310001,"bytes":1},)") + kOk + "}");
            if (request.path() == "/v1/voice_clone")
                return json_answer(std::string(R"({"input_sensitive":)") + (sensitive ? "true" : "false") +
                                   R"(,"demo_audio":"https://cdn.example.invalid/demo.mp3",)" + kOk + "}");
            return json_answer("{}", 404);
        });
    }

    std::vector<RecordedRequest> requests_b() const { return server_b_->requests(); }
    TlsIdentity identity() const { return {pki_.cert_pem(), pki_.key_pem()}; }

    fs::path root_, sample_;
    tavq_lib::testing::TestPki pki_{{kHostA, kHostB}};
    Script a_, b_;
    std::unique_ptr<LoopbackHttpServer> server_a_, server_b_;
    std::vector<std::string> hosts_ = {kHostB};
    std::vector<KeyPurpose> purposes_;
    VoiceEnvironment env_;
};

const char* kVoiceList = R"({
  "system_voice": [
    {"voice_id": "male-qn-qingse", "voice_name": "改了名的青年", "description": []},
    {"voice_id": "Wise_Woman", "description": ["沉稳的女声"]},
    {"voice_id": "bad id!", "voice_name": "无效"}
  ],
  "voice_cloning": [{"voice_id": "corvantine-0a", "description": "我的克隆", "create_time": 1732300000000}],
  "voice_generation": [],
  "voices": [{"voice_id": "Wise_Woman", "voice_name": "智慧女声"}],
  "base_resp": {"status_code": 0, "status_msg": "success"}
})";

TEST_F(VoiceNetworkTest, RefreshWritesTheCatalogueAndBuiltinsWinOverARenamedEntry) {
    b_.set([](const RecordedRequest&) { return json_answer(kVoiceList); });
    auto result = voice_refresh(env_);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->dump(),
              R"([{"id":"minimax:Wise_Woman","name":"智慧女声"},{"id":"minimax:corvantine-0a","name":"我的克隆"},)"
              R"({"id":"minimax:female-chengshu","name":"成熟女声"},{"id":"minimax:male-qn-qingse","name":"青涩青年"},)"
              R"({"id":"minimax:presenter_female","name":"女主持人"},{"id":"minimax:presenter_male","name":"男主持人"}])");
    EXPECT_EQ(slurp(env_.folder / "voice-catalog.json"),
              R"([{"id":"minimax:male-qn-qingse","name":"改了名的青年"},{"id":"minimax:Wise_Woman","name":"沉稳的女声"},)"
              R"({"id":"minimax:corvantine-0a","name":"我的克隆"},{"id":"minimax:Wise_Woman","name":"智慧女声"}])");
    EXPECT_EQ(purposes_, std::vector<KeyPurpose>{KeyPurpose::speech});

    const auto seen = requests_b();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path(), "/v1/get_voice");
    EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(nlohmann::json::parse(seen[0].body), nlohmann::json({{"voice_type", "all"}}));
    // no leftovers of the replacement beside the file
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(env_.folder)) ++entries;
    EXPECT_EQ(entries, 1);

    // The file's mode follows the user's umask, as any file of theirs.
    for (const mode_t mask : {mode_t{077}, mode_t{022}}) {
        const mode_t old = ::umask(mask);
        auto again = voice_refresh(env_);
        ::umask(old);
        ASSERT_TRUE(again) << again.error();
        struct stat info {};
        ASSERT_EQ(::stat((env_.folder / "voice-catalog.json").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}

TEST_F(VoiceNetworkTest, RefreshThatTimesOutLeavesTheOldCatalogue) {
    put(env_.folder / "voice-catalog.json", R"([{"id":"minimax:Boyan","name":"博言"}])");
    b_.set([](const RecordedRequest&) { return CannedResponse{.hang = true}; });
    env_.refresh_limit = std::chrono::milliseconds(300);
    auto result = voice_refresh(env_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "刷新 MiniMax 音色超时");
    EXPECT_EQ(slurp(env_.folder / "voice-catalog.json"), R"([{"id":"minimax:Boyan","name":"博言"}])");
}

TEST_F(VoiceNetworkTest, HostsAreTriedInTurnAndTheEnvelopeEndsTheCall) {
    struct Case {
        const char* name;
        bool a_refuses;
        CannedResponse a_answer;
        std::string expected_error;  // empty: the list from the second host
        int requests_at_b;
    };
    const Case cases[] = {
        {"first host refuses, second answers", true, {}, "", 1},
        {"first host answers 503 with a good envelope", false,
         json_answer(std::string("{") + kOk + "}", 503), "", 1},
        {"first host answers without base_resp", false, json_answer("<html>bad gateway</html>", 502),
         "MiniMax 响应缺少状态码", 0},
        {"first host answers 200 without a status code", false, json_answer(R"({"voices":[]})"),
         "MiniMax 响应缺少状态码", 0},
        {"first host reports an error code", false,
         json_answer(R"({"base_resp":{"status_code":1004,"status_msg":"invalid api key"}})", 401),
         "MiniMax 错误 1004：鉴权失败：Key 无效，或域名与账号区域不匹配（国内 Key 不能打海外域名）", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_b_ = std::make_unique<LoopbackHttpServer>(std::ref(b_), identity());
        b_.set([](const RecordedRequest&) { return json_answer(kVoiceList); });
        a_.set([&c](const RecordedRequest&) { return c.a_answer; });
        route(c.a_refuses ? refused_port() : server_a_->port(), server_b_->port());
        auto manager = VoiceManager::with_hosts(kKey, {kHostA, kHostB});
        auto listed = manager.list_voices(Clock::now() + std::chrono::seconds(20));
        if (c.expected_error.empty()) {
            ASSERT_TRUE(listed) << listed.error().message;
            EXPECT_EQ(listed->size(), 5u);
        } else {
            ASSERT_FALSE(listed);
            EXPECT_EQ(listed.error().message, c.expected_error);
        }
        EXPECT_EQ(static_cast<int>(server_b_->requests().size()), c.requests_at_b);
    }
}

TEST_F(VoiceNetworkTest, EveryHostFailingReportsTheLast) {
    a_.set([](const RecordedRequest&) { return json_answer(std::string("{") + kOk + "}", 503); });
    b_.set([](const RecordedRequest&) {
        return json_answer(std::string(R"({"detail":")") + std::string(200, 'x') + "\"," + kOk + "}", 500);
    });
    auto listed = VoiceManager::with_hosts(kKey, {kHostA, kHostB}).list_voices(Clock::now() + std::chrono::seconds(20));
    ASSERT_FALSE(listed);
    const std::string body = std::string(R"({"detail":")") + std::string(200, 'x');
    // The status only: the service's body is never shown.
    EXPECT_EQ(listed.error().message, std::string(kHostB) + " 返回 HTTP 500");

    route(refused_port(), refused_port());
    listed = VoiceManager::with_hosts(kKey, {kHostA, kHostB}).list_voices(Clock::now() + std::chrono::seconds(20));
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, std::string(kHostB) + " 连接失败") << "libcurl's text is not shown";
    EXPECT_EQ(listed.error().message.find(kKey), std::string::npos);
}

TEST_F(VoiceNetworkTest, CloneFromUploadToActiveRecordThenTheSameSampleWithoutNetwork) {
    answer_clone_calls();
    FakeChooser chooser(sample_);
    auto result = voice_clone("2026-11-23", env_, chooser);
    ASSERT_TRUE(result) << result.error();
    const std::string id = (*result)["id"].get<std::string>();
    ASSERT_EQ(id.rfind("minimax:corvantine-", 0), 0u);
    EXPECT_EQ((*result)["name"], "晨读");
    EXPECT_EQ(purposes_, std::vector<KeyPurpose>{KeyPurpose::clone});

    const auto bytes = slurp(sample_);
    const auto seen = requests_b();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path(), "/v1/files/upload");
    EXPECT_EQ(seen[0].header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_NE(seen[0].header("Content-Type").value_or("").find("multipart/form-data; boundary="), std::string::npos);
    EXPECT_NE(seen[0].body.find("Content-Disposition: form-data; name=\"purpose\"\r\n\r\nvoice_clone\r\n"),
              std::string::npos);
    const std::string file_head =
        "Content-Disposition: form-data; name=\"file\"; filename=\"sample.wav\"\r\nContent-Type: audio/wav\r\n\r\n";
    const auto at = seen[0].body.find(file_head);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(seen[0].body.substr(at + file_head.size(), bytes.size()), bytes);
    EXPECT_EQ(seen[0].body.substr(at + file_head.size() + bytes.size(), 4), "\r\n--");

    EXPECT_EQ(seen[1].path(), "/v1/voice_clone");
    EXPECT_EQ(seen[1].body, nlohmann::ordered_json({{"file_id", 73310001},
                                                    {"voice_id", id.substr(8)},
                                                    {"need_noise_reduction", false},
                                                    {"need_volume_normalization", false},
                                                    {"text", "Xin chào các bạn, đây là bản thử giọng nói."},
                                                    {"model", "speech-2.6-hd"}})
                                .dump());

    auto records = CloneStore(env_.folder).try_load();
    ASSERT_TRUE(records);
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0].voice_id, id.substr(8));
    EXPECT_EQ((*records)[0].status, CloneStatus::active);
    EXPECT_EQ((*records)[0].name, "晨读");
    EXPECT_EQ((*records)[0].sample_sha256, fingerprint_bytes(bytes));
    EXPECT_EQ((*records)[0].failure_reason, std::nullopt);

    // the clone joins the catalogue
    auto catalog = voice_catalog(env_);
    ASSERT_TRUE(catalog);
    EXPECT_NE(catalog->dump().find(R"({"id":")" + id + R"(","name":"晨读"})"), std::string::npos);

    // the same recording again, under another file name: the same voice, no request
    const auto copy = root_ / "again.wav";
    fs::copy_file(sample_, copy);
    FakeChooser again(copy);
    auto second = voice_clone("2026-11-23", env_, again);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, *result);
    EXPECT_EQ(requests_b().size(), 2u);
}

TEST_F(VoiceNetworkTest, SensitiveSampleEndsAsFailedRecord) {
    answer_clone_calls(/*sensitive=*/true);
    FakeChooser chooser(sample_);
    auto result = voice_clone("2026-11-23", env_, chooser);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "MiniMax 未通过录音审核");
    auto records = CloneStore(env_.folder).try_load().value();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, CloneStatus::failed);
    EXPECT_EQ(records[0].failure_reason, "MiniMax 未通过录音审核");
}

TEST_F(VoiceNetworkTest, TimeOutLeavesAFailedRecordWhoseIdTheNextAttemptReuses) {
    b_.set([](const RecordedRequest& request) {
        if (request.path() == "/v1/files/upload")
            return json_answer(std::string(R"({"file":{"file_id":5},)") + kOk + "}");
        return CannedResponse{.hang = true};
    });
    env_.clone_limit = std::chrono::milliseconds(400);
    FakeChooser chooser(sample_);
    auto result = voice_clone("2026-11-23", env_, chooser);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "MiniMax 克隆响应超时，请刷新音色库确认结果");
    auto records = CloneStore(env_.folder).try_load().value();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, CloneStatus::failed);
    EXPECT_EQ(records[0].failure_reason, "MiniMax 克隆响应超时，请刷新音色库确认结果");
    const std::string first_id = records[0].voice_id;

    answer_clone_calls();
    env_.clone_limit = std::chrono::seconds(20);
    auto retried = voice_clone("2026-11-23", env_, chooser);
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ((*retried)["id"], "minimax:" + first_id);
    records = CloneStore(env_.folder).try_load().value();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, CloneStatus::active);
    EXPECT_EQ(records[0].failure_reason, std::nullopt);
    const auto seen = requests_b();
    EXPECT_EQ(nlohmann::json::parse(seen.back().body)["voice_id"], first_id);
}

TEST_F(VoiceNetworkTest, CorruptedCloneRecordsSurviveARefresh) {
    put(env_.folder / "clones.json", "[{\"voiceId\": ");
    b_.set([](const RecordedRequest&) { return json_answer(kVoiceList); });
    auto result = voice_refresh(env_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("克隆记录损坏：", 0), 0u) << result.error();
    EXPECT_EQ(slurp(env_.folder / "clones.json"), "[{\"voiceId\": ");
}

}  // namespace
}  // namespace desktop::voice
