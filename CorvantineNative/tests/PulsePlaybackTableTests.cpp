// Which playback streams make an application, and how the recordings of several streams
// are mixed: pure logic, no sound server.
#include <gtest/gtest.h>

#include <limits>

#include "platform/linux/pulse/PulsePlaybackTable.h"
#include "platform/linux/pulse/PulseStreamMixer.h"

using namespace corvantine;

namespace {

constexpr pid_t kOwnProcess = 500;

PulseSinkInputFacts input(std::uint32_t index, std::optional<std::uint32_t> client, std::string processId = "",
                          std::string name = "", std::uint32_t sink = 1) {
    return PulseSinkInputFacts{index, sink, client, std::move(processId), std::move(name)};
}

PulseClientFacts client(std::uint32_t index, std::string processId, std::string applicationName,
                        std::string binary = "", std::string clientName = "client") {
    return PulseClientFacts{index, std::move(clientName), std::move(processId), std::move(applicationName),
                            std::move(binary)};
}

PulsePlaybackFacts server() {
    PulsePlaybackFacts facts;
    facts.sinks = {{1, 11}, {2, 22}};
    facts.clients = {
        client(7, "700", "Zoom"),
        client(8, "800", "", "chromium"),                 // no application name: the binary
        client(9, "900", "", "", "Zoom helper"),          // nothing but the client's own name
        client(5, std::to_string(kOwnProcess), "枢澜"),   // this program
        client(6, "600", "Zoom"),                         // a second program of the same name
        client(4, "", "", "", "remote"),                  // a client without a process id
    };
    facts.sinkInputs = {
        input(100, 7),
        input(101, std::nullopt, "", "Loopback"),  // a module's stream: nobody's
        input(102, 8),
        input(103, 5),
        input(104, 7, "", "", 2),  // Zoom's second stream, on another sink
        input(105, 9),
        input(106, 6),
        input(107, 4, "400", "Remote player"),  // the stream says whose it is
        input(108, 4),                          // nobody says: left out
        input(109, 7, "", "", 99),              // on a sink the reading missed
    };
    return facts;
}

}  // namespace

TEST(PulsePlaybackTable, ListsEachPlayingProcessOnceByNameAndLeavesOutThisProgramAndModules) {
    const auto apps = pulseListeningApps(server(), kOwnProcess);
    const std::vector<ListeningApp> expected = {
        {"800", "chromium"},
        {"400", "Remote player"},
        {"700", "Zoom"},  // equal names keep the server's order
        {"600", "Zoom"},
        {"900", "Zoom helper"},
    };
    EXPECT_EQ(apps, expected);
}

TEST(PulsePlaybackTable, SortsNamesAsPeopleReadThem) {
    PulsePlaybackFacts facts;
    facts.clients = {client(1, "1", "播放器 10"), client(2, "2", "播放器 2"), client(3, "3", "Audacious"),
                     client(4, "4", "audacious")};
    for (std::uint32_t i = 1; i <= 4; ++i) facts.sinkInputs.push_back(input(i, i));
    std::vector<std::string> names;
    for (const auto& app : pulseListeningApps(facts, kOwnProcess)) names.push_back(app.name);
    // The Chinese collation puts Han names before Latin ones.
    EXPECT_EQ(names, (std::vector<std::string>{"播放器 2", "播放器 10", "audacious", "Audacious"}));
}

TEST(PulsePlaybackTable, FindsEveryStreamOfOneProcessWithItsSinksMonitor) {
    const auto facts = server();
    EXPECT_EQ(pulseApplicationStreams(facts, 700),
              (std::vector<PulseApplicationStream>{{100, 11}, {104, 22}}));
    EXPECT_EQ(pulseApplicationStreams(facts, 400), (std::vector<PulseApplicationStream>{{107, 11}}));
    EXPECT_TRUE(pulseApplicationStreams(facts, 12345).empty());
}

TEST(PulsePlaybackTable, AStreamNotYetLinkedToASinkStillMeansTheApplicationPlays) {
    PulsePlaybackFacts facts = server();
    // What a new stream looks like before the server has linked it.
    facts.sinkInputs = {input(120, 8, "", "", std::numeric_limits<std::uint32_t>::max())};
    EXPECT_TRUE(pulseApplicationStreams(facts, 800).empty());
    EXPECT_TRUE(pulseApplicationPlays(facts, 800));
    EXPECT_FALSE(pulseApplicationPlays(facts, 700));
    EXPECT_FALSE(pulseApplicationPlays(facts, kOwnProcess + 1));
}

TEST(PulsePlaybackTable, ReadsOnlyPlainDecimalProcessIds) {
    const std::vector<std::pair<std::string, std::optional<pid_t>>> cases = {
        {"1", 1},
        {"4194304", 4194304},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"0x10", std::nullopt},
        {"12a", std::nullopt},
        {"99999999999", std::nullopt},
        {std::to_string(std::numeric_limits<pid_t>::max()), std::numeric_limits<pid_t>::max()},
        {std::to_string(static_cast<long long>(std::numeric_limits<pid_t>::max()) + 1), std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseProcessId(text), expected) << "'" << text << "'";
}

// ---------------------------------------------------------------- mixing

namespace {

struct MixerHarness {
    std::vector<std::int16_t> out;
    std::vector<const std::int16_t*> pointers;  // where each handed-on piece lived
    PulseStreamMixer mixer{[this](const std::int16_t* samples, std::size_t count) {
                               pointers.push_back(samples);
                               out.insert(out.end(), samples, samples + count);
                           },
                           4};
    void push(std::uint32_t key, std::vector<std::int16_t> samples) { mixer.push(key, samples.data(), samples.size()); }
};

}  // namespace

TEST(PulseStreamMixer, OneInputPassesStraightThrough) {
    MixerHarness h;
    h.mixer.addInput(1);
    const std::vector<std::int16_t> samples = {1, -2, 3};
    h.mixer.push(1, samples.data(), samples.size());
    EXPECT_EQ(h.out, samples);
    ASSERT_EQ(h.pointers.size(), 1u);
    EXPECT_EQ(h.pointers[0], samples.data());  // not copied
    h.push(2, {9, 9});                         // an unknown input is ignored
    EXPECT_EQ(h.out.size(), 3u);
}

TEST(PulseStreamMixer, SumsInputsInStepAndClips) {
    MixerHarness h;
    h.mixer.addInput(1);
    h.mixer.addInput(2);
    h.push(1, {100, 200, 30000, -30000});
    EXPECT_TRUE(h.out.empty());  // waits for the other input
    h.push(2, {1, 2});
    EXPECT_EQ(h.out, (std::vector<std::int16_t>{101, 202}));
    h.push(2, {30000, -30000, 5});
    EXPECT_EQ(h.out, (std::vector<std::int16_t>{101, 202, 32767, -32768}));
    EXPECT_EQ(h.mixer.waiting(), 1u);
}

TEST(PulseStreamMixer, AnInputThatFallsSilentHoldsTheOthersBackAtMostMaxSkew) {
    MixerHarness h;
    h.mixer.addInput(1);
    h.mixer.addInput(2);
    h.push(1, {1, 2, 3, 4});  // exactly the skew: still waiting
    EXPECT_TRUE(h.out.empty());
    h.push(1, {5, 6});  // two beyond: input 2 counts as silent for them
    EXPECT_EQ(h.out, (std::vector<std::int16_t>{1, 2}));
    EXPECT_EQ(h.mixer.waiting(), 4u);
    h.push(2, {10, 10, 10, 10});  // input 2 back: lines up with what input 1 still holds
    EXPECT_EQ(h.out, (std::vector<std::int16_t>{1, 2, 13, 14, 15, 16}));
    EXPECT_EQ(h.mixer.waiting(), 0u);
}

TEST(PulseStreamMixer, RemovingAnInputLosesNothingAndReleasesTheRest) {
    {
        SCOPED_TRACE("the removed input was ahead");
        MixerHarness h;
        h.mixer.addInput(1);
        h.mixer.addInput(2);
        h.push(1, {1, 2, 3});
        h.mixer.removeInput(1);  // the last input alone now: its leftovers go on
        EXPECT_EQ(h.out, (std::vector<std::int16_t>{1, 2, 3}));
        h.push(2, {7});
        EXPECT_EQ(h.out, (std::vector<std::int16_t>{1, 2, 3, 7}));
    }
    {
        SCOPED_TRACE("the removed input was behind");
        MixerHarness h;
        h.mixer.addInput(1);
        h.mixer.addInput(2);
        h.push(1, {1, 2, 3});
        h.mixer.removeInput(2);  // was holding input 1 back
        EXPECT_EQ(h.out, (std::vector<std::int16_t>{1, 2, 3}));
    }
    {
        SCOPED_TRACE("three inputs, one ends with samples waiting");
        MixerHarness h;
        for (std::uint32_t key : {1, 2, 3}) h.mixer.addInput(key);
        h.push(1, {1, 1, 1});
        h.push(2, {10, 10, 10, 10});
        h.mixer.removeInput(2);  // its samples join input 1's, in step
        EXPECT_TRUE(h.out.empty());
        h.push(3, {100, 100, 100, 100});
        EXPECT_EQ(h.out, (std::vector<std::int16_t>{111, 111, 111, 110}));
        EXPECT_EQ(h.mixer.inputs(), 2u);
        EXPECT_EQ(h.mixer.waiting(), 0u);
    }
}
