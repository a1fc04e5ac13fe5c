#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Result.h"

namespace corvantine::apertium {

/// Debian's package names that may carry the translation data for `source` and `target`
/// (BCP-47 tags), most likely first. Packages are named after both languages in either
/// order, with three-letter codes ("apertium-eng-spa") or, for older pairs, two-letter
/// codes ("apertium-fr-es"); the list holds every such spelling. Empty for tags that are
/// not language tags.
std::vector<std::string> candidatePackages(std::string_view source, std::string_view target);

/// What the system's package manager knows of a set of package names.
struct PackageLookup {
    enum class Answer {
        found,        ///< `name` is installed or can be installed
        notFound,     ///< the package manager knows none of the names
        undecidable,  ///< no package manager answered
    };
    Answer answer = Answer::undecidable;
    std::string name;        ///< the first name (in the order asked) that was found
    std::string packageId;   ///< PackageKit's id for installing it; empty without PackageKit
    bool installed = false;  ///< the package is already installed
    bool throughPackageKit = false;
};

/// The system's package manager: PackageKit on the system D-Bus where it runs, else
/// apt-cache, run as an argv with a time limit.
///
/// Every call blocks its thread (workers only) and ends within its time limit. Uses its
/// own GLib main context on the calling thread, so it needs no running main loop.
class PackageSource {
public:
    struct Limits {
        std::chrono::milliseconds query{20'000};    ///< one PackageKit resolve or apt-cache run
        std::chrono::milliseconds install{1'800'000};  ///< a whole installation, download included
    };

    /// `usePackageKit` false asks apt-cache only (and makes `install` unavailable).
    explicit PackageSource(bool usePackageKit, Limits limits);
    explicit PackageSource(bool usePackageKit) : PackageSource(usePackageKit, Limits{}) {}

    /// Looks `names` up; the first name found in their order wins.
    PackageLookup find(const std::vector<std::string>& names) const;

    /// True when PackageKit answers on the system bus.
    bool packageKitAvailable() const;

    /// Installs `package` (a lookup found through PackageKit) with PackageKit, which
    /// asks the user for consent through the desktop's authorisation agent. `progress`
    /// receives 0–1 on this thread. Setting `cancel` asks PackageKit to stop. Fails with a
    /// Chinese message naming the package.
    Result<void> install(const PackageLookup& package, const std::function<void(double)>& progress,
                         const std::atomic<bool>& cancel) const;

private:
    bool usePackageKit_;
    Limits limits_;
};

}  // namespace corvantine::apertium
