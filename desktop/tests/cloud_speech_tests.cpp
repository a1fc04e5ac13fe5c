// The cloud speech callbacks as the native library calls them, against the loopback
// Model Studio fake: languages, the key state, recognition events through the C callback
// (and none after close), translation into the library's buffers, and saving the
// recognition key.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "cloud_speech.h"
#include "support/dashscope_fake.h"
#include "support/memory_key_store.h"
#include "voice.h"

namespace desktop::cloud_speech {
namespace {

using namespace std::chrono_literals;
namespace testing_support = tavq_lib::testing;
using json = nlohmann::json;

constexpr const char* kAccount = "TAVQ/stt/fun-asr/api_key";
constexpr const char* kKey = "sk-test-dashscope";

// What the library would receive: the events of one task, in order.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::int32_t, std::string>> events;

    static void on_event(void* context, std::int32_t kind, const char* text) {
        auto* self = static_cast<Received*>(context);
        std::lock_guard lock(self->mutex);
        self->events.emplace_back(kind, text != nullptr ? text : "<null>");
        self->changed.notify_all();
    }
    bool wait_for_kind(std::int32_t kind, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] {
            for (const auto& [k, t] : events)
                if (k == kind) return true;
            return false;
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return events.size();
    }
};

struct CloudSpeechTest : ::testing::Test {
    static inline std::unique_ptr<testing_support::TestPki> pki;
    static void SetUpTestSuite() {
        std::signal(SIGPIPE, SIG_IGN);
        pki = std::make_unique<testing_support::TestPki>(testing_support::dashscope_hosts());
    }
    static void TearDownTestSuite() { pki.reset(); }

    boost::asio::thread_pool workers{2};
    boost::asio::thread_pool blocking{2};
    testing_support::MemoryKeyStore store;
    std::string config_text = "{}";
    std::mutex config_mutex;
    std::unique_ptr<testing_support::DashScopeFake> fake;
    std::unique_ptr<testing_support::WsTestServer> server;
    std::unique_ptr<testing_support::ScopedEnv> env;
    std::shared_ptr<CloudSpeech> cloud;

    void SetUp() override {
        DashScopeBehaviour behaviour;
        behaviour.translations = {{"我爱枢澜", "I love 枢澜"}};
        fake = std::make_unique<testing_support::DashScopeFake>(behaviour);
        server = std::make_unique<testing_support::WsTestServer>(*pki, fake->script());
        std::string hosts;
        for (const auto& host : testing_support::dashscope_hosts())
            hosts += (hosts.empty() ? "" : ",") + server->rule(host);
        env = std::make_unique<testing_support::ScopedEnv>(
            std::initializer_list<std::pair<const char*, std::optional<std::string>>>{
                {"CORVANTINE_TEST_HOSTS", hosts}, {"CORVANTINE_TEST_CA_FILE", pki->ca_file().string()}});
        CloudSpeechOptions options;
        options.store = &store;
        options.translation_request = 3s;
        options.config = [this]() -> tl::expected<AppConfig, std::string> {
            std::lock_guard lock(config_mutex);
            return AppConfig::from_json(config_text);
        };
        cloud = std::make_shared<CloudSpeech>(workers.get_executor(), blocking, options);
        install(cloud);
    }
    void TearDown() override {
        install(nullptr);
        workers.stop();
        blocking.stop();
        workers.join();
        blocking.join();
        cloud.reset();
        env.reset();
        server.reset();
    }

    void use_config(std::string text) {
        std::lock_guard lock(config_mutex);
        config_text = std::move(text);
    }
    void refresh() {
        std::promise<void> done;
        cloud->refresh_key_presence([&done] { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    }

    using DashScopeBehaviour = testing_support::DashScopeBehaviour;
};

TEST_F(CloudSpeechTest, TheCallbacksAreCompleteAndTheLanguagesIncludeChinese) {
    const CorvantineCloudSpeech* value = callbacks();
    EXPECT_EQ(value->size, sizeof(CorvantineCloudSpeech));
    EXPECT_NE(value->languages, nullptr);
    EXPECT_NE(value->key_state, nullptr);
    EXPECT_NE(value->recognition_open, nullptr);
    EXPECT_NE(value->recognition_audio, nullptr);
    EXPECT_NE(value->recognition_finish, nullptr);
    EXPECT_NE(value->recognition_close, nullptr);
    EXPECT_NE(value->translate, nullptr);
    auto listed = json::parse(value->languages());
    for (const char* member : {"recognition", "translation"}) {
        ASSERT_TRUE(listed[member].is_array());
        EXPECT_NE(std::find(listed[member].begin(), listed[member].end(), "zh"), listed[member].end());
        EXPECT_NE(std::find(listed[member].begin(), listed[member].end(), "en"), listed[member].end());
    }
    EXPECT_EQ(value->languages(), value->languages()) << "one text for the life of the process";
}

TEST_F(CloudSpeechTest, TheKeyStateFollowsTheKeyringAndTheFile) {
    EXPECT_EQ(key_state(), 0);
    Received received;
    EXPECT_EQ(recognition_open("zh", &Received::on_event, &received), nullptr) << "no key: no task";

    store.items[kAccount] = kKey;
    refresh();
    EXPECT_EQ(key_state(), 1);
    store.items.erase(kAccount);
    refresh();
    EXPECT_EQ(key_state(), 0);
}

TEST_F(CloudSpeechTest, SavingTheRecognitionKeyStoresItUnderItsAccount) {
    ASSERT_TRUE(voice::voice_save_key("  sk-saved  ", tavq_lib::credential::Purpose::recognition, &store));
    EXPECT_EQ(store.items[kAccount], "sk-saved");
    EXPECT_EQ(store.items.count("TAVQ/tts/minimax/api_key"), 0u);
    auto refused = voice::voice_save_key("sk saved", tavq_lib::credential::Purpose::recognition, &store);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "请输入有效的 MiniMax API Key");
}

TEST_F(CloudSpeechTest, RecognitionEventsReachTheLibrary) {
    store.items[kAccount] = kKey;
    refresh();
    Received received;
    EXPECT_EQ(recognition_open("ca", &Received::on_event, &received), nullptr) << "a language the cloud lacks";
    void* task = recognition_open("zh-Hans", &Received::on_event, &received);
    ASSERT_NE(task, nullptr);
    std::vector<std::int16_t> audio(32000, 100);
    for (std::size_t at = 0; at < audio.size(); at += 1600) recognition_audio(task, audio.data() + at, 1600);
    recognition_finish(task);
    ASSERT_TRUE(received.wait_for_kind(CORVANTINE_RECOGNITION_DONE));
    recognition_close(task);
    std::vector<std::pair<std::int32_t, std::string>> sentences;
    for (const auto& event : received.events)
        if (event.first == CORVANTINE_RECOGNITION_SENTENCE) sentences.push_back(event);
    EXPECT_EQ(sentences.size(), 2u);
    EXPECT_EQ(received.events.back(), (std::pair<std::int32_t, std::string>{CORVANTINE_RECOGNITION_DONE, "<null>"}));
    EXPECT_EQ(json::parse(fake->record().run_tasks.at(0))["payload"]["parameters"]["language_hints"],
              json::array({"zh"}));
}

TEST_F(CloudSpeechTest, ConfigKeysAndBadKeysReachTheLibraryAsEvents) {
    use_config(R"({"credentials":{"qwen-mt-plus":{"apiKey":"sk-wrong"}}})");
    Received received;
    void* task = recognition_open("en", &Received::on_event, &received);
    ASSERT_NE(task, nullptr) << "the file's key counts";
    ASSERT_TRUE(received.wait_for_kind(CORVANTINE_RECOGNITION_UNAUTHORIZED));
    recognition_close(task);
    ASSERT_EQ(received.events.size(), 1u);
    EXPECT_EQ(received.events[0].second, "百炼 API Key 无效或无权使用，请在设置中检查。");
}

TEST_F(CloudSpeechTest, NoEventArrivesAfterClose) {
    store.items[kAccount] = kKey;
    refresh();
    Received received;
    void* task = recognition_open("zh", &Received::on_event, &received);
    ASSERT_NE(task, nullptr);
    std::vector<std::int16_t> audio(8000, 100);  // one sentence's worth
    recognition_audio(task, audio.data(), static_cast<std::int64_t>(audio.size()));
    ASSERT_TRUE(received.wait_for_kind(CORVANTINE_RECOGNITION_SENTENCE));
    recognition_finish(task);  // the fake answers with the second sentence and task-finished
    recognition_close(task);
    auto seen = received.count();
    std::unique_lock lock(received.mutex);
    EXPECT_FALSE(received.changed.wait_for(lock, 1s, [&] { return received.events.size() > seen; }))
        << "an event arrived after recognition_close returned";
}

TEST_F(CloudSpeechTest, TranslationFillsTheLibrarysBuffers) {
    store.items[kAccount] = kKey;
    char output[256] = {};
    char error[256] = {};
    const char* terms = R"([{"source":"枢澜","target":"Corvantine"}])";
    ASSERT_EQ(translate("我爱枢澜", "zh", "en", terms, output, sizeof output, error, sizeof error), 0) << error;
    EXPECT_STREQ(output, "I love Corvantine");
    auto body = json::parse(fake->record().mt_bodies.at(0));
    EXPECT_EQ(body["translation_options"]["source_lang"], "Chinese");
    EXPECT_EQ(body["translation_options"]["target_lang"], "English");
    EXPECT_EQ(body["model"], "qwen-mt-plus");

    struct Case {
        const char* name;
        const char* text;
        const char* source;
        const char* terms;
        std::int64_t capacity;
        const char* expected;
    };
    const Case cases[] = {
        {"buffer too small", "我爱枢澜", "zh", "[]", 4, "译文过长。"},
        {"bad glossary", "我爱枢澜", "zh", "{\"source\":1}", 256, "术语库格式无效。"},
        {"language not served", "我爱枢澜", "ca", "[]", 256, "云端翻译不支持所选的语言。"},
        {"text not UTF-8", "\xff\xfe", "zh", "[]", 256, "要翻译的文本不是有效的 UTF-8 文本。"},
    };
    for (const auto& c : cases) {
        char out[256] = {};
        char err[256] = {};
        EXPECT_NE(translate(c.text, c.source, "en", c.terms, out, c.capacity, err, sizeof err), 0) << c.name;
        EXPECT_STREQ(err, c.expected) << c.name;
    }

    // A refused key is told apart, so that the library stops listening.
    store.items[kAccount] = "sk-refused";
    char refused[256] = {};
    EXPECT_EQ(translate("你好", "zh", "en", nullptr, output, sizeof output, refused, sizeof refused),
              CORVANTINE_TRANSLATION_UNAUTHORIZED);
    EXPECT_STREQ(refused, "百炼 API Key 无效或无权使用，请在设置中检查。");

    store.items.erase(kAccount);
    char err[256] = {};
    EXPECT_EQ(translate("你好", "zh", "en", nullptr, output, sizeof output, err, sizeof err),
              CORVANTINE_TRANSLATION_FAILED);
    EXPECT_STREQ(err, "此语言对需要云端引擎：请先在设置中保存阿里云百炼 API Key。");
}

}  // namespace
}  // namespace desktop::cloud_speech
