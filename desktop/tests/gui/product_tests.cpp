// The real program driven like a user: clicks and keys in its console through
// WebKitWebDriver, F4 from another X client, English speech (flite) into the private
// sound server's test microphone, another application's sound from paplay. What comes
// out is checked where a user or a peer would see or hear it: the console, the captions
// window, the virtual microphone (recorded back), the OBS socket (a test client) and the
// fake MiniMax service. The bridge is only read, to name what the screen shows.
//
// The tests write fresh screenshots of the Chinese UI into the build folder.
#include "product_fixture.h"


// The whole way of one line: chosen and started in the console, spoken into the
// microphone, shown in the console and the captions window, spoken into the virtual
// microphone; closing the console then ends the program.
TEST_F(ProductFixture, ASpokenSentenceIsShownCaptionedAndSpokenIntoTheVirtualMicrophone) {
    const auto& sentence = speech(weather);
    set_up_session(true, virtual_microphone_output, "corvantine_vmic");
    const std::string console = driver->current_window();
    std::string captions = open_captions_from_dock();
    EXPECT_EQ(x->windows(captions_title).front().pid, program);
    EXPECT_EQ(driver->current_window(), console) << "the console keeps the driver";
    in_captions(captions, [&] {
        EXPECT_TRUE(driver->wait_for("//body[contains(@class, 'captions-window')]")) << "the captions view";
        EXPECT_TRUE(driver->wait_for("//p[@role='status' and normalize-space()='等待实时字幕…']")) << "nothing said yet";
        EXPECT_TRUE(driver->find_element("//button").empty()) << "the captions window has no controls";
    });

    start_listening();
    recorder->clear();
    feeder->say(with_lead(sentence, 0.5));

    std::string shown = card_target("我", "已播出");
    json line = last_line("me");
    EXPECT_TRUE(contains(line.value("source", ""), "weather")) << line;
    EXPECT_TRUE(contains(line.value("source", ""), "park")) << line;
    EXPECT_EQ(line.value("targetLanguage", ""), "es");
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown, line.value("target", "")) << "the console shows the studio's translation";
    EXPECT_NE(shown, line.value("source", ""));

    // The captions window shows the same Spanish line, read from its page as rendered;
    // the waiting line is gone and only the user's card is there.
    in_captions(captions, [&] {
        EXPECT_EQ(card_target("我", "已播出", 10000), shown) << "the captions window shows the Spanish line";
        EXPECT_TRUE(contains(driver->text(need("//article[@aria-label='我']/p[@class='source']")), "weather"));
        EXPECT_TRUE(driver->find_element("//p[@role='status']").empty()) << "the waiting line is gone";
        EXPECT_TRUE(driver->find_element("//article[@aria-label='对方']").empty()) << "only the user spoke";
    });
    EXPECT_GE(heard_on_virtual_microphone(1.0), 1.0) << "the Spanish speech never reached the virtual microphone";
    screenshot(captions_title, "captions.png");

    // Closed on its own, the captions window leaves the console running; opened again,
    // it shows the current line at once.
    x->request_close(x->windows(captions_title).front().id);
    ASSERT_TRUE(x->wait_until([&] { return x->windows(captions_title).empty(); })) << "the captions window closes";
    ASSERT_TRUE(eventually([&] { return driver->windows().size() == 1; })) << "its view left the session";
    need("//footer//button[normalize-space()='停止翻译']");
    captions = open_captions_from_dock();
    in_captions(captions, [&] { EXPECT_EQ(card_target("我", "已播出", 10000), shown) << "reopened"; });

    // Closing the console ends the process, the captions window with it.
    x->request_close(x->windows(main_title).front().id);
    ASSERT_TRUE(wait_for_exit(program, 10)) << "the program ends with its console";
    EXPECT_TRUE(x->windows(captions_title).empty());
}

// Hold mode: F4 pressed and released in another X client holds the microphone; what was
// said meanwhile becomes the line.
TEST_F(ProductFixture, HoldModeWithF4FromAnotherClientSpeaksWhatWasSaid) {
    const auto& sentence = speech(thanks);
    set_up_session(true, virtual_microphone_output, "corvantine_vmic");
    click("//div[@role='radiogroup']/button[starts-with(normalize-space(), '按住说话') and not(@disabled)]");
    need("//div[@role='radiogroup']/button[@aria-checked='true']/kbd[normalize-space()='F4']");

    x->focus_own_window();
    xdotool("keydown F4");
    need("//footer//button[normalize-space()='松开后翻译']", 30000);
    feeder = std::make_unique<e2e::MicrophoneFeeder>(fifo);
    ASSERT_TRUE(feeder->running());
    recorder->clear();
    feeder->say(with_lead(sentence, 0.3));
    // Released once the last word is in the running transcript.
    need("//section[@aria-label='实时字幕']//p[@class='draft' and contains(translate(., 'T', 't'), 'today')]", 30000);
    EXPECT_TRUE(snapshot().value("lines", json::array()).empty()) << "the utterance ended before the release";
    xdotool("keyup F4");

    std::string shown = card_target("我", "已播出");
    json line = last_line("me");
    EXPECT_TRUE(contains(line.value("source", ""), "thank")) << line;
    EXPECT_EQ(shown, line.value("target", ""));
    EXPECT_GE(heard_on_virtual_microphone(0.5), 0.5);
    EXPECT_TRUE(x->take_key_presses().empty()) << "the focused client never saw F4";
}

// A MiniMax voice chosen in the dock, its key saved on the settings page, OBS as the
// output: the fake service is asked for the Spanish text and its audio reaches the OBS
// source's socket.
TEST_F(ProductFixture, AMiniMaxVoiceIsSpokenThroughTheServiceIntoObs) {
    const auto& sentence = speech(ticket);
    set_up_session(true, "OBS 直播 · TAVQ 译文", "obs:tavq");

    click("//footer//button[@aria-label='设置']");
    driver->send_keys(need("//label[span[normalize-space()='API Key']]/input"), "sk-product-test");
    click("//button[normalize-space()='保存 MiniMax 凭证' and not(@disabled)]");
    need("//*[@role='status' and normalize-space()='凭证已保存到系统凭据库。']");
    click("//div[@class='page-title']/button[@aria-label='返回实时翻译']");

    click("//button[@aria-label='播出音色' and not(@disabled)]");
    need("//div[@role='menu' and @aria-label='播出音色']/button[normalize-space()='女主持人']");
    screenshot(main_title, "voice-picker.png");
    click("//div[@role='menu' and @aria-label='播出音色']/button[normalize-space()='女主持人']");
    need("//button[@aria-label='播出音色' and not(@disabled)]//span[normalize-space()='女主持人']");

    ObsSource obs(folder->path() / "runtime");
    start_listening();
    feeder->say(with_lead(sentence, 0.5));
    std::string shown = card_target("我", "已播出");
    json line = last_line("me");
    EXPECT_TRUE(contains(line.value("source", ""), "ticket")) << line;
    EXPECT_EQ(shown, line.value("target", ""));

    auto records = minimax->records();
    ASSERT_FALSE(records.empty()) << "MiniMax was never asked";
    EXPECT_EQ(records.back().target, "/ws/v1/t2a_v2");
    bool asked = false;
    for (const auto& message : records.back().received) asked = asked || message.find(shown) != std::string::npos;
    EXPECT_TRUE(asked) << "the service got the translated text";
    EXPECT_NE(records.back().received.front().find("presenter_female"), std::string::npos)
        << records.back().received.front();
    // The 1.2 s of the service's audio went to OBS (the frames follow the line's playing).
    EXPECT_TRUE(obs.wait_for_sound(cloud_voice.size() / 2, 10s))
        << obs.frames() << " frames at " << obs.rate() << " Hz";
    EXPECT_EQ(e2e::loudSpan(recorder->samples(), recorder->rate(), 0.02f), 0.0) << "nothing went to the virtual microphone";
}

// The other party: paplay plays English; chosen in the dock, its speech is captioned in
// Spanish, never spoken.
TEST_F(ProductFixture, TheOtherPartysSpeechIsCaptioned) {
    const auto& sentence = speech(ticket);
    set_up_session(false, virtual_microphone_output, "corvantine_vmic");
    const auto wav = folder->path() / "peer.wav";
    // Silence first leaves time to choose the application in the menu.
    ASSERT_TRUE(e2e::writeSpeechWav(wav, sentence, 4.0, 6.0));
    recorder->clear();
    e2e::ChildProgram player({"paplay", std::string("--device=") + speakers_sink, wav.string()});
    ASSERT_GT(player.pid(), 0);

    ASSERT_TRUE(listen_to_application("paplay")) << "paplay never appeared in the menu";

    std::string shown = card_target("对方", "已出字幕", 40000);
    json line = last_line("peer");
    EXPECT_TRUE(contains(line.value("source", ""), "ticket")) << line;
    EXPECT_EQ(line.value("targetLanguage", ""), "es");
    EXPECT_EQ(shown, line.value("target", ""));
    EXPECT_EQ(e2e::loudSpan(recorder->samples(), recorder->rate(), 0.02f), 0.0) << "captions only";
    // No captions window in this test, so nothing covers the console.
    screenshot(main_title, "console.png");
}
