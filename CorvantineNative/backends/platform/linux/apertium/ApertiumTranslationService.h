#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ApertiumPipeline.h"
#include "PackageSource.h"
#include "platform/TranslationService.h"
#include "runtime/MainLoop.h"

namespace corvantine {

namespace apertium {
class PipelineRegistry;
class StatusBook;
}

/// Where the Apertium backend looks and how long it waits.
struct ApertiumOptions {
    /// The installed pair modes ("<source>-<target>.mode").
    std::filesystem::path modeDirectory = "/usr/share/apertium/modes";
    /// Ask PackageKit on the system bus before apt-cache; false: apt-cache only (and no
    /// installation).
    bool usePackageKit = true;
    apertium::PipelineLimits limits;
    apertium::PackageSource::Limits packageLimits;
};

/// On-device translation with Apertium.
///
/// Languages are those of the installed pair modes that translate in both directions.
/// A pair is installed when its mode exists, supported when the package manager can
/// install a package for it, unsupported otherwise, unknown when no package manager
/// answers. Each pair that is used gets one long-running null-flush pipeline (see
/// `ApertiumPipeline`), started when the pair is chosen, prepared or first asked for,
/// restarted after it died or was released, and killed with all its processes when the
/// service is destroyed.
///
/// Main thread, like every `TranslationService`; blocking work (reading modes, asking
/// the package manager, talking to the pipelines) runs on the loop's workers.
class ApertiumTranslationService final : public TranslationService {
public:
    ApertiumTranslationService(MainLoop& loop, ApertiumOptions options);
    /// A status check of a pair already being checked joins that check; the package
    /// manager's verdict on a pair without a mode is remembered until the next `prepare`,
    /// so the check that follows every translation only lists the modes.
    ///
    /// Kills and reaps every pipeline's processes before returning.
    ~ApertiumTranslationService() override;

    Task<Result<std::vector<std::string>>> supportedLanguages() override;
    Task<Result<PairStatus>> status(std::string source, std::string target) override;
    Task<Result<void>> prepare(std::string source, std::string target, std::function<void(double)> progress) override;
    Task<Result<std::string>> translate(std::string text, std::string source, std::string target) override;
    void pairChosen(const std::string& source, const std::string& target) override;
    /// Ends the programs of every pipeline that is not serving a request.
    void release() override;

    /// The pids of the pair's running pipeline, first program first; empty when it is not
    /// running. Any thread (tests and benchmarks).
    std::vector<pid_t> pipelineProcesses(const std::string& source, const std::string& target) const;

    /// See `ApertiumPipeline::setRequestProbe`; applies to pipelines created afterwards.
    /// Tests only.
    void setRequestProbe(std::function<void(pid_t)> probe);

private:
    MainLoop& loop_;
    const ApertiumOptions options_;
    std::shared_ptr<apertium::PipelineRegistry> registry_;
    std::shared_ptr<apertium::StatusBook> statuses_;
};

/// The service for the program: the system's mode directory, PackageKit where it runs.
std::unique_ptr<TranslationService> makeApertiumTranslationService(MainLoop& loop);

/// The service with explicit options (tests, benchmarks).
std::unique_ptr<ApertiumTranslationService> makeApertiumTranslationService(MainLoop& loop, ApertiumOptions options);

}  // namespace corvantine
