// The OBS module loaded into a real libobs without a window: frames written by the
// program's server come out of the source "TAVQ 译文" in order and with the right
// length, across a restart of the server too. libobs needs an X display for its hotkeys
// even when nothing is drawn, so the test starts a private Xvfb when none is given.
#include <gtest/gtest.h>

#include <obs.h>
#include <obs-module.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "adapters/audio/obs_ipc/obs_ipc_server.h"
#include "obs_test_client.h"

extern char** environ;

namespace {

using tavq_lib::obs_ipc::ObsIpcServer;
constexpr auto kWait = std::chrono::milliseconds(obs_test::kWaitMs);

// A private X server for the life of the test program, when DISPLAY is not set.
class PrivateDisplay {
public:
    PrivateDisplay() {
        if (std::getenv("DISPLAY") != nullptr) return;
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        const std::string fd_text = std::to_string(pipe_fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd_text, "-nolisten", "tcp", "-screen", "0", "640x480x24"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], pipe_fds[1]);  // keeps it open across exec
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        posix_spawn_file_actions_adddup2(&actions, devnull, 2);
        const bool spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(devnull);
        ::close(pipe_fds[1]);
        if (!spawned) {
            pid_ = -1;
            ::close(pipe_fds[0]);
            return;
        }
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        char c;
        pollfd p{pipe_fds[0], POLLIN, 0};
        while (::poll(&p, 1, obs_test::kWaitMs) == 1 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(pipe_fds[0]);
        if (!number.empty()) ::setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

struct Captured {
    std::uint32_t frames;
    float first;
    std::uint64_t timestamp;
};

class Capture {
public:
    static void callback(void* param, obs_source_t*, const audio_data* audio, bool) {
        auto* self = static_cast<Capture*>(param);
        {
            std::lock_guard lock(self->mutex_);
            const auto* samples = reinterpret_cast<const float*>(audio->data[0]);
            self->chunks_.push_back({audio->frames, samples ? samples[0] : 0.0f, audio->timestamp});
        }
        self->changed_.notify_all();
    }
    bool wait_count(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [&] { return chunks_.size() >= n; });
    }
    std::vector<Captured> chunks() {
        std::lock_guard lock(mutex_);
        return chunks_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Captured> chunks_;
};

std::string status_of(obs_source_t* source) {
    obs_properties_t* props = obs_source_properties(source);
    std::string text = obs_property_description(obs_properties_get(props, "status"));
    obs_properties_destroy(props);
    return text;
}

TEST(ObsModule, SourcePlaysWhatTheProgramSendsAcrossARestart) {
    PrivateDisplay display;
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display and no Xvfb to start one";
    obs_test::RuntimeDir dir;

    ASSERT_TRUE(obs_startup("zh-CN", nullptr, nullptr));
    obs_audio_info audio{48000, SPEAKERS_MONO};
    ASSERT_TRUE(obs_reset_audio(&audio));
    obs_module_t* module = nullptr;
    ASSERT_EQ(obs_open_module(&module, TAVQ_OBS_MODULE, TAVQ_OBS_MODULE_DIR), MODULE_SUCCESS);
    ASSERT_TRUE(obs_init_module(module));
    EXPECT_STREQ(obs_source_get_display_name("tavq_translation"), "TAVQ 译文");
    const std::uint32_t flags = obs_get_source_output_flags("tavq_translation");
    EXPECT_TRUE(flags & OBS_SOURCE_AUDIO);
    EXPECT_FALSE(flags & OBS_SOURCE_VIDEO);

    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });

    obs_source_t* source = obs_source_create("tavq_translation", "译文", nullptr, nullptr);
    ASSERT_NE(source, nullptr);
    Capture capture;
    obs_source_add_audio_capture_callback(source, &Capture::callback, &capture);
    EXPECT_EQ(status_of(source), "等待枢澜…");

    std::size_t expected = 0;
    const std::size_t lengths[] = {480, 960, 240};
    for (int run = 0; run < 2; ++run) {
        auto server = ObsIpcServer::start(io.get_executor());
        ASSERT_TRUE(server);
        // The source retries every second, so this wait is at most about a second long.
        ASSERT_TRUE((*server)->wait_connected(true, kWait)) << run;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::vector<std::int16_t> pcm(lengths[i], static_cast<std::int16_t>(1000 * (run * 3 + i + 1)));
            ASSERT_TRUE((*server)->sink(48000).write_pcm(pcm));
        }
        expected += 3;
        ASSERT_TRUE(capture.wait_count(expected)) << run;
        EXPECT_EQ(status_of(source), "已连接枢澜");  // it has read from the socket by now
        (*server)->shutdown();
    }

    const auto chunks = capture.chunks();
    ASSERT_EQ(chunks.size(), 6u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].frames, lengths[i % 3]) << i;
        EXPECT_FLOAT_EQ(chunks[i].first, 1000.0f * static_cast<float>(i + 1) / 32768.0f) << i;
        if (i > 0) {
            EXPECT_GT(chunks[i].timestamp, chunks[i - 1].timestamp) << i;
        }
    }

    obs_source_remove_audio_capture_callback(source, &Capture::callback, &capture);
    obs_source_release(source);
    obs_shutdown();
    work.reset();
    runner.join();
}

}  // namespace
