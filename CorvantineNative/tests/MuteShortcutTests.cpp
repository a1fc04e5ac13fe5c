/*
 * Checks how a global key registration reaches the mute state and the snapshot's globalMute flag.
 * The fake registrar keeps the handler and the completion callback it is given, so a test chooses
 * when the registration is answered and when the key moves. The fixture drives a whole
 * DesktopStudio through attach and JSON snapshots, while the last test builds a bare MuteShortcut
 * to reach its destructor. An answer needs a bind before it, because the callback comes from
 * there.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/DesktopStudio.h"
#include "bridge/MuteShortcut.h"
#include "bridge/Unavailable.h"
#include "testing/FakeTranslationService.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using corvantine::testing::FakeTranslationService;
using corvantine::testing::ManualLoop;
using nlohmann::json;

namespace {

/// Records registrations and answers them when the test says so.
struct FakeShortcuts : GlobalShortcuts {
    std::vector<ShortcutKey> bound;
    std::vector<std::string> unbound;
    Handler handler;
    Done pending;

    void bind(const ShortcutKey& key, Handler h, Done done) override {
        bound.push_back(key);
        handler = std::move(h);
        pending = std::move(done);
    }
    void unbind(const std::string& id, Done done) override {
        unbound.push_back(id);
        handler = nullptr;
        // Answers inside the call, unlike bind, whose answer waits for answer().
        done(true);
    }
    // Takes the callback out of pending before running it, so one bind gets one answer and a bind
    // made from inside the callback would keep its own.
    void answer(bool ok) { std::exchange(pending, nullptr)(ok); }
};

struct MuteShortcutFixture : ::testing::Test {
    ManualLoop loop;
    std::shared_ptr<FakeShortcuts> shortcuts = std::make_shared<FakeShortcuts>();
    std::unique_ptr<DesktopStudio> bridge;
    // Only the address matters: it stands for a non-null window handle.
    int window = 0;

    void SetUp() override {
        Platform platform = makeBarePlatform(nullptr, std::make_unique<FakeTranslationService>());
        platform.shortcuts = shortcuts;
        bridge = std::make_unique<DesktopStudio>(loop, std::move(platform));
    }

    // A command without an answer parses as JSON null, so the get<bool>() calls throw and fail the
    // test instead of reading a default.
    json snapshot() { return json::parse(bridge->command(R"({"action":"snapshot"})").value_or("null")); }
};

}  // namespace

TEST_F(MuteShortcutFixture, RegisteredAtTheFirstAttachWithAWindowOnly) {
    bridge->attach(nullptr, HostCallbacks{});
    EXPECT_TRUE(shortcuts->bound.empty());
    EXPECT_FALSE(snapshot()["globalMute"].get<bool>());

    bridge->attach(&window, HostCallbacks{});
    // A repeated attach with the same window must not bind again, or the size below would be 2.
    bridge->attach(&window, HostCallbacks{});
    ASSERT_EQ(shortcuts->bound.size(), 1u);
    const ShortcutKey& key = shortcuts->bound[0];
    EXPECT_EQ(key.keysym, "m");
    EXPECT_TRUE(key.control);
    EXPECT_TRUE(key.shift);
    EXPECT_FALSE(snapshot()["globalMute"].get<bool>()) << "not registered before the answer";
    shortcuts->answer(true);
    EXPECT_TRUE(snapshot()["globalMute"].get<bool>());
}

TEST_F(MuteShortcutFixture, APressMutesAndNeverUnmutes) {
    bridge->attach(&window, HostCallbacks{});
    shortcuts->answer(true);
    bridge->studio().setMuted(false);
    // Nothing unmutes between the steps, so a toggle would show at the third one, the second
    // press, and a release that unmutes at the second.
    for (bool pressed : {true, false, true, false}) {
        shortcuts->handler(pressed);
        loop.runUntilIdle();
        auto s = snapshot();
        EXPECT_TRUE(s["muted"].get<bool>());
        EXPECT_TRUE(s["manuallyMuted"].get<bool>());
    }
}

TEST_F(MuteShortcutFixture, ARefusedRegistrationShowsAsNoGlobalMute) {
    bridge->attach(&window, HostCallbacks{});
    shortcuts->answer(false);
    EXPECT_FALSE(snapshot()["globalMute"].get<bool>());
    EXPECT_EQ(shortcuts->bound.size(), 1u) << "not retried";
}

TEST(MuteShortcut, UnregistersWhenDestroyedAndIgnoresALateAnswer) {
    auto shortcuts = std::make_shared<FakeShortcuts>();
    int mutes = 0;
    {
        MuteShortcut shortcut(shortcuts, [&mutes] { ++mutes; });
        shortcuts->handler(true);
        shortcuts->handler(false);
        EXPECT_EQ(mutes, 1) << "a release does nothing";
    }
    // The id comes from the destructor, which ran at the end of the inner block.
    EXPECT_EQ(shortcuts->unbound, std::vector<std::string>{"mute"});
    shortcuts->answer(true);  // answered after destruction: nothing to touch
}
