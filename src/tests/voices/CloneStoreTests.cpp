#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "domain/clone_store.h"

namespace tavq_lib::domain {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class CloneStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/clone-store-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        folder_ = root_ / "nested" / "app";
    }
    void TearDown() override { fs::remove_all(root_); }

    static CloneRecord record(const std::string& id, const std::string& hash) {
        return CloneRecord::pending(id, "2026-11-23", 1732300000123, hash, CloneMode::stability);
    }

    fs::path root_, folder_;
};

TEST_F(CloneStoreTest, WritesFieldsInOrderWithTwoSpaceIndentation) {
    auto first = record("corvantine-aa", std::string(64, 'a'));
    first.name = "晨读";
    auto second = record("corvantine-bb", std::string(64, 'b'));
    second.status = CloneStatus::failed;
    second.mode = CloneMode::similarity;
    second.failure_reason = "MiniMax 错误 1008：账户余额不足";
    second.last_used_at = 5;
    ASSERT_TRUE(CloneStore(folder_).save({first, second}));

    const std::string expected = R"([
  {
    "voiceId": "corvantine-aa",
    "provider": "minimax",
    "source": "user-clone",
    "name": "晨读",
    "language": "zh",
    "status": "pending",
    "mode": "stability",
    "consentVersion": "2026-11-23",
    "consentedAt": 1732300000123,
    "sampleSha256": ")" + std::string(64, 'a') + R"(",
    "failureReason": null,
    "isPublic": false,
    "createdAt": 1732300000123,
    "lastUsedAt": null
  },
  {
    "voiceId": "corvantine-bb",
    "provider": "minimax",
    "source": "user-clone",
    "name": "我的声音",
    "language": "zh",
    "status": "failed",
    "mode": "similarity",
    "consentVersion": "2026-11-23",
    "consentedAt": 1732300000123,
    "sampleSha256": ")" + std::string(64, 'b') + R"(",
    "failureReason": "MiniMax 错误 1008：账户余额不足",
    "isPublic": false,
    "createdAt": 1732300000123,
    "lastUsedAt": 5
  }
])";
    EXPECT_EQ(slurp(folder_ / "clones.json"), expected);
    EXPECT_FALSE(fs::exists(folder_ / "clones.json.tmp"));

    auto loaded = CloneStore(folder_).try_load();
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, (std::vector<CloneRecord>{first, second}));
}

TEST_F(CloneStoreTest, UpsertReplacesInPlaceOrAppends) {
    const CloneStore store(folder_);
    auto a = record("corvantine-aa", "h1"), b = record("corvantine-bb", "h2");
    ASSERT_TRUE(store.upsert(a));
    ASSERT_TRUE(store.upsert(b));
    a.status = CloneStatus::active;
    ASSERT_TRUE(store.upsert(a));
    auto loaded = store.try_load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, (std::vector<CloneRecord>{a, b}));
}

TEST_F(CloneStoreTest, MissingFileIsEmptyAndUnreadableContentIsCorrupt) {
    EXPECT_TRUE(CloneStore(folder_).try_load().value().empty());
    fs::create_directories(folder_);
    auto valid = record("corvantine-aa", "h").to_json();
    auto with = [&](const char* key, nlohmann::ordered_json value) {
        auto copy = valid;
        copy[key] = std::move(value);
        return nlohmann::ordered_json::array({copy}).dump();
    };
    auto without = [&](const char* key) {
        auto copy = valid;
        copy.erase(key);
        return nlohmann::ordered_json::array({copy}).dump();
    };
    const std::string corrupt[] = {
        "{not json",
        "{}",
        "[1]",
        with("status", "archived"),
        with("mode", "fast"),
        with("consentedAt", "yesterday"),
        with("failureReason", 3),
        with("isPublic", "no"),
        without("sampleSha256"),
        without("voiceId"),
    };
    for (const auto& text : corrupt) {
        put(folder_ / "clones.json", text);
        auto loaded = CloneStore(folder_).try_load();
        ASSERT_FALSE(loaded) << text;
        EXPECT_EQ(loaded.error().rfind("克隆记录损坏：", 0), 0u) << loaded.error();
        // and a later write never replaces what it could not read
        EXPECT_FALSE(CloneStore(folder_).upsert(record("corvantine-new", "h")));
        EXPECT_EQ(slurp(folder_ / "clones.json"), text);
    }
    // the nullable fields may be absent
    put(folder_ / "clones.json", [&] {
        auto copy = valid;
        copy.erase("failureReason");
        copy.erase("lastUsedAt");
        return nlohmann::ordered_json::array({copy}).dump();
    }());
    EXPECT_TRUE(CloneStore(folder_).try_load());
}

TEST_F(CloneStoreTest, FailedRenameLeavesTheOldFileAndNoTemporary) {
    ASSERT_TRUE(CloneStore(folder_).save({record("corvantine-aa", "h")}));
    const auto before = slurp(folder_ / "clones.json");
    // A folder in place of the file: the rename over it fails.
    fs::path other = root_ / "other";
    fs::create_directories(other / "clones.json" / "inside");
    auto saved = CloneStore(other).save({});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("写入克隆记录失败：", 0), 0u) << saved.error();
    EXPECT_FALSE(fs::exists(other / "clones.json.tmp"));
    EXPECT_EQ(slurp(folder_ / "clones.json"), before);
}

}  // namespace
}  // namespace tavq_lib::domain
