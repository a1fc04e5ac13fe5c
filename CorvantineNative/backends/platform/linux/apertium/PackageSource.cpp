/*
 * Works out which Debian packages could hold a language pair, looks them up and installs one.
 * Lookups go to PackageKit first and fall back to apt-cache when PackageKit gives no usable
 * answer; installing works through PackageKit alone and needs the package id that its lookup
 * returned. Each PackageKit job is a Transaction object: creating it subscribes to the signals,
 * call() starts a method, and runUntilFinished() then dispatches the signals that fill in
 * packages, progress and exit code. A Transaction must be created, run and destroyed on one
 * thread, because it installs its own main context there.
 */
#include "PackageSource.h"

#include <gio/gio.h>
#include <unicode/locid.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "platform/linux/process/ChildProcess.h"
#include "runtime/LanguageTag.h"

namespace corvantine::apertium {
namespace {

// PackageKit's enumerations, as numbers on the bus.
constexpr guint64 kFilterNone = 1u << 1;          // pk_bitfield_value(PK_FILTER_ENUM_NONE)
constexpr guint64 kFlagOnlyTrusted = 1u << 1;     // pk_bitfield_value(PK_TRANSACTION_FLAG_ENUM_ONLY_TRUSTED)
constexpr guint kInfoInstalled = 1;               // PK_INFO_ENUM_INSTALLED
constexpr guint kInfoAvailable = 2;               // PK_INFO_ENUM_AVAILABLE
constexpr guint kExitSuccess = 1;                 // PK_EXIT_ENUM_SUCCESS
constexpr guint kExitCancelled = 3;               // PK_EXIT_ENUM_CANCELLED
// Lies above the 0 to 100 range that handle() passes on, so a change without a percentage reports
// nothing.
constexpr guint kPercentageUnknown = 101;

constexpr const char* kService = "org.freedesktop.PackageKit";
constexpr const char* kManagerPath = "/org/freedesktop/PackageKit";
constexpr const char* kManagerInterface = "org.freedesktop.PackageKit";
constexpr const char* kTransactionInterface = "org.freedesktop.PackageKit.Transaction";

// The language codes Debian's package names may use for `tag`: ISO 639-2/3 first, then
// the two-letter code.
std::vector<std::string> codesFor(std::string_view tag) {
    // The order of the result sets the order of the package names. For "pt-BR" the subtag is "pt"
    // and ICU gives "por", so the codes are {"por", "pt"}.
    std::vector<std::string> codes;
    if (!language::matchesTagPattern(tag)) return codes;
    std::string minimal = language::minimalIdentifier(tag);
    std::string subtag = minimal.substr(0, minimal.find_first_of("-_"));
    std::transform(subtag.begin(), subtag.end(), subtag.begin(), [](unsigned char c) { return std::tolower(c); });
    icu::Locale locale(subtag.c_str());
    std::string iso3 = locale.getISO3Language();
    // ICU returns an empty string for a language it does not know; the subtag is then the only
    // code.
    if (!iso3.empty()) codes.push_back(iso3);
    // A language without a two-letter code has the same text in both forms and must be listed
    // once.
    if (std::find(codes.begin(), codes.end(), subtag) == codes.end()) codes.push_back(subtag);
    return codes;
}

void addUnique(std::vector<std::string>& names, std::string name) {
    // A linear search instead of a set, because the order of `names` is the order of preference.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
}

// "apertium-eng-spa;0.8.1-2;all;debian-bookworm-main" → "apertium-eng-spa".
std::string nameOfPackageId(std::string_view id) { return std::string(id.substr(0, id.find(';'))); }

// One PackageKit transaction, driven on a private main context of the calling thread so
// that it needs no running application loop.
class Transaction {
public:
    static std::unique_ptr<Transaction> create(std::chrono::milliseconds callLimit) {
        GError* error = nullptr;
        // This reference to the shared bus connection passes to the Transaction, whose destructor
        // drops it; until then each failure path must release it here.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (!bus) {
            g_clear_error(&error);
            return nullptr;
        }
        GVariant* reply = g_dbus_connection_call_sync(bus, kService, kManagerPath, kManagerInterface,
                                                      "CreateTransaction", nullptr, G_VARIANT_TYPE("(o)"),
                                                      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(callLimit.count()),
                                                      nullptr, &error);
        if (!reply) {
            g_clear_error(&error);
            g_object_unref(bus);
            return nullptr;
        }
        const gchar* path = nullptr;
        // "&o" borrows the path from `reply`. The constructor takes a std::string copy, so the
        // reply may be released only after the object is built.
        g_variant_get(reply, "(&o)", &path);
        auto transaction = std::unique_ptr<Transaction>(new Transaction(bus, path, callLimit));
        g_variant_unref(reply);
        return transaction;
    }

    ~Transaction() {
        // Set before the queue is drained below, so that handle() ignores late signals and does
        // not call onPercentage during destruction.
        closed_ = true;
        for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
        // Deliveries already queued on our context see `closed_` and do nothing.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        // Must run on the thread that pushed the context, and only while it is still the top of
        // that thread's stack. Transactions on one thread therefore have to end in reverse order
        // of creation.
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
        g_object_unref(bus_);
    }

    /// Calls `method` of the transaction; false (with the error dropped) when it fails.
    bool call(const char* method, GVariant* parameters) {
        GError* error = nullptr;
        // The call takes over a floating `parameters`, so callers do not release it. Signals
        // arriving while this blocks are queued on context_ and handled later by
        // runUntilFinished().
        GVariant* reply = g_dbus_connection_call_sync(bus_, kService, path_.c_str(), kTransactionInterface, method,
                                                      parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                      static_cast<int>(callLimit_.count()), nullptr, &error);
        if (!reply) {
            g_clear_error(&error);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }

    /// Runs until the transaction finishes, `deadline` passes or (after asking
    /// PackageKit to cancel when `cancel` is set) it ends. True when it finished.
    bool runUntilFinished(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel) {
        // The iteration below blocks until something happens. This timer wakes it about every 100
        // ms, so the deadline and `cancel` are noticed even when PackageKit sends nothing.
        GSource* tick = g_timeout_source_new(100);
        g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(tick, context_);
        bool cancelSent = false;
        while (!finished_ && std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(context_, TRUE);
            if (cancel && cancel->load() && !cancelSent) {
                // Cancel is requested once, and the loop keeps running: PackageKit still has to
                // send Finished, whose exit code tells whether the job was cancelled or completed
                // first.
                cancelSent = true;
                call("Cancel", nullptr);
            }
        }
        g_source_destroy(tick);
        g_source_unref(tick);
        return finished_;
    }

    struct Package {
        guint info;
        std::string id;
    };
    const std::vector<Package>& packages() const { return packages_; }
    guint exitCode() const { return exit_; }
    // Receives progress from 0 to 1 on the thread inside runUntilFinished(). It may be empty, and
    // has to be set before the run to see the early values.
    std::function<void(double)> onPercentage;

private:
    Transaction(GDBusConnection* bus, std::string path, std::chrono::milliseconds callLimit)
        : bus_(bus), path_(std::move(path)), callLimit_(callLimit), context_(g_main_context_new()) {
        // Has to come before the subscriptions: GDBus delivers a signal to the context that was
        // the thread default when it was subscribed to.
        g_main_context_push_thread_default(context_);
        // Subscribing here, before a method can be called, means that the results of a fast
        // transaction are not missed. Results may come one by one as "Package" or in bulk as
        // "Packages".
        for (const char* signal : {"Package", "Packages", "Finished"}) {
            subscriptions_.push_back(g_dbus_connection_signal_subscribe(
                bus_, kService, kTransactionInterface, signal, path_.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                &Transaction::onSignal, this, nullptr));
        }
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            bus_, kService, "org.freedesktop.DBus.Properties", "PropertiesChanged", path_.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &Transaction::onSignal, this, nullptr));
    }

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                         GVariant* parameters, gpointer self) {
        static_cast<Transaction*>(self)->handle(name, parameters);
    }

    void handle(std::string_view name, GVariant* parameters) {
        if (closed_) return;
        // g_variant_get requires a format that fits the value, so each branch checks the type
        // first; a signal of another shape is ignored.
        if (name == "Package" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uss)"))) {
            guint info = 0;
            const gchar* id = nullptr;
            g_variant_get(parameters, "(u&s&s)", &info, &id, nullptr);
            // `id` is borrowed from the message; Package keeps its own copy, which outlives the
            // signal.
            packages_.push_back({info, id});
        } else if (name == "Packages" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a(uss))"))) {
            GVariantIter* iter = nullptr;
            g_variant_get(parameters, "(a(uss))", &iter);
            guint info = 0;
            const gchar* id = nullptr;
            const gchar* summary = nullptr;
            while (g_variant_iter_next(iter, "(u&s&s)", &info, &id, &summary)) packages_.push_back({info, id});
            g_variant_iter_free(iter);
        } else if (name == "Finished" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            // The null skips the second number, which is not used here.
            g_variant_get(parameters, "(uu)", &exit_, nullptr);
            finished_ = true;
        } else if (name == "PropertiesChanged" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
            // Child 0 is the interface name and child 1 the dictionary of changed values. A
            // Percentage of 45 is reported as 0.45.
            GVariant* changed = g_variant_get_child_value(parameters, 1);
            guint percentage = kPercentageUnknown;
            if (g_variant_lookup(changed, "Percentage", "u", &percentage) && percentage <= 100 && onPercentage) {
                onPercentage(percentage / 100.0);
            }
            g_variant_unref(changed);
        }
    }

    GDBusConnection* bus_;
    std::string path_;
    std::chrono::milliseconds callLimit_;
    GMainContext* context_;
    std::vector<guint> subscriptions_;
    std::vector<Package> packages_;
    guint exit_ = 0;
    bool finished_ = false;
    bool closed_ = false;
};

// Resolves `names` through PackageKit; empty when PackageKit does not answer.
std::optional<PackageLookup> resolveWithPackageKit(const std::vector<std::string>& names,
                                                   std::chrono::milliseconds limit) {
    auto transaction = Transaction::create(limit);
    // From here on, nullopt means that PackageKit gave no usable answer and sends find() to
    // apt-cache. A completed lookup without a match returns notFound instead, and that is final.
    if (!transaction) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& n : names) g_variant_builder_add(&list, "s", n.c_str());
    // "t" reads a 64-bit argument from the variable argument list, which is why the filter and
    // flag constants are guint64. g_variant_new also consumes the builder, so it needs no
    // clearing.
    if (!transaction->call("Resolve", g_variant_new("(tas)", kFilterNone, &list))) return std::nullopt;
    if (!transaction->runUntilFinished(deadline, nullptr)) return std::nullopt;
    if (transaction->exitCode() != kExitSuccess) return std::nullopt;

    PackageLookup lookup;
    lookup.throughPackageKit = true;
    lookup.answer = PackageLookup::Answer::notFound;
    // The outer loop runs over the names, so the caller's preference decides and not the order in
    // which PackageKit reported the packages.
    for (const auto& wanted : names) {
        for (const auto& p : transaction->packages()) {
            if (nameOfPackageId(p.id) != wanted) continue;
            if (p.info != kInfoInstalled && p.info != kInfoAvailable) continue;
            // The first entry for the name supplies the id; later ones can only add `installed`.
            // An available entry followed by an installed one keeps the available id and sets
            // installed to true.
            if (lookup.answer != PackageLookup::Answer::found) {
                lookup.answer = PackageLookup::Answer::found;
                lookup.name = wanted;
                lookup.packageId = p.id;
            }
            if (p.info == kInfoInstalled) lookup.installed = true;
        }
        if (lookup.answer == PackageLookup::Answer::found) break;
    }
    return lookup;
}

// Reads `apt-cache policy` output: for each package it knows, whether it is installed
// and whether a version can be installed.
struct AptPolicy {
    bool installed = false;
    bool installable = false;
};
std::map<std::string, AptPolicy> parseAptPolicy(const std::string& output) {
    std::map<std::string, AptPolicy> out;
    std::istringstream lines(output);
    std::string line;
    std::string current;
    while (std::getline(lines, line)) {
        // An unindented line ending in a colon opens a package. "apertium-eng-spa:" followed by "
        // Installed: (none)" and "  Candidate: 0.8.1-2" gives installed = false and installable =
        // true.
        if (!line.empty() && line[0] != ' ' && line.back() == ':') {
            current = line.substr(0, line.size() - 1);
            // The bare index creates the entry, with both flags false until its lines say
            // otherwise.
            out[current];
            continue;
        }
        if (current.empty()) continue;
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of(' '));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (key == "Installed") out[current].installed = value != "(none)";
        if (key == "Candidate") out[current].installable = value != "(none)";
    }
    return out;
}

PackageLookup findWithAptCache(const std::vector<std::string>& names, std::chrono::milliseconds limit) {
    PackageLookup lookup;
    // "--" ends the options, so that the names after it are read as package names only.
    std::vector<std::string> argv{"apt-cache", "policy", "--"};
    argv.insert(argv.end(), names.begin(), names.end());
    // The C locale keeps "Installed", "Candidate" and "(none)" untranslated, as parseAptPolicy
    // compares them literally.
    auto run = process::runAndCapture(argv, limit, 1u << 20, process::environmentWithLocale("C"));
    if (!run || run->exitCode != 0) return lookup;  // undecidable
    auto policy = parseAptPolicy(run->output);
    lookup.answer = PackageLookup::Answer::notFound;
    for (const auto& name : names) {
        auto it = policy.find(name);
        // A package that apt lists with neither an installed version nor a candidate counts as not
        // found.
        if (it == policy.end() || (!it->second.installed && !it->second.installable)) continue;
        lookup.answer = PackageLookup::Answer::found;
        lookup.name = name;
        lookup.installed = it->second.installed;
        break;
    }
    return lookup;
}

}  // namespace

std::vector<std::string> candidatePackages(std::string_view source, std::string_view target) {
    std::vector<std::string> names;
    auto a = codesFor(source);
    auto b = codesFor(target);
    if (a.empty() || b.empty()) return names;
    // Three-letter names first (today's naming), then two-letter, then mixed spellings.
    for (std::size_t round = 0; round < 2; ++round) {
        for (const auto& x : a) {
            for (const auto& y : b) {
                bool sameKind = x.size() == y.size();
                // Round 0 takes codes of equal length, round 1 the mixed ones. With {eng, en} and
                // {spa, es}, round 0 gives eng-spa, spa-eng, en-es, es-en and round 1 gives
                // eng-es, es-eng, en-spa, spa-en, each after "apertium-".
                if ((round == 0) != sameKind) continue;
                addUnique(names, "apertium-" + x + "-" + y);
                addUnique(names, "apertium-" + y + "-" + x);
            }
        }
    }
    return names;
}

PackageSource::PackageSource(bool usePackageKit, Limits limits) : usePackageKit_(usePackageKit), limits_(limits) {}

bool PackageSource::packageKitAvailable() const {
    if (!usePackageKit_) return false;
    // Creating a transaction is the probe; it is destroyed at once without a method being called
    // on it.
    return Transaction::create(limits_.query) != nullptr;
}

PackageLookup PackageSource::find(const std::vector<std::string>& names) const {
    // With nothing to look for the answer is known, so neither package manager is asked.
    if (names.empty()) {
        PackageLookup none;
        none.answer = PackageLookup::Answer::notFound;
        return none;
    }
    if (usePackageKit_) {
        if (auto lookup = resolveWithPackageKit(names, limits_.query)) return *lookup;
    }
    return findWithAptCache(names, limits_.query);
}

Result<void> PackageSource::install(const PackageLookup& package, const std::function<void(double)>& progress,
                                    const std::atomic<bool>& cancel) const {
    const std::string failed = "软件包 " + package.name + " 安装失败。";
    // A package found through apt-cache has no id, so the user is asked to install it by hand.
    if (!usePackageKit_ || package.packageId.empty()) return fail("请先安装软件包 " + package.name + "。");
    auto transaction = Transaction::create(limits_.query);
    if (!transaction) return fail("请先安装软件包 " + package.name + "。");
    transaction->onPercentage = progress;

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("as"));
    // Interactive: PackageKit may ask the user for consent through the desktop's agent.
    g_variant_builder_add(&hints, "s", "interactive=true");
    // The result is ignored on purpose: without the hints the installation is still attempted.
    transaction->call("SetHints", g_variant_new("(as)", &hints));

    GVariantBuilder ids;
    g_variant_builder_init(&ids, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&ids, "s", package.packageId.c_str());
    if (!transaction->call("InstallPackages", g_variant_new("(tas)", kFlagOnlyTrusted, &ids))) return fail(failed);

    const auto deadline = std::chrono::steady_clock::now() + limits_.install;
    if (!transaction->runUntilFinished(deadline, &cancel)) {
        // The time is up and nobody waits for Finished any more, so PackageKit is asked to stop
        // before the transaction object goes away.
        transaction->call("Cancel", nullptr);
        return fail("安装软件包 " + package.name + " 超时。");
    }
    // Decided by PackageKit's exit code, not by `cancel`: an installation that completes despite a
    // cancel request still counts as a success.
    if (transaction->exitCode() == kExitCancelled) return fail("已取消安装软件包 " + package.name + "。");
    if (transaction->exitCode() != kExitSuccess) return fail(failed);
    // The last percentage signal may have been below 100, so completion is reported explicitly.
    if (progress) progress(1.0);
    return {};
}

}  // namespace corvantine::apertium
