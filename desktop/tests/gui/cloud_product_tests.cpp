// Chinese through the cloud engines, in the real program driven like a user: Mandarin
// (espeak-ng's cmn voice) into the test microphone, recognised by the fake Fun-ASR
// realtime service, translated by the fake Qwen-MT and spoken in English into the virtual
// microphone; and the other party's Mandarin captioned. Runs on both sound servers.
#include "product_fixture.h"

namespace {

constexpr const char* dashscope_key = "sk-product-dashscope";
constexpr const char* key_missing = "此语言对需要云端引擎：请先在设置中保存阿里云百炼 API Key。";

/// The Mandarin sentence, made once per process.
const std::vector<std::int16_t>& mandarin() {
    static const std::vector<std::int16_t> made = [] {
        std::string problem;
        auto samples = e2e::speakMandarin("今天天气很好。我们去公园吧。", &problem);
        if (samples.empty()) throw std::runtime_error("espeak-ng: " + problem);
        return samples;
    }();
    return made;
}

struct CloudProductFixture : ProductFixture {
    CloudProductFixture() {
        dashscope_behaviour.key = dashscope_key;
        // The fake hears a sentence in every 0.4 s of speech that reaches it (never in silence).
        dashscope_behaviour.hears_silence = false;
        dashscope_behaviour.audio_per_sentence = 12800;
        dashscope_behaviour.translations = {
            {"今天天气很好。我们去公园吧。", "The weather is very nice today. Let us go to the park."},
            {"今天天气很好。", "The weather is very nice today."},
            {"我们去公园吧。", "Let us go to the park."},
        };
    }

    void save_dashscope_key() {
        click("//footer//button[@aria-label='设置']");
        driver->send_keys(need("//input[@aria-label='百炼 API Key']"), dashscope_key);
        click("//button[normalize-space()='保存百炼 API Key' and not(@disabled)]");
        if (!driver->wait_for("//*[@role='status' and normalize-space()='凭证已保存到系统凭据库。']", 20000)) {
            std::string alert = driver->find_element("//*[@role='alert']");
            throw std::runtime_error("the key was not saved: " + (alert.empty() ? std::string("(no message)") : driver->text(alert)));
        }
        click("//div[@class='page-title']/button[@aria-label='返回实时翻译']");
    }

    void choose_microphone_and_output() {
        choose_in_menu("麦克风", microphone_name);
        if (!eventually([&] { return snapshot().value("inputId", "") == "corvantine_test_mic"; }))
            throw std::runtime_error("the test microphone was never chosen");
        choose_output(virtual_microphone_output, "corvantine_vmic");
    }
};

}  // namespace

// The default pair, Chinese → English: refused with a clear notice until the key is
// saved on the settings page; then spoken Chinese becomes an English line on the virtual
// microphone.
TEST_F(CloudProductFixture, SpokenChineseBecomesEnglishOnTheVirtualMicrophone) {
    choose_microphone_and_output();
    json prefs = snapshot()["preferences"];
    ASSERT_EQ(prefs["sourceLanguage"], "zh") << prefs;
    ASSERT_EQ(prefs["targetLanguage"], "en") << prefs;
    EXPECT_EQ(snapshot()["languageStatus"], "需保存百炼 API Key");

    click("//footer//button[normalize-space()='开始翻译' and not(@disabled)]");
    ASSERT_TRUE(eventually([&] { return snapshot().value("notice", "") == key_missing; })) << snapshot().dump();
    EXPECT_FALSE(snapshot().value("listening", true));

    save_dashscope_key();
    ASSERT_TRUE(eventually([&] { return snapshot().value("languageStatus", "") == "云端可用"; }))
        << snapshot().value("languageStatus", "");
    EXPECT_EQ(snapshot()["cloudKey"], true);

    start_listening();
    recorder->clear();
    feeder->say(with_lead(mandarin(), 0.3));

    std::string shown;
    try {
        shown = card_target("我", "已播出");
    } catch (const std::exception&) {
        FAIL() << "no played line; the studio: " << snapshot().dump() << "\nthe service: " << dashscope->record().tasks
               << " tasks, " << dashscope->record().audio_bytes << " bytes; feeder: " << feeder->dropped()
               << " samples held back, " << (feeder->drained() ? "all written" : "speech still queued");
    }
    json line = last_line("me");
    EXPECT_EQ(line.value("sourceLanguage", ""), "zh");
    EXPECT_NE(line.value("source", "").find("今天天气很好。"), std::string::npos) << line;
    EXPECT_NE(shown.find("The weather is very nice today."), std::string::npos) << shown;
    EXPECT_GE(heard_on_virtual_microphone(1.0), 1.0) << "the English speech never reached the virtual microphone";

    auto record = dashscope->record();
    EXPECT_GE(record.tasks, 1u);
    EXPECT_GT(record.audio_bytes, 0u);
    EXPECT_EQ(record.audio_before_start, 0u) << "audio only after task-started";
    EXPECT_TRUE(record.problems.empty()) << record.problems.front();
    ASSERT_FALSE(record.mt_bodies.empty());
    EXPECT_NE(record.mt_bodies.front().find("\"source_lang\":\"Chinese\""), std::string::npos) << record.mt_bodies.front();
    EXPECT_NE(record.mt_bodies.front().find("\"target_lang\":\"English\""), std::string::npos);
    for (const auto& header : record.mt_authorizations) EXPECT_EQ(header, std::string("Bearer ") + dashscope_key);
}

// English ↔ Chinese with the other party speaking Chinese: its speech is recognised and
// translated in the cloud and captioned in English, never spoken.
TEST_F(CloudProductFixture, TheOtherPartysChineseIsCaptioned) {
    save_dashscope_key();
    // English as the source turns the default pair round: the other party speaks Chinese.
    choose_language("源语言", "English", "英语");
    need("//button[@aria-label='目标语言：中文' and not(@disabled)]");
    choose_microphone_and_output();
    const auto wav = folder->path() / "peer.wav";
    ASSERT_TRUE(e2e::writeSpeechWav(wav, mandarin(), 4.0, 6.0));
    recorder->clear();
    e2e::ChildProgram player({"paplay", std::string("--device=") + speakers_sink, wav.string()});
    ASSERT_GT(player.pid(), 0);

    ASSERT_TRUE(listen_to_application("paplay")) << "paplay never appeared in the menu";

    std::string shown = card_target("对方", "已出字幕", 40000);
    json line = last_line("peer");
    EXPECT_EQ(line.value("sourceLanguage", ""), "zh") << line;
    EXPECT_EQ(line.value("targetLanguage", ""), "en") << line;
    EXPECT_NE(line.value("source", "").find("今天天气很好。"), std::string::npos) << line;
    EXPECT_NE(shown.find("The weather is very nice today."), std::string::npos) << shown;
    EXPECT_EQ(e2e::loudSpan(recorder->samples(), recorder->rate(), 0.02f), 0.0) << "captions only";
}
