#include "ApertiumTranslationService.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>

#include "ModeFile.h"
#include "runtime/LanguageTag.h"

namespace corvantine {
namespace apertium {

constexpr const char* kNotInstalled = "本机未安装该语言对的翻译资源。";
constexpr const char* kClosed = "翻译服务已关闭。";

/// The pipelines of the pairs in use, shared between the service and the worker jobs it
/// starts, so that a job never touches the service itself. Thread-safe.
class PipelineRegistry {
public:
    PipelineRegistry(std::filesystem::path modeDirectory, PipelineLimits limits)
        : modeDirectory_(std::move(modeDirectory)), limits_(limits) {}

    /// The pair's pipeline, made from its mode on first use (not yet started). Fails when
    /// the pair has no usable mode or the registry is closed. Workers only (reads files).
    Result<std::shared_ptr<ApertiumPipeline>> pipelineFor(const std::string& source, const std::string& target) {
        std::lock_guard lock(mutex_);
        if (closed_) return fail(kClosed);
        std::string key = keyOf(source, target);
        if (auto it = pipelines_.find(key); it != pipelines_.end()) return it->second;
        auto modes = listPairModes(modeDirectory_);
        const PairMode* mode = findMode(modes, source, target);
        if (!mode) return fail(kNotInstalled);
        auto stages = readNullFlushStages(mode->file);
        if (!stages) return tl::unexpected(stages.error());
        auto pipeline = std::make_shared<ApertiumPipeline>(std::move(*stages), limits_);
        if (probe_) pipeline->setRequestProbe(probe_);
        pipelines_.emplace(key, pipeline);
        return pipeline;
    }

    std::vector<pid_t> processes(const std::string& source, const std::string& target) const {
        std::lock_guard lock(mutex_);
        auto it = pipelines_.find(keyOf(source, target));
        return it == pipelines_.end() ? std::vector<pid_t>{} : it->second->processIds();
    }

    void setProbe(std::function<void(pid_t)> probe) {
        std::lock_guard lock(mutex_);
        probe_ = std::move(probe);
    }

    /// Ends the programs of every pipeline that no request uses; the pipelines stay, and
    /// start again at their next request.
    void rest() {
        std::vector<std::shared_ptr<ApertiumPipeline>> pipelines;
        {
            std::lock_guard lock(mutex_);
            for (auto& [key, pipeline] : pipelines_) pipelines.push_back(pipeline);
        }
        for (auto& pipeline : pipelines) (void)pipeline->rest();
    }

    /// Kills and reaps every pipeline; later requests fail.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (auto& [key, pipeline] : pipelines_) pipeline->stop();
    }

    const std::filesystem::path& modeDirectory() const { return modeDirectory_; }

private:
    static std::string keyOf(const std::string& source, const std::string& target) {
        return language::minimalIdentifier(source) + ">" + language::minimalIdentifier(target);
    }

    const std::filesystem::path modeDirectory_;
    const PipelineLimits limits_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ApertiumPipeline>> pipelines_;
    std::function<void(pid_t)> probe_;
    bool closed_ = false;
};

/// Status checks in flight, with everyone waiting for each, and the package manager's
/// verdicts on pairs that have no mode. Shared with the worker jobs. Thread-safe.
class StatusBook {
public:
    /// Adds `done` to the pair's waiters; true when no check of the pair is running yet
    /// and the caller must start one.
    bool join(const std::string& key, Completion<PairStatus> done) {
        std::lock_guard lock(mutex_);
        auto& waiters = waiting_[key];
        waiters.push_back(std::move(done));
        return waiters.size() == 1;
    }

    /// Hands the check's answer to every waiter of the pair.
    void finish(const std::string& key, const Result<PairStatus>& answer) {
        std::vector<Completion<PairStatus>> waiters;
        {
            std::lock_guard lock(mutex_);
            auto it = waiting_.find(key);
            if (it == waiting_.end()) return;
            waiters = std::move(it->second);
            waiting_.erase(it);
        }
        for (auto& done : waiters) done(answer);
    }

    std::optional<PairStatus> verdict(const std::string& key) {
        std::lock_guard lock(mutex_);
        auto it = verdicts_.find(key);
        return it == verdicts_.end() ? std::nullopt : std::optional<PairStatus>(it->second);
    }

    void remember(const std::string& key, PairStatus status) {
        std::lock_guard lock(mutex_);
        verdicts_[key] = status;
    }

    /// An install (or a failed one) may change what the package manager says.
    void forgetVerdicts() {
        std::lock_guard lock(mutex_);
        verdicts_.clear();
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<Completion<PairStatus>>> waiting_;
    std::map<std::string, PairStatus> verdicts_;
};

namespace {

// The languages of every mode, in mode order: a language reachable through a one-way
// pair is offered too (as the source of its modes or their target); whether the chosen
// direction is installed is the pair's status.
std::vector<std::string> modeLanguages(const std::vector<PairMode>& modes) {
    std::vector<std::string> languages;
    auto add = [&](const std::string& tag) {
        if (std::find(languages.begin(), languages.end(), tag) == languages.end()) languages.push_back(tag);
    };
    for (const auto& m : modes) {
        if (m.source == m.target) continue;
        add(m.source);
        add(m.target);
    }
    return languages;
}

struct PairCheck {
    PairStatus status = PairStatus::unknown;
    PackageLookup package;
};

// Decides a pair's status: its mode, else what the package manager knows. Blocking.
PairCheck checkPair(const std::filesystem::path& modeDirectory, bool usePackageKit,
                    const PackageSource::Limits& limits, const std::string& source, const std::string& target) {
    PairCheck check;
    if (!language::matchesTagPattern(source) || !language::matchesTagPattern(target)) {
        check.status = PairStatus::unsupported;
        return check;
    }
    if (findMode(listPairModes(modeDirectory), source, target)) {
        check.status = PairStatus::installed;
        return check;
    }
    check.package = PackageSource(usePackageKit, limits).find(candidatePackages(source, target));
    switch (check.package.answer) {
        case PackageLookup::Answer::found:
            // An installed package without this direction's mode cannot translate it.
            check.status = check.package.installed ? PairStatus::unsupported : PairStatus::supported;
            break;
        case PackageLookup::Answer::notFound:
            check.status = PairStatus::unsupported;
            break;
        case PackageLookup::Answer::undecidable:
            check.status = PairStatus::unknown;
            break;
    }
    return check;
}

// Hands installation progress from the worker to the main thread until the preparation
// stops listening. PackageKit restarts its percentage for each phase (download, then
// install); the user sees it only ever grow. Main thread only.
struct ProgressRelay {
    std::function<void(double)> progress;
    bool listening = true;
    double shown = -1;

    void deliver(double fraction) {
        if (!listening || !progress || fraction <= shown) return;
        shown = fraction;
        progress(fraction);
    }
};

}  // namespace
}  // namespace apertium

using apertium::PairCheck;
using apertium::PipelineRegistry;

ApertiumTranslationService::ApertiumTranslationService(MainLoop& loop, ApertiumOptions options)
    : loop_(loop),
      options_(std::move(options)),
      registry_(std::make_shared<PipelineRegistry>(options_.modeDirectory, options_.limits)),
      statuses_(std::make_shared<apertium::StatusBook>()) {}

ApertiumTranslationService::~ApertiumTranslationService() { registry_->close(); }

Task<Result<std::vector<std::string>>> ApertiumTranslationService::supportedLanguages() {
    // Awaiters are built outside the co_await expression: GCC 12 destroys a capturing
    // lambda that is a temporary of that expression twice.
    auto reading = onWorker([directory = options_.modeDirectory] {
        return apertium::modeLanguages(apertium::listPairModes(directory));
    });
    co_return co_await reading;
}

Task<Result<PairStatus>> ApertiumTranslationService::status(std::string source, std::string target) {
    auto directory = options_.modeDirectory;
    bool usePackageKit = options_.usePackageKit;
    auto limits = options_.packageLimits;
    const std::string key = language::minimalIdentifier(source) + ">" + language::minimalIdentifier(target);
    auto book = statuses_;
    auto checking = awaitCallback<PairStatus>([=](MainLoop& loop, Completion<PairStatus> done) -> std::function<void()> {
        if (!book->join(key, std::move(done))) return {};
        loop.runOnWorker(
            [=] {
                PairStatus status;
                auto known = book->verdict(key);
                if (known && !apertium::findMode(apertium::listPairModes(directory), source, target)) {
                    status = *known;
                } else {
                    status = apertium::checkPair(directory, usePackageKit, limits, source, target).status;
                    if (status == PairStatus::supported || status == PairStatus::unsupported) {
                        book->remember(key, status);
                    }
                }
                book->finish(key, status);
            },
            WorkLane::packages);
        return {};
    });
    co_return co_await checking;
}

Task<Result<void>> ApertiumTranslationService::prepare(std::string source, std::string target,
                                                       std::function<void(double)> progress) {
    auto directory = options_.modeDirectory;
    bool usePackageKit = options_.usePackageKit;
    auto limits = options_.packageLimits;
    statuses_->forgetVerdicts();
    auto checking = onWorker([=] { return apertium::checkPair(directory, usePackageKit, limits, source, target); },
                             WorkLane::packages);
    auto check = co_await checking;
    if (!check) co_return tl::unexpected(check.error());

    switch (check->status) {
        case PairStatus::installed:
            break;
        case PairStatus::unsupported:
            co_return fail("本机无法获取该语言对的翻译资源。");
        case PairStatus::unknown:
            co_return fail("无法确定该语言对的翻译资源能否安装。");
        case PairStatus::supported: {
            const apertium::PackageLookup package = check->package;
            if (!package.throughPackageKit) co_return fail("请先安装软件包 " + package.name + "。");
            auto relay = std::make_shared<apertium::ProgressRelay>();
            relay->progress = std::move(progress);
            auto installing = awaitCallback<void>(
                [package, relay, usePackageKit, limits](MainLoop& loop, Completion<void> done) -> std::function<void()> {
                    auto cancel = std::make_shared<std::atomic<bool>>(false);
                    MainLoop* main = &loop;
                    loop.runOnWorker([main, package, relay, usePackageKit, limits, cancel, done] {
                        auto report = [main, relay](double fraction) {
                            main->post([relay, fraction] { relay->deliver(fraction); });
                        };
                        done(apertium::PackageSource(usePackageKit, limits).install(package, report, *cancel));
                    }, WorkLane::install);
                    return [cancel] { cancel->store(true); };
                });
            auto installed = co_await installing;
            relay->listening = false;
            if (!installed) co_return tl::unexpected(installed.error());
            break;
        }
    }

    auto warming = onWorker([registry = registry_, source, target]() -> Result<void> {
        auto pipeline = registry->pipelineFor(source, target);
        if (!pipeline) return tl::unexpected(pipeline.error());
        return (*pipeline)->warmUp();
    }, WorkLane::translation);
    co_return co_await warming;
}

Task<Result<std::string>> ApertiumTranslationService::translate(std::string text, std::string source,
                                                                std::string target) {
    auto translating = onWorker(
        [registry = registry_, text = std::move(text), source = std::move(source), target = std::move(target)]() -> Result<std::string> {
            auto pipeline = registry->pipelineFor(source, target);
            if (!pipeline) return tl::unexpected(pipeline.error());
            return (*pipeline)->translate(text);
        },
        WorkLane::translation);
    co_return co_await translating;
}

void ApertiumTranslationService::pairChosen(const std::string& source, const std::string& target) {
    auto registry = registry_;
    loop_.runOnWorker([registry, source, target] {
        // Loading the dictionaries is what makes a first line slow; a failure here is
        // reported by the first real request instead.
        if (auto pipeline = registry->pipelineFor(source, target)) (void)(*pipeline)->warmUp();
    }, WorkLane::translation);
}

void ApertiumTranslationService::release() {
    // On a worker: ending the programs waits until they are reaped. A pipeline serving a
    // request meanwhile keeps its programs; the next request after the end restarts them.
    loop_.runOnWorker([registry = registry_] { registry->rest(); }, WorkLane::translation);
}

std::vector<pid_t> ApertiumTranslationService::pipelineProcesses(const std::string& source,
                                                                 const std::string& target) const {
    return registry_->processes(source, target);
}

void ApertiumTranslationService::setRequestProbe(std::function<void(pid_t)> probe) { registry_->setProbe(std::move(probe)); }

std::unique_ptr<TranslationService> makeApertiumTranslationService(MainLoop& loop) {
    return std::make_unique<ApertiumTranslationService>(loop, ApertiumOptions{});
}

std::unique_ptr<ApertiumTranslationService> makeApertiumTranslationService(MainLoop& loop, ApertiumOptions options) {
    return std::make_unique<ApertiumTranslationService>(loop, std::move(options));
}

}  // namespace corvantine
