// The library through its C entry points, in a fresh process each time (the helper
// program), against the run's private sound server: commands sent at once after
// `corvantine_attach`, before the sound server's devices have been read, still work.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kVirtualMicrophone = "corvantine_vmic";

struct HelperRun {
    int status = -1;
    std::string output;
};

/// Runs the helper with `arguments` and a settings folder of its own; waits (bounded by
/// the test's time limit) for its end.
HelperRun runHelper(const std::vector<std::string>& arguments, const std::filesystem::path& config) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with("XDG_CONFIG_HOME=")) environment.emplace_back(*entry);
    }
    environment.push_back("XDG_CONFIG_HOME=" + config.string());
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv{ENTRY_POINT_HELPER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argp;
    for (auto& argument : argv) argp.push_back(argument.data());
    argp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, ENTRY_POINT_HELPER, &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    HelperRun run;
    if (spawned != 0) {
        ::close(out[0]);
        return run;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ::waitpid(pid, &run.status, 0);
    return run;
}

class FirstCommands : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("PULSE_SERVER") == nullptr) {
            GTEST_FAIL() << "no private sound server: eval \"$(bash scripts/services/pulseaudio.sh start)\"";
        }
        char name[] = "/tmp/corvantine-entry-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder_ = name;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path folder_;
};

TEST_F(FirstCommands, SentRightAfterAttachTheyActOnTheDevicesOnceRead) {
    const std::string output = std::string(R"({"action":"output","id":")") + kVirtualMicrophone + R"("})";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"output: the virtual microphone is chosen", {output, "--", std::string("/outputId=") + kVirtualMicrophone}},
        {"output, then test_output: the tone is sent to it",
         {output, R"({"action":"test_output"})", "--", std::string("/outputId=") + kVirtualMicrophone,
          "/notice=测试音已送至 "}},
        {"create_virtual_mic: the one there is chosen",
         {R"({"action":"create_virtual_mic"})", "--", std::string("/outputId=") + kVirtualMicrophone,
          "/notice=已创建虚拟麦克风"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = folder_ / std::to_string(&c - cases);
        std::filesystem::create_directories(config);
        const HelperRun run = runHelper(c.arguments, config);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)
            << "status " << run.status << "; replies and the last snapshot:\n"
            << run.output;
    }
}

}  // namespace
