// The Apertium backend against the real engine (apertium, apertium-eng-spa and
// apertium-eng-cat installed) and the system's package manager. A few cases use a mode
// directory of their own whose "pipelines" are ordinary programs (sed, tail), to reach
// the states the real engine does not enter on request: hanging, missing, chattering.

#include <glib.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/apertium/ApertiumPipeline.h"
#include "platform/linux/apertium/ApertiumTranslationService.h"
#include "platform/linux/apertium/ModeFile.h"
#include "runtime/LanguageTag.h"
#include "runtime/Text.h"
#include "studio/TranslationJob.h"
#include "testing/ManualLoop.h"

using namespace corvantine;
using namespace std::chrono_literals;
using corvantine::testing::ManualLoop;

namespace {

constexpr const char* kDied = "翻译程序意外退出，下次翻译时将重新启动。";
constexpr const char* kStalled = "翻译程序没有及时响应，已被停止，下次翻译时将重新启动。";

// Runs `task` on `loop` until it and every worker job it started have finished.
template <class T>
Result<T> run(ManualLoop& loop, Task<Result<T>> task) {
    std::optional<Result<T>> out;
    spawn(loop, std::move(task), [&out](Result<T> r) { out.emplace(std::move(r)); });
    loop.runUntilIdle();
    if (!out) return fail("the task did not finish");
    return std::move(*out);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// True once `pid` is neither running nor a zombie: it was reaped.
bool reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Blocks until `pid` (a child of ours) has exited, leaving it for its owner to reap.
void awaitExit(pid_t pid) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

// The processes whose parent is this test program.
std::vector<pid_t> childProcesses() {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == ::getpid()) {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

std::size_t count(const std::string& text, char c) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), c)); }

// A mode directory of the test's own.
class FakeModes {
public:
    FakeModes() : dir_(std::filesystem::temp_directory_path() / ("corvantine-fake-modes-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~FakeModes() { std::filesystem::remove_all(dir_); }
    void add(const std::string& name, const std::string& command) { std::ofstream(dir_ / (name + ".mode")) << command << "\n"; }
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

class ApertiumService : public ::testing::Test {
protected:
    std::unique_ptr<ApertiumTranslationService> make(ApertiumOptions options = {}) {
        return makeApertiumTranslationService(loop, std::move(options));
    }
    /// Starts the English → Spanish and English → Catalan pipelines and gives their
    /// processes' ids.
    std::vector<pid_t> startTwoPairs(ApertiumTranslationService& service) {
        service.pairChosen("en", "es");
        service.pairChosen("en", "ca");
        loop.runUntilIdle();
        auto pids = service.pipelineProcesses("en", "es");
        auto catalan = service.pipelineProcesses("en", "ca");
        pids.insert(pids.end(), catalan.begin(), catalan.end());
        return pids;
    }
    ManualLoop loop;
};

// --- the real engine --------------------------------------------------------------

TEST_F(ApertiumService, EnglishBecomesSpanishAndCatalan) {
    auto service = make();
    auto spanish = run(loop, service->translate("I have a black cat.", "en-US", "es"));
    ASSERT_TRUE(spanish) << spanish.error().message();
    EXPECT_TRUE(contains(*spanish, "gato")) << *spanish;
    EXPECT_TRUE(contains(*spanish, "negro")) << *spanish;
    EXPECT_FALSE(contains(*spanish, "*")) << "unknown-word marks are off: " << *spanish;

    auto catalan = run(loop, service->translate("The dog sleeps in the house.", "en", "ca"));
    ASSERT_TRUE(catalan) << catalan.error().message();
    EXPECT_TRUE(contains(*catalan, "gos")) << *catalan;
    EXPECT_TRUE(contains(*catalan, "casa")) << *catalan;

    auto english = run(loop, service->translate("El perro come.", "es", "en"));
    ASSERT_TRUE(english) << english.error().message();
    EXPECT_TRUE(contains(*english, "dog")) << *english;
}

TEST_F(ApertiumService, UnknownWordsComeThroughWithoutMarks) {
    auto service = make();
    auto answer = run(loop, service->translate("The xyzzy dogs runned quickly.", "en", "es"));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(contains(*answer, "xyzzy")) << *answer;
    EXPECT_TRUE(contains(*answer, "runned")) << *answer;
    for (char mark : {'*', '#', '@'}) EXPECT_EQ(count(*answer, mark), 0u) << *answer;
}

TEST_F(ApertiumService, LanguageListHoldsTheInstalledPairsLanguages) {
    auto service = make();
    auto languages = run(loop, service->supportedLanguages());
    ASSERT_TRUE(languages) << languages.error().message();
    for (const char* tag : {"en", "es", "ca"}) {
        EXPECT_NE(std::find(languages->begin(), languages->end(), tag), languages->end()) << tag;
        EXPECT_FALSE(language::chineseDisplayName(tag).empty()) << tag;
    }
    for (const auto& tag : *languages) EXPECT_EQ(tag, language::minimalIdentifier(tag)) << "minimal tags only";
}

TEST_F(ApertiumService, PairStatusesComeFromModesAndThePackageManager) {
    auto service = make();
    struct Case {
        const char* source;
        const char* target;
        PairStatus status;
    };
    // en→gl and es→ca: Debian has apertium-en-gl and apertium-spa-cat; the test machine
    // does not install them.
    const Case cases[] = {
        {"en", "es", PairStatus::installed},        {"en-US", "es", PairStatus::installed},
        {"es", "en", PairStatus::installed},        {"en", "ca", PairStatus::installed},
        {"ca", "en", PairStatus::installed},        {"en", "gl", PairStatus::supported},
        {"es", "ca", PairStatus::supported},        {"zh-Hans", "en", PairStatus::unsupported},
        {"zh", "en", PairStatus::unsupported},      {"not a tag", "en", PairStatus::unsupported},
    };
    for (const auto& c : cases) {
        auto status = run(loop, service->status(c.source, c.target));
        ASSERT_TRUE(status) << c.source << "→" << c.target << ": " << status.error().message();
        EXPECT_EQ(*status, c.status) << c.source << "→" << c.target;
    }
}

TEST_F(ApertiumService, ReservedCharactersAndLineBreaksSurviveAndTheNextRequestIsIntact) {
    auto service = make();
    const std::string text = "Price ^5$ / \\ @home <b> [x] {y}\nThe dog eats.\n\nEmail a@b.com {}[]<>^$";
    for (const char* target : {"es", "ca"}) {
        auto answer = run(loop, service->translate(text, "en", target));
        ASSERT_TRUE(answer) << target << ": " << answer.error().message();
        for (char c : std::string("^$/\\@<>[]{}\n")) {
            EXPECT_EQ(count(*answer, c), count(text, c)) << target << " '" << c << "' in: " << *answer;
        }
        auto next = run(loop, service->translate("The cat sleeps.", "en", target));
        ASSERT_TRUE(next) << next.error().message();
        EXPECT_TRUE(contains(*next, "gat")) << *next;
        EXPECT_FALSE(contains(*next, "Price")) << "no rest of the earlier answer: " << *next;
    }
}

TEST_F(ApertiumService, KillingThePipelineMidRequestFailsThatRequestAndTheNextSucceeds) {
    auto service = make();
    std::atomic<int> requests{0};
    // Runs when the whole block but its final NUL is written: the engine cannot have
    // answered yet.
    service->setRequestProbe([&](pid_t group) {
        if (requests++ == 0) ::kill(-group, SIGKILL);
    });
    auto killed = run(loop, service->translate("The dog eats.", "en", "es"));
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error().message(), kDied);
    EXPECT_TRUE(service->pipelineProcesses("en", "es").empty()) << "the dead pipeline is reaped";

    auto next = run(loop, service->translate("The dog eats.", "en", "es"));
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_TRUE(contains(*next, "perro")) << *next;
}

TEST_F(ApertiumService, APipelineThatDiedBetweenRequestsIsRestartedForTheNext) {
    auto service = make();
    ASSERT_TRUE(run(loop, service->translate("The dog eats.", "en", "es")));
    auto before = service->pipelineProcesses("en", "es");
    ASSERT_FALSE(before.empty());
    ::kill(-before.front(), SIGKILL);
    for (pid_t pid : before) awaitExit(pid);

    auto answer = run(loop, service->translate("The cat sleeps.", "en", "es"));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(contains(*answer, "gato")) << *answer;
    for (pid_t pid : before) EXPECT_TRUE(reaped(pid)) << pid;
    EXPECT_NE(service->pipelineProcesses("en", "es"), before);
}

TEST_F(ApertiumService, APipelineKilledBetweenRequestsIsReapedWithoutWaitingForTheNext) {
    auto service = make();
    ASSERT_TRUE(run(loop, service->translate("The dog eats.", "en", "es")));
    auto before = service->pipelineProcesses("en", "es");
    ASSERT_FALSE(before.empty());
    ::kill(-before.front(), SIGKILL);
    // No request follows: the pipeline's own watch reaps them (a generous limit; it
    // normally takes a moment).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto allReaped = [&] { return std::all_of(before.begin(), before.end(), reaped); };
    while (!allReaped() && std::chrono::steady_clock::now() < deadline) ::poll(nullptr, 0, 10);
    for (pid_t pid : before) EXPECT_TRUE(reaped(pid)) << pid << " is left as a zombie";
    EXPECT_TRUE(service->pipelineProcesses("en", "es").empty());

    auto answer = run(loop, service->translate("The cat sleeps.", "en", "es"));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(contains(*answer, "gato")) << *answer;
}

TEST_F(ApertiumService, RequestsOfOnePairAreServedOneAtATimeWithTheirOwnAnswers) {
    auto service = make();
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"The dog eats.", "perro"}, {"The cat sleeps.", "gato"}, {"I have a house.", "casa"}, {"Good morning.", "d"}};
    std::vector<std::optional<Result<std::string>>> answers(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        spawn(loop, service->translate(requests[i].first, "en", "es"),
              [&answers, i](Result<std::string> r) { answers[i].emplace(std::move(r)); });
    }
    loop.runUntilIdle();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        ASSERT_TRUE(answers[i].has_value());
        ASSERT_TRUE(*answers[i]) << answers[i]->error().message();
        EXPECT_TRUE(contains(**answers[i], requests[i].second)) << **answers[i];
    }
}

TEST_F(ApertiumService, BadInputGetsAnAnswerOrAClearFailureAndNeverHangs) {
    auto service = make();

    std::string large;
    while (large.size() < 100'000) large += "The dog eats the food in the house. ";
    large.resize(100'000);
    auto big = run(loop, service->translate(large, "en", "es"));
    ASSERT_TRUE(big) << big.error().message();
    EXPECT_GT(big->size(), 50'000u);
    EXPECT_TRUE(contains(*big, "perro"));

    auto withNul = run(loop, service->translate(std::string("The dog\0 eats.\0\0", 16), "en", "es"));
    ASSERT_TRUE(withNul) << withNul.error().message();
    EXPECT_EQ(withNul->find('\0'), std::string::npos);
    EXPECT_TRUE(contains(*withNul, "perro")) << *withNul;

    auto invalid = run(loop, service->translate("The \xff\xfe dog \xc3 eats.", "en", "es"));
    ASSERT_TRUE(invalid) << invalid.error().message();
    EXPECT_TRUE(text::isValidUtf8(*invalid));
    EXPECT_TRUE(contains(*invalid, "perro")) << *invalid;

    auto blank = run(loop, service->translate(" \n ", "en", "es"));
    ASSERT_TRUE(blank);
    EXPECT_EQ(*blank, " \n ");

    auto after = run(loop, service->translate("The cat sleeps.", "en", "es"));
    ASSERT_TRUE(after) << after.error().message();
    EXPECT_TRUE(contains(*after, "gato")) << *after;
}

TEST_F(ApertiumService, PreparingAnInstalledPairStartsItsPipeline) {
    auto service = make();
    std::vector<double> progress;
    auto prepared = run(loop, service->prepare("en", "ca", [&](double p) { progress.push_back(p); }));
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_FALSE(service->pipelineProcesses("en", "ca").empty());
}

TEST_F(ApertiumService, PreparingAPairThatCannotBeInstalledHereFailsWithItsReason) {
    ApertiumOptions options;
    options.usePackageKit = false;
    auto service = make(options);
    auto missing = run(loop, service->prepare("en", "gl", nullptr));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "请先安装软件包 apertium-en-gl。");

    auto unsupported = run(loop, service->prepare("zh-Hans", "en", nullptr));
    ASSERT_FALSE(unsupported);
    EXPECT_EQ(unsupported.error().message(), "本机无法获取该语言对的翻译资源。");

    auto notInstalled = run(loop, service->translate("Hello.", "zh-Hans", "en"));
    ASSERT_FALSE(notInstalled);
    EXPECT_EQ(notInstalled.error().message(), "本机未安装该语言对的翻译资源。");
}

TEST_F(ApertiumService, ChoosingAPairStartsItsPipelineInTheBackground) {
    auto service = make();
    service->pairChosen("en", "es");
    loop.runUntilIdle();
    EXPECT_FALSE(service->pipelineProcesses("en", "es").empty());
}

TEST_F(ApertiumService, ReleasingEndsIdlePipelinesAndTheNextRequestStartsThemAgain) {
    auto service = make();
    const auto pids = startTwoPairs(*service);
    ASSERT_GE(pids.size(), 10u);
    service->release();
    loop.runUntilIdle();
    for (pid_t pid : pids) EXPECT_TRUE(reaped(pid)) << pid;
    EXPECT_TRUE(service->pipelineProcesses("en", "es").empty());
    EXPECT_TRUE(service->pipelineProcesses("en", "ca").empty());

    auto answer = run(loop, service->translate("The cat sleeps.", "en", "es"));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(contains(*answer, "gato")) << *answer;
    EXPECT_FALSE(service->pipelineProcesses("en", "es").empty());
}

TEST_F(ApertiumService, AReleaseDuringARequestLeavesThatRequestAndItsProgramsAlone) {
    auto modes = apertium::listPairModes("/usr/share/apertium/modes");
    const apertium::PairMode* mode = apertium::findMode(modes, "en", "es");
    ASSERT_NE(mode, nullptr);
    auto stages = apertium::readNullFlushStages(mode->file);
    ASSERT_TRUE(stages);
    apertium::ApertiumPipeline pipeline(*stages, {});
    std::optional<bool> restedMidRequest;
    // The probe runs while the request holds the pipeline; the release comes from
    // another thread, as the service's worker would send it.
    pipeline.setRequestProbe([&](pid_t) { std::thread([&] { restedMidRequest = pipeline.rest(); }).join(); });
    auto answer = pipeline.translate("The dog eats.");
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(contains(*answer, "perro")) << *answer;
    EXPECT_EQ(restedMidRequest, false);
    const auto running = pipeline.processIds();
    EXPECT_FALSE(running.empty());

    EXPECT_TRUE(pipeline.rest());
    EXPECT_TRUE(pipeline.processIds().empty());
    for (pid_t pid : running) EXPECT_TRUE(reaped(pid)) << pid;
    auto again = pipeline.translate("The cat sleeps.");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_TRUE(contains(*again, "gato")) << *again;
}

TEST_F(ApertiumService, DestroyingTheServiceKillsAndReapsEveryProcess) {
    auto service = make();
    const auto pids = startTwoPairs(*service);
    ASSERT_GE(pids.size(), 10u);
    service.reset();
    for (pid_t pid : pids) EXPECT_TRUE(reaped(pid)) << pid;
    EXPECT_TRUE(childProcesses().empty());
}

TEST_F(ApertiumService, AGlossaryTermSurvivesTheRealEngine) {
    auto service = make();
    auto translateFn = [&](std::string text) { return service->translate(std::move(text), "en", "es"); };
    TranslationJob job{Uuid::make(), "I stream with OBS and my cat every day.", "en", "es",
                       {{"OBS", "OBS Studio"}, {"cat", "michi"}}};
    auto answer = run(loop, render(job, translateFn));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_TRUE(contains(*answer, "OBS Studio")) << *answer;
    EXPECT_TRUE(contains(*answer, "michi")) << *answer;
    EXPECT_FALSE(contains(*answer, "gato")) << *answer;
}

TEST(ApertiumOnTheProgramsLoop, TranslatesWithTheGLibLoopAndWorkers) {
    auto loop = makeGLibMainLoop();
    auto service = makeApertiumTranslationService(*loop, ApertiumOptions{});
    service->pairChosen("en", "es");
    std::optional<Result<std::string>> answer;
    spawn(*loop, service->translate("The dog eats.", "en", "es"), [&](Result<std::string> r) { answer = r; });
    // Bounded by the pipeline's own time limits and the test's.
    while (!answer) g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(*answer) << answer->error().message();
    EXPECT_TRUE(contains(**answer, "perro")) << **answer;
    auto pids = service->pipelineProcesses("en", "es");
    service.reset();
    for (pid_t pid : pids) EXPECT_TRUE(reaped(pid)) << pid;
}

// --- states the real engine does not enter on request -------------------------------

TEST_F(ApertiumService, LanguagesOfOneWayPairsAreOfferedToo) {
    FakeModes modes;
    modes.add("eng-fra", "sed -u -e s/Hello/Bonjour/g");
    modes.add("fra-eng", "sed -u -e s/Bonjour/Hello/g");
    modes.add("deu-eng", "sed -u");
    modes.add("eng-fra_CA", "sed -u");
    ApertiumOptions options;
    options.modeDirectory = modes.path();
    auto service = make(options);
    auto languages = run(loop, service->supportedLanguages());
    ASSERT_TRUE(languages);
    // German is reachable only as a source (deu→eng).
    EXPECT_EQ(*languages, (std::vector<std::string>{"de", "en", "fr"}));
    EXPECT_EQ(*run(loop, service->status("de", "en")), PairStatus::installed);

    auto answer = run(loop, service->translate("Hello, world.", "en", "fr"));
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(*answer, "Bonjour, world.");
}

TEST_F(ApertiumService, AStuckPipelineIsKilledAtItsTimeLimit) {
    FakeModes modes;
    modes.add("eng-fra", "tail -f /dev/null");
    ApertiumOptions options;
    options.modeDirectory = modes.path();
    options.limits.base = 300ms;
    options.limits.startup = 0ms;
    auto service = make(options);
    pid_t group = 0;
    service->setRequestProbe([&](pid_t g) { group = g; });
    auto answer = run(loop, service->translate("Hello.", "en", "fr"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), kStalled);
    ASSERT_NE(group, 0);
    EXPECT_TRUE(reaped(group));
    EXPECT_TRUE(service->pipelineProcesses("en", "fr").empty());
}

TEST_F(ApertiumService, AProgramThatCannotStartFailsTheRequestWithItsName) {
    FakeModes modes;
    modes.add("eng-fra", "sed -u | corvantine-no-such-program --flag");
    ApertiumOptions options;
    options.modeDirectory = modes.path();
    auto service = make(options);
    auto answer = run(loop, service->translate("Hello.", "en", "fr"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "无法启动翻译程序 corvantine-no-such-program。");
    EXPECT_TRUE(childProcesses().empty()) << "the stages already started are reaped";
}

TEST_F(ApertiumService, AnAnswerOutOfStepRestartsThePipelineAndLaterAnswersStayRight) {
    FakeModes modes;
    // Answers every block twice, both answers in one write (two separate writes would
    // race with the next request, which no reader can tell apart from a late answer).
    modes.add("eng-fra", "sed -u -e 's/.*/&\\x00&/'");
    ApertiumOptions options;
    options.modeDirectory = modes.path();
    auto service = make(options);
    for (const char* text : {"one", "two", "three"}) {
        auto answer = run(loop, service->translate(text, "en", "fr"));
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ(*answer, text);
    }
}

}  // namespace

// Checks of a pair already being checked share one run, and the package manager is asked
// about a pair without a mode only once (the check follows every translation).
TEST_F(ApertiumService, StatusChecksAreSharedAndThePackageManagersVerdictIsKept) {
    const auto bin = std::filesystem::temp_directory_path() / ("corvantine-apt-count-" + std::to_string(::getpid()));
    std::filesystem::create_directories(bin);
    const auto log = bin / "runs";
    {
        std::ofstream script(bin / "apt-cache");
        script << "#!/bin/sh\necho run >> '" << log.string() << "'\nexec /usr/bin/apt-cache \"$@\"\n";
    }
    std::filesystem::permissions(bin / "apt-cache", std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    auto runs = [&] {
        std::ifstream in(log);
        return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    };

    ApertiumOptions options;
    options.usePackageKit = false;
    auto service = make(options);
    std::vector<std::optional<Result<PairStatus>>> answers(3);
    for (auto& answer : answers) {
        spawn(loop, service->status("en", "gl"), [&answer](Result<PairStatus> r) { answer = r; });
    }
    loop.runUntilIdle();
    for (const auto& answer : answers) {
        ASSERT_TRUE(answer && *answer);
        EXPECT_EQ(**answer, PairStatus::supported);
    }
    const auto once = runs();
    EXPECT_GT(once, 0);
    EXPECT_EQ(*run(loop, service->status("en", "gl")), PairStatus::supported);
    EXPECT_EQ(*run(loop, service->status("en", "es")), PairStatus::installed);
    EXPECT_EQ(runs(), once);

    ::setenv("PATH", path.c_str(), 1);
    std::filesystem::remove_all(bin);
}
