// The pure rules of the cloud speech engines: Fun-ASR's events and commands, the
// language table, the Qwen-MT request and answer, the Model Studio settings and key.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/mt/qwen_mt_client.h"
#include "adapters/stt/fun_asr_events.h"
#include "adapters/stt/task_id.h"
#include "config/model_studio.h"
#include "credential/credential.h"
#include "domain/cloud_languages.h"
#include "support/memory_key_store.h"

namespace tavq_lib {
namespace {

using json = nlohmann::json;
namespace fa = stt::fun_asr;

TEST(FunAsrEvents, ParsesTheFourEventsAndIgnoresTheRest) {
    auto started = fa::parse_server_event(
        R"({"header":{"task_id":"t1","event":"task-started","attributes":{}},"payload":{}})");
    ASSERT_TRUE(std::holds_alternative<fa::TaskStarted>(started));
    EXPECT_EQ(std::get<fa::TaskStarted>(started).task_id, "t1");

    auto interim = fa::parse_server_event(
        R"({"header":{"task_id":"t1","event":"result-generated"},"payload":{"output":{"sentence":)"
        R"({"begin_time":170,"end_time":null,"text":"好，我知道","sentence_end":false}}}})");
    ASSERT_TRUE(std::holds_alternative<fa::Result>(interim));
    EXPECT_EQ(std::get<fa::Result>(interim).text, "好，我知道");
    EXPECT_FALSE(std::get<fa::Result>(interim).sentence_end);
    EXPECT_EQ(std::get<fa::Result>(interim).begin_time, 170);
    EXPECT_EQ(std::get<fa::Result>(interim).end_time, 0);

    auto final = fa::parse_server_event(
        R"({"header":{"event":"result-generated"},"payload":{"output":{"sentence":)"
        R"({"begin_time":0,"end_time":3120,"text":"好，我知道了。","sentence_end":true}}}})");
    ASSERT_TRUE(std::holds_alternative<fa::Result>(final));
    EXPECT_TRUE(std::get<fa::Result>(final).sentence_end);
    EXPECT_EQ(std::get<fa::Result>(final).end_time, 3120);

    auto failed = fa::parse_server_event(
        R"({"header":{"task_id":"t1","event":"task-failed","error_code":"CLIENT_ERROR",)"
        R"("error_message":"request timeout after 23 seconds."},"payload":{}})");
    ASSERT_TRUE(std::holds_alternative<fa::TaskFailed>(failed));
    EXPECT_EQ(std::get<fa::TaskFailed>(failed).code, "CLIENT_ERROR");
    EXPECT_EQ(std::get<fa::TaskFailed>(failed).message, "request timeout after 23 seconds.");

    EXPECT_TRUE(std::holds_alternative<fa::TaskFinished>(
        fa::parse_server_event(R"({"header":{"event":"task-finished"},"payload":{"output":{}}})")));

    for (const char* ignored : {"", "not json", "[1,2]", R"({"header":"x"})", R"({"header":{"event":"other"}})",
                                R"({"header":{"event":"result-generated"},"payload":{}})",
                                R"({"header":{"event":"result-generated"},"payload":{"output":{"sentence":)"
                                R"({"heartbeat":true,"text":""}}}})",
                                R"({"header":{"event":7}})"})
        EXPECT_TRUE(std::holds_alternative<fa::Ignored>(fa::parse_server_event(ignored))) << ignored;
}

TEST(FunAsrEvents, FieldsOfTheWrongTypeReadAsAbsent) {
    auto result = fa::parse_server_event(
        R"({"header":{"event":"result-generated","task_id":5},"payload":{"output":{"sentence":)"
        R"({"text":12,"sentence_end":"yes","begin_time":"1"}}}})");
    ASSERT_TRUE(std::holds_alternative<fa::Result>(result));
    EXPECT_EQ(std::get<fa::Result>(result).text, "");
    EXPECT_FALSE(std::get<fa::Result>(result).sentence_end);
    EXPECT_EQ(std::get<fa::Result>(result).task_id, "");
}

TEST(FunAsrEvents, CommandsHaveTheDocumentedShape) {
    auto id = fa::new_task_id();
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*id, *fa::new_task_id());

    auto run = json::parse(fa::run_task_message(*id, "zh"));
    EXPECT_EQ(run, json::parse(R"({"header":{"action":"run-task","task_id":")" + *id +
                               R"(","streaming":"duplex"},"payload":{"task_group":"audio","task":"asr",)"
                               R"("function":"recognition","model":"fun-asr-realtime","parameters":)"
                               R"({"format":"pcm","sample_rate":16000,"language_hints":["zh"]},"input":{}}})"));
    EXPECT_FALSE(json::parse(fa::run_task_message(*id, std::nullopt))["payload"]["parameters"].contains(
        "language_hints"));
    EXPECT_EQ(json::parse(fa::finish_task_message(*id)),
              json::parse(R"({"header":{"action":"finish-task","task_id":")" + *id +
                          R"(","streaming":"duplex"},"payload":{"input":{}}})"));
}

TEST(CloudLanguages, TagsMapToHintsAndNames) {
    struct Case {
        const char* tag;
        const char* hint;     // nullptr: not served
        const char* mt_name;
    };
    const Case cases[] = {
        {"zh", "zh", "Chinese"},          {"zh-Hans-CN", "zh", "Chinese"},
        {"zh-Hant", "zh", "Traditional Chinese"}, {"zh_TW", "zh", "Traditional Chinese"},
        {"EN-us", "en", "English"},       {"ja", "ja", "Japanese"},
        {"vi", "vi", "Vietnamese"},       {"es", "es", "Spanish"},
        {"ca", nullptr, nullptr},         {"", nullptr, nullptr},
        {"zhx", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto row = domain::cloud_language(c.tag);
        auto name = domain::qwen_mt_language(c.tag);
        if (c.hint == nullptr) {
            EXPECT_FALSE(row) << c.tag;
            EXPECT_FALSE(name) << c.tag;
            continue;
        }
        ASSERT_TRUE(row) << c.tag;
        EXPECT_EQ(row->asr_hint, c.hint) << c.tag;
        EXPECT_EQ(name.value_or(""), c.mt_name) << c.tag;
    }
    auto listed = json::parse(domain::cloud_languages_json());
    ASSERT_TRUE(listed["recognition"].is_array());
    EXPECT_EQ(listed["recognition"].front(), "zh");
    EXPECT_EQ(listed["recognition"], listed["translation"]);
    for (const auto& tag : listed["recognition"]) EXPECT_EQ(tag.get<std::string>().find('-'), std::string::npos);
}

TEST(QwenMt, RequestBodyHasOneUserMessageAndTheOptions) {
    mt::QwenMtRequest request{"你好 ZQ1234ABCDT0X", "Chinese", "English", {}, "qwen-mt-plus"};
    EXPECT_EQ(json::parse(mt::request_body(request)),
              json::parse(R"({"model":"qwen-mt-plus","messages":[{"role":"user","content":"你好 ZQ1234ABCDT0X"}],)"
                          R"("translation_options":{"source_lang":"Chinese","target_lang":"English"}})"));
    request.terms = {{"枢澜", "Corvantine"}};
    EXPECT_EQ(json::parse(mt::request_body(request))["translation_options"]["terms"],
              json::parse(R"([{"source":"枢澜","target":"Corvantine"}])"));
}

TEST(QwenMt, AnswersBecomeTheTranslationOrAUserMessage) {
    struct Case {
        long status;
        const char* body;
        bool ok;
        const char* expected;
    };
    const Case cases[] = {
        {200, R"({"choices":[{"message":{"role":"assistant","content":"Hello"}}]})", true, "Hello"},
        {401, R"({"error":{"message":"Incorrect API key provided."}})", false,
         "百炼 API Key 无效或无权使用，请在设置中检查。"},
        {403, "", false, "百炼 API Key 无效或无权使用，请在设置中检查。"},
        {400, R"({"error":{"message":"Range of input length should be [1, 6000]","code":"InvalidParameter"}})",
         false, "云端翻译失败：Range of input length should be [1, 6000]"},
        {429, R"({"code":"Throttling","message":"Requests rate limit exceeded"})", false,
         "云端翻译失败：Requests rate limit exceeded"},
        {502, "<html>bad gateway</html>", false, "云端翻译失败（HTTP 502）。"},
        {200, R"({"choices":[]})", false, "云端翻译返回了无法识别的结果。"},
        {200, R"({"choices":[{"message":{"content":null}}]})", false, "云端翻译返回了无法识别的结果。"},
        {200, "not json", false, "云端翻译返回了无法识别的结果。"},
    };
    for (const auto& c : cases) {
        auto out = mt::read_reply(c.status, c.body);
        if (c.ok) {
            EXPECT_EQ(out.value_or("<error>"), c.expected) << c.body;
        } else {
            ASSERT_FALSE(out) << c.body;
            EXPECT_EQ(out.error(), c.expected) << c.body;
        }
    }
}

TEST(ModelStudio, HostAndModelFromTheFile) {
    auto parse = [](const char* text) { return *config::AppConfig::from_json(text); };
    using config::ModelStudioEngine;
    EXPECT_EQ(*config::model_studio_host(parse("{}"), ModelStudioEngine::recognition), "dashscope.aliyuncs.com");
    auto intl = parse(R"({"credentials":{"fun-asr":{"host":" dashscope-intl.aliyuncs.com "}}})");
    EXPECT_EQ(*config::model_studio_host(intl, ModelStudioEngine::recognition), "dashscope-intl.aliyuncs.com");
    EXPECT_EQ(*config::model_studio_host(intl, ModelStudioEngine::translation), "dashscope-intl.aliyuncs.com");
    auto mt_own = parse(R"({"credentials":{"fun-asr":{"host":"dashscope-intl.aliyuncs.com"},)"
                        R"("qwen-mt-plus":{"host":"dashscope.aliyuncs.com"}}})");
    EXPECT_EQ(*config::model_studio_host(mt_own, ModelStudioEngine::translation), "dashscope.aliyuncs.com");
    auto other = parse(R"({"credentials":{"fun-asr":{"host":"evil.example.com"}}})");
    ASSERT_FALSE(config::model_studio_host(other, ModelStudioEngine::recognition));
    EXPECT_EQ(config::model_studio_host(other, ModelStudioEngine::recognition).error(),
              "百炼 host 只能是 dashscope.aliyuncs.com 或 dashscope-intl.aliyuncs.com");

    EXPECT_EQ(config::qwen_mt_model(parse("{}")), "qwen-mt-plus");
    EXPECT_EQ(config::qwen_mt_model(parse(R"({"mt":{"engine":"qwen-mt-flash"}})")), "qwen-mt-flash");
    EXPECT_EQ(config::qwen_mt_model(parse(R"({"mt":{"engine":"soniox"}})")), "qwen-mt-plus");
    EXPECT_EQ(config::qwen_mt_model(parse(R"({"mt":{"engine":"qwen-mt\"x"}})")), "qwen-mt-plus");
}

TEST(ModelStudio, KeyFromTheStoreFirstThenTheFile) {
    constexpr const char* kAccount = "TAVQ/stt/fun-asr/api_key";
    using config::ModelStudioEngine;
    struct Case {
        const char* name;
        std::map<std::string, std::string> store;
        bool store_fails;
        const char* credentials;
        ModelStudioEngine engine;
        const char* expected;
        bool ok;
        bool in_store;
    };
    const Case cases[] = {
        {"store first", {{kAccount, "sk-store"}}, false, R"({"fun-asr":{"apiKey":"sk-file"}})",
         ModelStudioEngine::recognition, "sk-store", true, true},
        {"fun-asr's own key", {}, false, R"({"fun-asr":{"apiKey":" sk-asr "},"qwen-mt-plus":{"apiKey":"sk-mt"}})",
         ModelStudioEngine::recognition, "sk-asr", true, false},
        {"fun-asr falls back to qwen-mt-plus", {}, false, R"({"qwen-mt-plus":{"apiKey":" sk-mt "}})",
         ModelStudioEngine::recognition, "sk-mt", true, false},
        {"translation prefers qwen-mt-plus", {}, false,
         R"({"fun-asr":{"apiKey":"sk-asr"},"qwen-mt-plus":{"apiKey":"sk-mt"}})", ModelStudioEngine::translation,
         "sk-mt", true, false},
        {"translation falls back to fun-asr", {}, false, R"({"fun-asr":{"apiKey":"sk-asr"}})",
         ModelStudioEngine::translation, "sk-asr", true, false},
        {"a blank store item counts as none", {{kAccount, "  "}}, false, R"({"fun-asr":{"apiKey":"sk-file"}})",
         ModelStudioEngine::recognition, "sk-file", true, false},
        {"no key anywhere", {}, false, "{}", ModelStudioEngine::recognition,
         "此语言对需要云端引擎：请先在设置中保存阿里云百炼 API Key。", false, false},
        {"a failing store with no file key", {}, true, "{}", ModelStudioEngine::translation,
         "凭据库访问失败：locked TAVQ/stt/fun-asr/api_key", false, false},
        {"a failing store does not stop the lookup", {}, true, R"({"fun-asr":{"apiKey":"sk-file"}})",
         ModelStudioEngine::recognition, "sk-file", true, false},
    };
    for (const auto& c : cases) {
        testing::MemoryKeyStore store;
        store.items = c.store;
        if (c.store_fails) store.failing.insert(kAccount);
        auto config = config::AppConfig::from_json(std::string(R"({"credentials":)") + c.credentials + "}");
        ASSERT_TRUE(config) << c.name;
        bool in_store = !c.in_store;
        auto key = credential::model_studio_key(*config, c.engine, store, &in_store);
        EXPECT_EQ(in_store, c.in_store) << c.name;
        if (c.ok) {
            EXPECT_EQ(key.value_or("<error>"), c.expected) << c.name;
        } else {
            ASSERT_FALSE(key) << c.name;
            EXPECT_EQ(key.error(), c.expected) << c.name;
        }
    }
    EXPECT_TRUE(credential::config_has_model_studio_key(
        *config::AppConfig::from_json(R"({"credentials":{"qwen-mt-plus":{"apiKey":"k"}}})")));
    EXPECT_FALSE(credential::config_has_model_studio_key(*config::AppConfig::from_json("{}")));
}

TEST(ModelStudio, RecognitionKeysAreSavedUnderTheirOwnAccount) {
    testing::MemoryKeyStore store;
    EXPECT_EQ(credential::purpose_from_string("recognition"), credential::Purpose::recognition);
    EXPECT_EQ(credential::to_string(credential::Purpose::recognition), "recognition");
    ASSERT_TRUE(credential::save_key("  sk-dash.scope  ", credential::Purpose::recognition, store));
    EXPECT_EQ(store.items, (std::map<std::string, std::string>{{"TAVQ/stt/fun-asr/api_key", "sk-dash.scope"}}));
    auto refused = credential::save_key("sk dash", credential::Purpose::recognition, store);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "请输入有效的 MiniMax API Key");
    auto config = config::AppConfig::from_json("{}");
    EXPECT_EQ(credential::credential(*config, credential::Purpose::recognition, store).value_or(""), "sk-dash.scope");
}

}  // namespace
}  // namespace tavq_lib
