#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ptt.h"
#include "runtime.h"
#include "studio_command.h"

using namespace desktop;
using namespace desktop::ptt;
using nlohmann::json;

namespace {

/// The studio as push-to-talk sees it: records each action; "ptt_down" is accepted when
/// the test says so; a call can be held until the test lets it through.
struct FakeStudio {
    std::vector<std::string> actions;
    bool accept_down = true;
    // When set, every call fails with this text, after its action has been recorded.
    std::optional<std::string> fail_with;
    std::string talk_mode = "hold";
    // Null lets calls through at once. Otherwise each call takes one entry and stays suspended
    // until there is one.
    AsyncQueue<bool>* gate = nullptr;

    boost::asio::awaitable<StudioResult> call(json command) {
        std::string action = command["action"];
        // Recorded before the gate, so a test can see a call that has begun but not finished.
        // Failure and acceptance are read after the gate and follow the settings at the time of
        // release.
        actions.push_back(action);
        if (gate != nullptr) co_await gate->pop();
        if (fail_with) co_return tl::unexpected(*fail_with);
        // Only "ptt_down" can be refused; any other action is accepted.
        bool accepted = action != "ptt_down" || accept_down;
        co_return studio_reply_of(
            json{{"accepted", accepted}, {"notice", ""}, {"preferences", {{"talkMode", talk_mode}}}});
    }
};

struct FakeRegistrar : ShortcutRegistrar {
    bool grant = true;
    int registrations = 0;
    int unregistrations = 0;
    // The callback handed over at registration, kept even when the key is refused. Tests call it
    // as the key would: true for a press, false for a release.
    std::function<void(bool)> handler;
    boost::asio::awaitable<bool> register_key(std::function<void(bool)> h) override {
        ++registrations;
        handler = std::move(h);
        co_return grant;
    }
    boost::asio::awaitable<bool> unregister_key() override {
        ++unregistrations;
        co_return true;
    }
};

struct PttFixture : ::testing::Test {
    boost::asio::io_context io;
    FakeStudio studio;
    std::shared_ptr<FakeRegistrar> registrar = std::make_shared<FakeRegistrar>();
    // Members are initialised in declaration order, so `registrar` has to stand above this one.
    // `io` comes first and is therefore destroyed last, after the objects whose coroutines run on
    // it.
    PushToTalk ptt{[this](json command) { return studio.call(std::move(command)); }, registrar};

    template <typename T>
    T run(boost::asio::awaitable<T> work) {
        std::optional<T> result;
        // An exception from the coroutine is rethrown out of the polling in drain() and so reaches
        // the test.
        auto store = [&result](std::exception_ptr error, T value) {
            if (error) std::rethrow_exception(error);
            result = std::move(value);
        };
        boost::asio::co_spawn(io, std::move(work), store);
        drain();
        // Fails when the work is still suspended although nothing is ready any more, for example
        // behind a closed gate.
        EXPECT_TRUE(result.has_value());
        return std::move(*result);
    }
    /// Runs every handler that is ready, until none is (suspended coroutines keep the
    /// context busy, so it never runs out of work by itself).
    void drain() {
        // A context that ran out of work is stopped and would run nothing until it is restarted.
        io.restart();
        while (io.poll() > 0) {
        }
    }
    StudioResult press(Source source, bool pressed) { return run(ptt.transition(source, pressed)); }
    // Passes a studio reply through update_shortcut() and returns what the console would get.
    json amended(const json& reply) { return json::parse(run(ptt.update_shortcut(studio_reply_of(reply))).text); }
    json amend(const std::string& talk_mode) {
        return amended(json{{"notice", "studio"}, {"preferences", {{"talkMode", talk_mode}}}});
    }
};

/// Iterates the main context (where on_main runs) until `done` holds or 20 s pass.
bool iterate_main_until(const std::function<bool()>& done) {
    bool expired = false;
    guint deadline = g_timeout_add_seconds(
        20, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(deadline);
    return done();
}

}  // namespace

TEST_F(PttFixture, TransitionsFollowTheHolderTable) {
    // Each step: source, pressed → the action the studio receives.
    struct Step {
        Source source;
        bool pressed;
        const char* action;
    } steps[] = {
        {Source::console, false, "snapshot"},   // nobody holds: a release is a snapshot
        {Source::console, true, "ptt_down"},    // console takes the microphone
        {Source::console, true, "snapshot"},    // the holder again
        {Source::shortcut, true, "snapshot"},   // the other source cannot take it
        {Source::shortcut, false, "snapshot"},  // nor end it
        {Source::console, false, "ptt_up"},     // only the holder's release ends it
        {Source::shortcut, true, "ptt_down"},
        {Source::console, false, "snapshot"},
        {Source::shortcut, false, "ptt_up"},
    };
    // The rows share one PushToTalk, so each starts with the holder the previous one left and
    // their order matters. The actions are cleared to compare only the current step.
    for (const auto& step : steps) {
        studio.actions.clear();
        ASSERT_TRUE(press(step.source, step.pressed).has_value());
        EXPECT_EQ(studio.actions, std::vector<std::string>{step.action})
            << (step.source == Source::console ? "console " : "shortcut ") << step.pressed;
    }
}

TEST_F(PttFixture, ARefusedOrFailedPressLeavesNobodyHolding) {
    studio.accept_down = false;  // continuous mode: the studio refuses
    // A refusal is still a successful reply, with `accepted` false; a failing call, as below,
    // gives an error with the studio's own text.
    EXPECT_EQ(press(Source::console, true)->accepted, false);
    studio.accept_down = true;
    studio.fail_with = "无法读取本机音频服务状态。";
    EXPECT_EQ(press(Source::shortcut, true).error(), "无法读取本机音频服务状态。");
    studio.fail_with.reset();
    studio.actions.clear();
    press(Source::console, false);
    press(Source::shortcut, false);
    // A release by the holder would send "ptt_up". Two snapshots show that neither source was left
    // holding.
    EXPECT_EQ(studio.actions, (std::vector<std::string>{"snapshot", "snapshot"}));
}

TEST_F(PttFixture, AReleaseWaitsForThePressBeingProcessed) {
    AsyncQueue<bool> gate;
    studio.gate = &gate;
    boost::asio::co_spawn(io, ptt.transition(Source::console, true), boost::asio::detached);
    boost::asio::co_spawn(io, ptt.transition(Source::console, false), boost::asio::detached);
    // The press is now suspended inside its studio call, and the release has not reached the
    // studio.
    drain();
    EXPECT_EQ(studio.actions, std::vector<std::string>{"ptt_down"}) << "the release waits for the lock";
    // Lets "ptt_down" finish. The release then goes on, finds the console holding and sends
    // "ptt_up", which waits at the gate in turn.
    gate.push(true);
    drain();
    EXPECT_EQ(studio.actions, (std::vector<std::string>{"ptt_down", "ptt_up"}));
    // Lets the second call finish too, because `gate` is a local and must not be destroyed while a
    // coroutine waits on it.
    gate.push(true);
    drain();
}

TEST_F(PttFixture, TheKeyIsRegisteredOnlyInHoldModeAndReported) {
    struct Step {
        std::string mode;
        bool grant;
        bool hotkey;
        int registrations;
        int unregistrations;
    } steps[] = {
        {"continuous", true, false, 0, 0},
        {"hold", true, true, 1, 0},
        {"hold", true, true, 1, 0},  // already registered
        {"continuous", true, false, 1, 1},
        {"hold", false, false, 2, 1},  // another program owns the key
        {"hold", true, false, 2, 1},   // not retried while the mode stays "hold"
        {"continuous", true, false, 2, 1},
        {"hold", true, true, 3, 1},  // retried after leaving "hold"
    };
    // Every attempt is told, so that polls the shell holds look again.
    int changes = 0;
    ptt.on_change([&changes] { ++changes; });
    for (const auto& step : steps) {
        registrar->grant = step.grant;
        const int attempts = registrar->registrations + registrar->unregistrations;
        const int told = changes;
        json reply = amend(step.mode);
        EXPECT_EQ(reply["notice"], "studio");
        EXPECT_EQ(changes - told, registrar->registrations + registrar->unregistrations - attempts) << step.mode;
        // The registration runs after the reply that asked for it: the next one shows it.
        reply = amend(step.mode);
        EXPECT_EQ(reply["pttHotkey"], step.hotkey) << step.mode;
        EXPECT_EQ(reply["notice"], "studio");
        EXPECT_EQ(registrar->registrations, step.registrations) << step.mode;
        EXPECT_EQ(registrar->unregistrations, step.unregistrations) << step.mode;
    }
    EXPECT_EQ(amended(json{{"accepted", true}}), json({{"accepted", true}})) << "no talk mode: left alone";
    EXPECT_EQ(amended(json{{"preferences", {{"talkMode", 1}}}}), json({{"preferences", {{"talkMode", 1}}}}));
    EXPECT_EQ(amended(json::array({1, 2})), json::array({1, 2}));
}

TEST_F(PttFixture, KeyFailuresBecomeTheNoticeUntilTheNextPressOrAClear) {
    int changes = 0;
    ptt.on_change([&changes] { ++changes; });
    ptt.install(io.get_executor());
    amend("hold");
    ASSERT_TRUE(registrar->handler);
    const int registered = changes;
    studio.fail_with = "无法读取本机音频服务状态。";
    registrar->handler(true);
    drain();
    EXPECT_EQ(changes, registered + 1) << "a stored failure is told";
    EXPECT_EQ(amend("hold")["notice"], "无法读取本机音频服务状态。");
    EXPECT_EQ(amend("hold")["notice"], "无法读取本机音频服务状态。") << "stays until cleared";

    studio.fail_with.reset();
    registrar->handler(true);  // the next press clears it first
    drain();
    EXPECT_EQ(amend("hold")["notice"], "studio");

    studio.fail_with = "失败";
    registrar->handler(false);
    drain();
    EXPECT_EQ(amend("hold")["notice"], "失败");
    ptt.clear_error();
    EXPECT_EQ(amend("hold")["notice"], "studio");
    ptt.close();
    drain();
}

// The console's polls name the snapshot they hold; other commands and polls that name
// none get the studio's reply as before.
TEST_F(PttFixture, OnlyPollsNamingASnapshotAreAnsweredThroughTheMemo) {
    commands::SnapshotMemo memo;
    auto handler = commands::make_studio_command(
        [this](json command) { return studio.call(std::move(command)); }, ptt, memo);
    auto send = [&](json args) {
        TextResult result = run(handler(std::move(args)));
        EXPECT_TRUE(result.has_value());
        return json::parse(result->text);
    };
    amend("hold");  // the key is registered before the polls begin
    json first = send({{"command", {{"action", "snapshot"}}}, {"since", ""}});
    ASSERT_TRUE(first.contains("snapshotTag"));
    EXPECT_EQ(first.value("pttHotkey", false), true) << "the shortcut's amendment is part of the snapshot";
    json again = send({{"command", {{"action", "snapshot"}}}, {"since", first["snapshotTag"]}});
    EXPECT_EQ(again, (json{{"unchanged", true}, {"snapshotTag", first["snapshotTag"]}}));
    EXPECT_FALSE(send({{"command", {{"action", "snapshot"}}}}).contains("snapshotTag"));
    EXPECT_FALSE(send({{"command", {{"action", "snapshot"}}}, {"since", 3}}).contains("snapshotTag"));
    EXPECT_FALSE(send({{"command", {{"action", "mute"}}}, {"since", first["snapshotTag"]}}).contains("unchanged"));
}

// The choice of the cloud engines first: stored in the application folder, shown in every
// reply with whether a key is saved, refused with a notice for a value that is not a
// boolean; the library itself never sees the action.
TEST_F(PttFixture, TheCloudChoiceIsStoredAndShownInEveryReply) {
    const auto folder = std::filesystem::temp_directory_path() / ("corvantine-cloud-choice-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    auto preference = std::make_shared<CloudPreference>(folder);
    bool key = false;
    commands::SnapshotMemo memo;
    auto handler = commands::make_studio_command(
        [this](json command) { return studio.call(std::move(command)); }, ptt, memo,
        commands::CloudChoice{[&key] { return key; }, [preference] { return preference; }});
    auto send = [&](json command) {
        TextResult result = run(handler(json{{"command", std::move(command)}}));
        EXPECT_TRUE(result.has_value());
        return json::parse(result->text);
    };
    struct Case {
        json command;
        bool key;
        bool accepted;
        bool cloudFirst;
        const char* notice;
    } cases[] = {
        {{{"action", "snapshot"}}, false, true, false, ""},
        {{{"action", "cloud_first"}, {"on", true}}, true, true, true, ""},
        {{{"action", "snapshot"}}, true, true, true, ""},
        {{{"action", "cloud_first"}, {"on", "yes"}}, true, false, true, "请选择本机优先或云端优先。"},
        {{{"action", "cloud_first"}}, true, false, true, "请选择本机优先或云端优先。"},
        {{{"action", "cloud_first"}, {"on", false}}, false, true, false, ""},
    };
    for (const auto& c : cases) {
        key = c.key;
        const std::size_t asked = studio.actions.size();
        json reply = send(c.command);
        EXPECT_EQ(reply["accepted"], c.accepted) << c.command;
        EXPECT_EQ(reply["cloudKey"], c.key) << c.command;
        EXPECT_EQ(reply["cloudFirst"], c.cloudFirst) << c.command;
        EXPECT_EQ(reply["notice"], c.notice) << c.command;
        ASSERT_EQ(studio.actions.size(), asked + 1);
        EXPECT_EQ(studio.actions.back(), "snapshot") << "the studio only answers with its snapshot";
    }
    // Read back at the next start.
    EXPECT_FALSE(CloudPreference(folder).cloud_first());
    ASSERT_TRUE(preference->set_cloud_first(true));
    EXPECT_TRUE(CloudPreference(folder).cloud_first());
    std::filesystem::remove_all(folder);
}

namespace {

/// A registration that the desktop has not answered yet (a portal asking the user).
struct PendingRegistrar : ShortcutRegistrar {
    AsyncQueue<bool> answer;
    std::atomic<int> registrations{0};
    boost::asio::awaitable<bool> register_key(std::function<void(bool)>) override {
        ++registrations;
        std::optional<bool> granted = co_await answer.pop();
        co_return granted.value_or(false);
    }
    boost::asio::awaitable<bool> unregister_key() override { co_return true; }
};

}  // namespace

// The console's polls are answered while the key's registration waits for the desktop and
// every blocking thread of the runtime is taken (a clone file dialog, a voice refresh,
// key saving): studio commands wait for neither.
TEST(StudioCommands, APollAnswersWhileARegistrationAndADialogArePending) {
    runtime::Runtime runtime(2, 4);
    auto registrar = std::make_shared<PendingRegistrar>();
    StudioCall studio = [](json) {
        return runtime::on_main([]() -> StudioResult {
            return studio_reply_of(json{{"notice", ""}, {"preferences", {{"talkMode", "hold"}}}});
        });
    };
    PushToTalk ptt(studio, registrar);
    commands::SnapshotMemo memo;
    auto handler = commands::make_studio_command(studio, ptt, memo);

    const auto& wait_until = iterate_main_until;

    std::mutex mutex;
    std::condition_variable release_cv;
    bool released = false;
    std::atomic<int> blocked{0};
    for (int i = 0; i < 4; ++i) {
        boost::asio::post(runtime.blocking_pool(), [&] {
            ++blocked;
            g_main_context_wakeup(nullptr);
            std::unique_lock lock(mutex);
            release_cv.wait(lock, [&] { return released; });
        });
    }
    ASSERT_TRUE(wait_until([&] { return blocked == 4; }));

    std::atomic<int> answered{0};
    std::mutex text_mutex;
    std::string last;
    auto poll = [&] {
        json args = {{"command", {{"action", "snapshot"}}}};
        auto done = [&](std::exception_ptr, TextResult result) {
            if (result) {
                std::lock_guard lock(text_mutex);
                last = result->text;
            }
            ++answered;
            g_main_context_wakeup(nullptr);
        };
        boost::asio::co_spawn(runtime.executor(), handler(std::move(args)), done);
    };
    poll();  // shows "hold": the registration starts and stays pending
    EXPECT_TRUE(wait_until([&] { return answered == 1 && registrar->registrations == 1; }));
    poll();
    poll();
    EXPECT_TRUE(wait_until([&] { return answered == 3; })) << "polls wait for neither the registration nor the pool";

    {
        std::lock_guard lock(mutex);
        released = true;
    }
    release_cv.notify_all();
    registrar->answer.push(true);
    // Once the desktop answered, a later reply shows the key.
    auto hotkey_shown = [&] {
        std::lock_guard lock(text_mutex);
        return last.find(R"("pttHotkey":true)") != std::string::npos;
    };
    for (int polls = 3; !hotkey_shown() && polls < 50; ++polls) {
        poll();
        ASSERT_TRUE(wait_until([&] { return answered == polls + 1; }));
    }
    EXPECT_TRUE(hotkey_shown());
    runtime.stop();
    runtime.join();  // the released jobs end before what they use goes away
}

// A poll that names the page's snapshot and allows it is held while the studio stays as
// it is: a change of the studio wakes it at once with the new snapshot, a command whose
// effect lies outside the studio's text (a saved key) wakes it too, and polls that do not
// allow it, or see a change, are answered at once as before. The watch's limit is far
// longer than the test may run, so an answer can only come from the mechanism.
TEST(StudioCommands, AHeldPollWakesAtOnceWhenTheStudioChanges) {
    runtime::Runtime runtime(2, 4);
    std::string studio_text = R"({"accepted":true,"notice":"","n":1})";  // main thread
    std::vector<std::string> actions;                                      // main thread
    StudioCall studio = [&](json command) {
        return runtime::on_main([&, command]() -> StudioResult {
            actions.push_back(command.value("action", ""));
            return read_studio_reply(studio_text);
        });
    };
    PushToTalk ptt(studio, std::make_shared<FakeRegistrar>());
    commands::SnapshotMemo memo;
    commands::StateWatch watch([&] { return std::optional<std::string>(studio_text); }, std::chrono::hours(1));
    std::atomic<bool> key{false};
    auto handler = commands::make_studio_command(studio, ptt, memo,
                                                 commands::CloudChoice{[&key] { return key.load(); }, nullptr}, &watch);

    const auto& wait_until = iterate_main_until;
    // Sends `args`; the answer lands in the returned cell (main thread).
    auto send = [&](json args) {
        auto answer = std::make_shared<std::optional<json>>();
        auto done = [answer](std::exception_ptr, TextResult result) {
            runtime::run_on_main([answer, result = std::move(result)] {
                *answer = result ? json::parse(result->text) : json(result.error());
            });
        };
        boost::asio::co_spawn(runtime.executor(), handler(std::move(args)), done);
        return answer;
    };
    auto poll = [&](const json& since, bool wait) {
        json args = {{"command", {{"action", "snapshot"}}}, {"since", since}};
        if (wait) args["wait"] = true;
        return send(std::move(args));
    };

    auto first = poll("", true);
    ASSERT_TRUE(wait_until([&] { return first->has_value(); })) << "a page holding nothing is answered at once";
    const json tag = (**first)["snapshotTag"];
    auto unheld = poll(tag, false);
    ASSERT_TRUE(wait_until([&] { return unheld->has_value(); })) << "without `wait` the poll is answered at once";
    EXPECT_EQ(**unheld, (json{{"unchanged", true}, {"snapshotTag", tag}}));

    // Both windows' polls are held; the studio changes in a turn of the loop.
    auto main_poll = poll(tag, true);
    auto captions_poll = poll(tag, true);
    ASSERT_TRUE(wait_until([&] { return watch.held() == 2; }));
    // A turn of its own, as every change of the studio is.
    g_idle_add(
        [](gpointer text) {
            *static_cast<std::string*>(text) = R"({"accepted":true,"notice":"","n":2})";
            return G_SOURCE_REMOVE;
        },
        &studio_text);
    ASSERT_TRUE(wait_until([&] { return main_poll->has_value() && captions_poll->has_value(); }));
    EXPECT_EQ((**main_poll)["n"], 2);
    EXPECT_EQ(**captions_poll, **main_poll) << "both windows get the new snapshot under one tag";
    EXPECT_NE((**main_poll)["snapshotTag"], tag);

    // A command wakes a held poll: unchanged, it is held again; with the key saved
    // meanwhile (outside the studio's text) it is answered with the new member.
    const json second = (**main_poll)["snapshotTag"];
    auto held = poll(second, true);
    ASSERT_TRUE(wait_until([&] { return watch.held() == 1; }));
    const std::size_t reads = actions.size();
    auto mute = send({{"command", {{"action", "mute"}}}});
    // The command, then the held poll's own reading.
    ASSERT_TRUE(wait_until([&] { return mute->has_value() && actions.size() >= reads + 2 && watch.held() == 1; }));
    EXPECT_FALSE(held->has_value());
    key = true;
    auto save = send({{"command", {{"action", "dismiss"}}}});
    ASSERT_TRUE(wait_until([&] { return held->has_value() && save->has_value(); }));
    EXPECT_EQ((**held)["cloudKey"], true);
    EXPECT_EQ(watch.held(), 0u);
    runtime.stop();
    runtime.join();
}
