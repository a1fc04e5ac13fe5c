// The C boundary, through the shared library's four exports only.
#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "CorvantineNative.h"

using nlohmann::json;

namespace {
json command(const char* text) {
    char* reply = corvantine_command(text);
    EXPECT_NE(reply, nullptr) << text;
    json value = reply ? json::parse(reply) : json();
    corvantine_free(reply);
    return value;
}
}  // namespace

TEST(EntryPoints, CommandAnswersWithACompleteSnapshot) {
    auto reply = command(R"({"action":"snapshot"})");
    EXPECT_EQ(reply.size(), 24u);
    EXPECT_EQ(reply["accepted"], true);
    EXPECT_EQ(command(R"({"action":"Snapshot"})")["accepted"], false);
    EXPECT_EQ(command("\xFF\xFE garbage")["accepted"], false);
    EXPECT_EQ(command("{\"action\":\"snapshot\",\"text\":\"\xC3\"}")["accepted"], true);  // replaced, still decodes
    corvantine_free(nullptr);
}

TEST(EntryPoints, CallsOffTheMainThreadAreRefused) {
    char* reply = reinterpret_cast<char*>(1);
    ::testing::internal::CaptureStderr();
    std::thread([&] {
        reply = corvantine_command(R"({"action":"snapshot"})");
        corvantine_attach(nullptr, nullptr, nullptr, nullptr);
    }).join();
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply, nullptr);
    EXPECT_NE(errors.find("corvantine_command"), std::string::npos);
    EXPECT_NE(errors.find("corvantine_attach"), std::string::npos);
    EXPECT_EQ(command(R"({"action":"snapshot"})")["accepted"], true);  // the main thread still works
}

namespace {
struct Answers {
    int calls = 0;
    std::string json;
    bool wasNull = false;
    std::thread::id thread;
};
void collect(void* context, const char* text) {
    auto* answers = static_cast<Answers*>(context);
    ++answers->calls;
    answers->wasNull = text == nullptr;
    if (text) answers->json = text;
    answers->thread = std::this_thread::get_id();
}
}  // namespace

TEST(EntryPoints, LanguageOptionsAnswerOnceLaterOnTheMainThreadEvenWhenAskedFromAnother) {
    Answers answers;
    std::thread([&] { corvantine_language_options(&answers, collect); }).join();
    EXPECT_EQ(answers.calls, 0);  // returns at once
    // Each iteration blocks until a source is ready; the test's time limit bounds it.
    while (answers.calls == 0) g_main_context_iteration(nullptr, TRUE);
    for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(answers.calls, 1);
    EXPECT_FALSE(answers.wasNull);
    EXPECT_TRUE(json::parse(answers.json).is_array());
    EXPECT_EQ(answers.thread, std::this_thread::get_id());
}
