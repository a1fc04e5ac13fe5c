// Keys in the real Secret Service: gnome-keyring on a private session bus.
//
// The first test uses the run's unlocked keyring (scripts/services/keyring.sh). The others
// start their own bus (and keyring) with the same scripts, in a child process: libsecret
// and GDBus bind a process to one session bus for good.
#include "voice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include "config/app_config.h"
#include "credential/local_key_provider.h"
#include "support/ws_test_server.h"

namespace desktop::voice {
namespace {

using tavq_lib::config::AppConfig;
using tavq_lib::credential::LocalKeyProvider;
using tavq_lib::credential::Purpose;
using tavq_lib::testing::ScopedEnv;

constexpr const char* kSpeech = "TAVQ/tts/minimax/api_key";
constexpr const char* kClone = "TAVQ/tts/minimax-clone/api_key";

AppConfig file(const char* json) { return *AppConfig::from_json(json); }

std::string key_text(const tl::expected<std::string, std::string>& key) {
    return key ? *key : "<error> " + key.error();
}

// Runs a shell command; its standard output.
std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

// Runs `body` in a child process whose environment the export lines of our test services
// extend; the child's message (empty on success) comes back through a pipe.
std::string in_child(const std::string& services_script, std::string (*body)()) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Without a display the keyring answers a locked collection at once; with one it
        // would show its unlock prompt and wait for a person.
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        std::string exports = shell(services_script);
        std::string message;
        std::size_t at = 0;
        while ((at = exports.find("export ", at)) != std::string::npos) {
            auto eq = exports.find('=', at);
            auto end = exports.find('\n', eq);
            std::string name = exports.substr(at + 7, eq - at - 7);
            std::string quoted = exports.substr(eq + 1, end - eq - 1);
            // Values are printed with printf %q: undo its backslashes (ours need no more).
            std::string value;
            for (std::size_t i = 0; i < quoted.size(); ++i) {
                if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
                value += quoted[i];
            }
            ::setenv(name.c_str(), value.c_str(), 1);
            at = end;
        }
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) message = "services did not start: " + exports;
        else message = body();
        shell("bash " CORVANTINE_SOURCE_DIR "/scripts/services/keyring.sh stop >/dev/null 2>&1; "
              "bash " CORVANTINE_SOURCE_DIR "/scripts/services/dbus.sh stop >/dev/null 2>&1; "
              "rm -rf \"$CORVANTINE_KR_DIR\"");
        (void)!::write(fds[1], message.data(), message.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string message;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) message.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return message;
}

TEST(Keyring, SavedKeysAreReadBackByTheLookup) {
    ASSERT_NE(std::getenv("CORVANTINE_KEYRING_PID"), nullptr)
        << "these tests need the run's private keyring: eval \"$(bash scripts/services/dbus.sh start)\"; "
           "eval \"$(bash scripts/services/keyring.sh start)\"";
    LocalKeyProvider store;
    ASSERT_TRUE(store.set_key(kSpeech, "   "));  // stored blank: counts as missing
    ASSERT_TRUE(store.set_key(kClone, ""));
    EXPECT_EQ(key_text(credential(file(R"({"credentials": {"minimax-speech": {"apiKey": "from-file"}}})"),
                                  Purpose::speech)),
              "from-file");

    ASSERT_TRUE(voice_save_key("  sk-speech-1  ", Purpose::speech));
    EXPECT_EQ(store.read_key(kSpeech)->value_or(""), "sk-speech-1");
    EXPECT_FALSE(*store.read_key(kClone));  // the other purpose is untouched
    // The keyring goes before the file; the clone lookup falls back to the speech key.
    EXPECT_EQ(key_text(credential(file(R"({"credentials": {"minimax-speech": {"apiKey": "from-file"}}})"),
                                  Purpose::speech)),
              "sk-speech-1");
    EXPECT_EQ(key_text(credential(file("{}"), Purpose::clone)), "sk-speech-1");

    ASSERT_TRUE(voice_save_key("sk-clone-1", Purpose::clone));
    ASSERT_TRUE(voice_save_key("sk-speech-2", Purpose::speech));  // replaces, never adds
    EXPECT_EQ(key_text(credential(file("{}"), Purpose::clone)), "sk-clone-1");
    EXPECT_EQ(key_text(credential(file("{}"), Purpose::speech)), "sk-speech-2");
    EXPECT_EQ(shell("secret-tool search --all service TAVQ account " + std::string(kSpeech) +
                    " 2>/dev/null | grep -c '^secret = '"),
              "1\n");
    auto refused = voice_save_key("sk with space", Purpose::speech);
    EXPECT_EQ(refused.error(), "请输入有效的 MiniMax API Key");
    EXPECT_EQ(key_text(credential(file("{}"), Purpose::speech)), "sk-speech-2");
}

std::string locked_keyring_scenario() {
    LocalKeyProvider store(std::chrono::seconds(20));
    if (!store.set_key(kSpeech, "sk-before-lock")) return "could not store before locking";
    shell("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
          "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >/dev/null");
    std::string problems;
    auto key = credential(file("{}"), Purpose::speech);
    if (key) problems += "read a locked key; ";
    else if (key.error().rfind("凭据库访问失败：", 0) != 0) problems += "read: " + key.error() + "; ";
    auto saved = voice_save_key("sk-after-lock", Purpose::speech);
    if (saved) problems += "saved into a locked keyring; ";
    else if (saved.error().rfind("凭据库访问失败：", 0) != 0) problems += "save: " + saved.error() + "; ";
    // The file still serves when the keyring cannot.
    auto fallback = credential(file(R"({"credentials": {"minimax-clone": {"apiKey": "f"}}})"), Purpose::speech);
    if (!fallback || *fallback != "f") problems += "no fallback to the file; ";
    return problems;
}

std::string absent_service_scenario() {
    std::string problems;
    auto key = credential(file("{}"), Purpose::clone);
    if (key || key.error().rfind("凭据库访问失败：", 0) != 0) problems += "read: " + key_text(key) + "; ";
    auto saved = voice_save_key("sk-x", Purpose::clone);
    if (saved || saved.error().rfind("凭据库访问失败：", 0) != 0) problems += "save did not fail as expected; ";
    return problems;
}

// Shell commands that start a private bus with the keyring, or name a bus that does not
// exist, and print their export lines.
std::string services(bool with_keyring) {
    std::string dir = ::testing::TempDir();
    std::string script = "export XDG_RUNTIME_DIR=$(mktemp -d " + dir + "/corvantine-kr.XXXXXX); "
                         "echo export CORVANTINE_KR_DIR=$XDG_RUNTIME_DIR; ";
    if (with_keyring) {
        script += "out=$(bash " CORVANTINE_SOURCE_DIR "/scripts/services/dbus.sh start) && eval \"$out\" && "
                  "echo \"$out\" && bash " CORVANTINE_SOURCE_DIR "/scripts/services/keyring.sh start";
    } else {
        // A bus address where nothing listens: no session bus, so no Secret Service. No bus
        // or keyring of this child's: the stop at its end must not end the run's own.
        script += "echo export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/no-bus; "
                  "echo export CORVANTINE_DBUS_PID=; echo export CORVANTINE_DBUS_DIR=; "
                  "echo export CORVANTINE_KEYRING_PID=; echo export CORVANTINE_KEYRING_DIR=";
    }
    return "bash -c '" + script + "' 2>/dev/null";
}

TEST(Keyring, LockedKeyringIsAnAccessFailure) {
    EXPECT_EQ(in_child(services(true), locked_keyring_scenario), "");
}

TEST(Keyring, MissingSecretServiceIsAnAccessFailure) {
    EXPECT_EQ(in_child(services(false), absent_service_scenario), "");
}

}  // namespace
}  // namespace desktop::voice
