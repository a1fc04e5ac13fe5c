/*
 * Checks the bridge functions that cut error messages to a caller's buffer, render cloud speech to
 * a file and write samples to OBS, mainly by their return codes. The tests install fake host
 * services with set_host_services() and look at what the fakes were asked to do. Those services
 * are shared by the whole process, so tests that depend on them use the ServicesReset fixture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "native_bridge.h"

using namespace desktop::native_bridge;

namespace {

std::string cut(std::string_view message, std::int64_t capacity) {
    // A negative capacity is raised to 0 before it becomes a size. The buffer starts as all 'x'
    // with no NUL, so for a positive capacity the text read back ends where copy_error_message()
    // put its terminator.
    std::vector<char> buffer(static_cast<std::size_t>(std::max<std::int64_t>(capacity, 0)) + 1, 'x');
    copy_error_message(message, buffer.data(), capacity);
    return capacity <= 0 ? std::string(buffer.begin(), buffer.end() - 1) : std::string(buffer.data());
}

// The installed lambdas capture locals of a test by reference and must not outlive it. TearDown
// also runs after a failed assertion.
struct ServicesReset : ::testing::Test {
    void TearDown() override { set_host_services({}); }
};

}  // namespace

// The capacity includes the NUL, so n leaves n - 1 bytes for text. For "a" plus the Chinese text
// at capacity 3, two bytes remain: "a" takes one, and the other cannot hold a three-byte
// character, so the result is "a".
TEST(CopyErrorMessage, CutsAtCharacterBoundariesAndTerminates) {
    const std::string chinese = "合成失败";  // four characters of three bytes each
    struct Case {
        std::string message;
        std::int64_t capacity;
        std::string expected;
    } cases[] = {
        {"short", 2048, "short"},
        {"abcdef", 4, "abc"},
        {chinese, 13, chinese},             // 12 bytes fit with the NUL
        {chinese, 12, "合成失"},            // 11 bytes would split the last character
        {chinese, 10, "合成失"},            // exactly three characters
        {chinese, 4, "合"},
        {chinese, 3, ""},                   // 2 bytes: the first character does not fit
        {"a" + chinese, 3, "a"},
        {"", 1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut(c.message, c.capacity), c.expected) << c.message << " / " << c.capacity;
    }
    EXPECT_EQ(cut("anything", 0), "") << "a capacity of 0 writes nothing";
}

TEST_F(ServicesReset, RenderCloudChecksUtf8InOrderAndReportsTheRenderer) {
    std::vector<std::string> rendered;
    HostServices services;
    services.render_wav = [&rendered](const std::string& text, const std::string& language, const std::string& voice,
                                      const std::string& path) -> tl::expected<void, std::string> {
        rendered.push_back(text + "|" + language + "|" + voice + "|" + path);
        // Longer than the 2048-byte buffer below, so the message has to be cut: 2047 bytes of text
        // and the NUL.
        if (text == "fail") return tl::unexpected(std::string(3000, 'e') + "错");
        return {};
    };
    set_host_services(services);
    char buffer[2048] = {};
    EXPECT_EQ(render_cloud("你好", "zh", "voice-1", "/tmp/x/speech.wav", buffer, sizeof buffer), 0);
    EXPECT_EQ(rendered, std::vector<std::string>{"你好|zh|voice-1|/tmp/x/speech.wav"});
    EXPECT_EQ(buffer[0], '\0') << "untouched on success";

    EXPECT_EQ(render_cloud("fail", "zh", "v", "/p", buffer, sizeof buffer), 1);
    EXPECT_EQ(std::strlen(buffer), 2047u);

    // The first argument that is not UTF-8 is named; the renderer is not called.
    EXPECT_EQ(render_cloud("ok", "\xff", "\xfe", "/p", buffer, sizeof buffer), 1);
    // Language and voice are both invalid here, so finding "language" in the message shows that
    // the earlier argument is reported.
    EXPECT_NE(std::string(buffer).find("language"), std::string::npos) << buffer;
    // Only the first two calls, the success and the "fail" one, reached the renderer.
    EXPECT_EQ(rendered.size(), 2u);
}

// Nothing is installed here; the test relies on the services being empty, as TearDown leaves them.
TEST_F(ServicesReset, RenderCloudWithoutCloudVoicesFailsWithAMessage) {
    char buffer[64] = {};
    EXPECT_EQ(render_cloud("t", "en", "v", "/p", buffer, sizeof buffer), 1);
    EXPECT_GT(std::strlen(buffer), 0u);
}

TEST_F(ServicesReset, WriteObsMapsTheSinkToTheLibrarysAnswers) {
    using Status = ObsSink::Status;
    const std::int16_t samples[4] = {1, 2, 3, 4};
    struct Case {
        Status status;
        bool write_ok;
        const std::int16_t* samples;
        std::int64_t count;
        std::int32_t expected;
    } cases[] = {
        {Status::unusable, true, nullptr, 0, -1},
        {Status::no_client, true, nullptr, 0, 0},   // the probe without a client
        {Status::connected, true, nullptr, 0, 1},   // the probe with a client
        {Status::no_client, true, samples, 4, 0},
        {Status::connected, true, samples, 4, 1},
        {Status::connected, false, samples, 4, 0},  // the write failed
        {Status::connected, true, nullptr, 4, -1},  // samples missing
    };
    for (const auto& c : cases) {
        std::size_t written = 0;
        std::vector<std::uint32_t> rates;
        HostServices services;
        services.connected_sink = [&](std::uint32_t rate) {
            // Recorded to show that every call asks for the sink exactly once and with the
            // caller's rate, even when the samples are missing.
            rates.push_back(rate);
            ObsSink sink{c.status, nullptr};
            // Only a connected sink gets a write function; for the other states it stays null, so
            // write_obs() has to look at the status first.
            if (c.status == Status::connected) {
                sink.write = [&written, ok = c.write_ok](const std::int16_t*, std::size_t count) {
                    written += count;
                    return ok;
                };
            }
            return sink;
        };
        set_host_services(services);
        EXPECT_EQ(write_obs(c.samples, c.count, 48000), c.expected) << static_cast<int>(c.status) << " " << c.count;
        EXPECT_EQ(rates, std::vector<std::uint32_t>{48000});
        // The fake counts samples before it answers, so a failed write still shows 4. Probes and
        // the case with missing samples must not reach it and show 0.
        bool attempted = c.status == Status::connected && c.samples != nullptr;
        EXPECT_EQ(written, attempted ? static_cast<std::size_t>(c.count) : 0u);
    }
    set_host_services({});
    // Without any sink function the answer is -1, the same as for an unusable sink.
    EXPECT_EQ(write_obs(nullptr, 0, 48000), -1) << "no OBS output in this build";
}
