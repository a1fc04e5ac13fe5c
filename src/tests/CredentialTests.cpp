#include "credential/credential.h"

#include <gtest/gtest.h>

#include "support/memory_key_store.h"

namespace tavq_lib::credential {
namespace {

using testing::MemoryKeyStore;
constexpr const char* kSpeech = "TAVQ/tts/minimax/api_key";
constexpr const char* kClone = "TAVQ/tts/minimax-clone/api_key";

struct LookupCase {
    const char* name;
    std::map<std::string, std::string> store;
    std::set<std::string> failing;
    const char* file;  // credentials object of config.json
    Purpose purpose;
    const char* expected;  // the key, or the error text
    bool ok;
};

TEST(Credential, FourSourcesInOrder) {
    const LookupCase cases[] = {
        {"own store item first", {{kSpeech, " s-store "}, {kClone, "c-store"}}, {},
         R"({"minimax-speech": {"apiKey": "s-file"}})", Purpose::speech, " s-store ", true},
        {"own file key second, trimmed", {{kClone, "c-store"}}, {},
         R"({"minimax-speech": {"apiKey": "  s-file "}})", Purpose::speech, "s-file", true},
        {"other purpose's store item third", {{kClone, "c-store"}}, {},
         R"({"minimax-clone": {"apiKey": "c-file"}})", Purpose::speech, "c-store", true},
        {"other purpose's file key last", {}, {}, R"({"minimax-clone": {"apiKey": "c-file"}})",
         Purpose::speech, "c-file", true},
        {"blank store item counts as missing", {{kSpeech, "   "}}, {},
         R"({"minimax-speech": {"apiKey": "s-file"}})", Purpose::speech, "s-file", true},
        {"clone prefers its own", {{kSpeech, "s-store"}, {kClone, "c-store"}}, {}, "{}",
         Purpose::clone, "c-store", true},
        {"clone falls back to speech store", {{kSpeech, "s-store"}}, {}, "{}", Purpose::clone,
         "s-store", true},
        {"clone: its file before the other store", {{kSpeech, "s-store"}}, {},
         R"({"minimax-clone": {"apiKey": "c-file"}})", Purpose::clone, "c-file", true},
        {"a store failure does not stop the lookup", {}, {kSpeech},
         R"({"minimax-speech": {"apiKey": "s-file"}})", Purpose::speech, "s-file", true},
        {"no key: speech text", {}, {}, "{}", Purpose::speech, "请先保存 MiniMax 合成 API Key", false},
        {"no key: clone text", {}, {}, R"({"minimax-speech": {"apiKey": " "}})", Purpose::clone,
         "请先保存 MiniMax 按量付费 API Key", false},
        {"one store failure is reported", {}, {kSpeech}, "{}", Purpose::speech,
         "凭据库访问失败：locked TAVQ/tts/minimax/api_key", false},
        {"both failed: the later one", {}, {kSpeech, kClone}, "{}", Purpose::speech,
         "凭据库访问失败：locked TAVQ/tts/minimax-clone/api_key", false},
    };
    for (const auto& c : cases) {
        MemoryKeyStore store;
        store.items = c.store;
        store.failing = c.failing;
        auto config = config::AppConfig::from_json(std::string(R"({"credentials": )") + c.file + "}");
        ASSERT_TRUE(config) << c.name;
        auto key = credential(*config, c.purpose, store);
        if (c.ok) {
            EXPECT_EQ(key.value_or("<error: " + (key ? "" : key.error()) + ">"), c.expected) << c.name;
        } else {
            ASSERT_FALSE(key) << c.name;
            EXPECT_EQ(key.error(), c.expected) << c.name;
        }
    }
}

TEST(Credential, SaveKeyValidatesAndWritesOnlyThePurposeItem) {
    struct Case {
        std::string typed;
        bool ok;
    };
    const Case cases[] = {
        {"  sk-abc.DEF_123~!  ", true}, {"", false},          {"   ", false},
        {"sk abc", false},              {"sk\tabc", false},   {"ключ", false},
        {std::string(4096, 'k'), true}, {std::string(4097, 'k'), false},
        {"a\x7f", false},
    };
    for (const auto& c : cases) {
        MemoryKeyStore store;
        auto saved = save_key(c.typed, Purpose::clone, store);
        EXPECT_EQ(saved.has_value(), c.ok) << c.typed.substr(0, 20);
        if (c.ok) {
            EXPECT_EQ(store.items.at(kClone), std::string(util::trim(c.typed)));
            EXPECT_FALSE(store.items.count(kSpeech));
        } else {
            EXPECT_EQ(saved.error(), "请输入有效的 MiniMax API Key");
            EXPECT_TRUE(store.items.empty());
        }
    }
    MemoryKeyStore store;
    store.items[kClone] = "old";
    ASSERT_TRUE(save_key("new", Purpose::speech, store));
    EXPECT_EQ(store.items.at(kSpeech), "new");
    EXPECT_EQ(store.items.at(kClone), "old");
    store.failing.insert(kSpeech);
    auto refused = save_key("newer", Purpose::speech, store);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "凭据库访问失败：locked");
    EXPECT_EQ(store.items.at(kSpeech), "new");

    EXPECT_EQ(purpose_from_string("speech"), Purpose::speech);
    EXPECT_EQ(purpose_from_string("clone"), Purpose::clone);
    EXPECT_FALSE(purpose_from_string("Speech"));
    EXPECT_EQ(to_string(Purpose::clone), "clone");
}

}  // namespace
}  // namespace tavq_lib::credential
