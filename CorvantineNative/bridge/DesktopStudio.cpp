#include "bridge/DesktopStudio.h"

#include <algorithm>

#include "runtime/Collation.h"
#include "runtime/LanguageTag.h"
#include "runtime/Text.h"

namespace corvantine {

DesktopStudio::DesktopStudio(MainLoop& loop, Platform platform)
    : loop_(loop), platform_(std::move(platform)), studio_(loop), actions_(makeStudioActions()) {}

void DesktopStudio::attach(void* window, HostCallbacks callbacks) {
    callbacks_ = callbacks;
    if (hostAttached_ || window == nullptr) return;
    hostAttached_ = true;
    spawn(loop_, loadLanguageOptions());
}

std::optional<std::string> DesktopStudio::command(std::string_view json) {
    auto decoded = decodeCommand(json);
    ActionReply reply;
    if (decoded) {
        if (const auto* handler = actions_.find(decoded->action)) reply = (*handler)(*this, *decoded);
    }
    if (reply.array) return std::move(reply.array);
    return encodeSnapshot(snapshot(reply.accepted));
}

namespace {
std::vector<DeviceSnapshot> deviceSnapshots(const std::vector<SoundDevice>& devices) {
    std::vector<DeviceSnapshot> out;
    out.reserve(devices.size());
    for (const auto& d : devices) out.push_back({d.id, d.name});
    return out;
}

LineSnapshot lineSnapshot(const Line& line, Speaker speaker) {
    return LineSnapshot{line.id,   line.created, line.source,         line.target,        line.state,
                        line.reason, speaker,    line.sourceLanguage, line.targetLanguage};
}
}  // namespace

Snapshot DesktopStudio::snapshot(bool accepted) const {
    Snapshot s;
    s.preferences = studio_.preferences();
    s.inputs = deviceSnapshots(studio_.inputs());
    for (const auto& destination : studio_.destinations()) s.outputs.push_back({destination.id(), destination.name()});
    s.inputId = studio_.inputID();
    s.outputId = studio_.outputID();
    s.lines.reserve(studio_.lines().size());
    for (const auto& line : studio_.lines()) s.lines.push_back(lineSnapshot(line, Speaker::me));
    std::stable_sort(s.lines.begin(), s.lines.end(),
                     [](const LineSnapshot& a, const LineSnapshot& b) { return a.created < b.created; });
    s.listening = studio_.listening();
    s.requesting = studio_.requesting();
    s.muted = studio_.muted();
    s.manuallyMuted = studio_.manuallyMuted();
    s.testingOutput = studio_.testingOutput();
    s.draft = studio_.draft();
    s.level = studio_.level();
    s.notice = studio_.notice();
    s.queueCount = static_cast<std::int64_t>(studio_.queueCount());
    s.languageStatus = languageStatus_;
    s.preparing = preparation_.has_value();
    s.globalMute = globalMute_;
    s.accepted = accepted;
    return s;
}

Task<std::vector<LanguageOption>> DesktopStudio::loadLanguageOptions() { return loadLanguageOptionsTask(this); }

Task<std::vector<LanguageOption>> DesktopStudio::loadLanguageOptionsTask(DesktopStudio* self) {
    if (!self->languageOptions_.empty()) co_return self->languageOptions_;
    std::vector<std::string> languages;
    if (self->platform_.translation) {
        auto supported = co_await self->platform_.translation->supportedLanguages();
        if (supported) languages = std::move(*supported);
    }
    // Another load may have filled the cache while this one waited.
    if (!self->languageOptions_.empty()) co_return self->languageOptions_;
    std::vector<std::string> codes;
    for (const auto& language : languages) {
        std::string code = language::minimalIdentifier(language);
        std::replace(code.begin(), code.end(), '_', '-');
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    std::vector<LanguageOption> options;
    for (const auto& code : codes) {
        std::string name = language::chineseDisplayName(code);
        options.push_back({code, name.empty() ? code : name});
    }
    collation::stableSortLocalized(options, [](const LanguageOption& o) -> const std::string& { return o.name; });
    self->languageOptions_ = options;
    self->languageOptionsLoaded_ = true;
    co_return options;
}

void DesktopStudio::languageOptions(std::function<void(std::optional<std::string>)> done) {
    spawn(loop_, reportLanguageOptions(this, std::move(done)));
}

Task<void> DesktopStudio::reportLanguageOptions(DesktopStudio* self,
                                                std::function<void(std::optional<std::string>)> done) {
    auto options = co_await self->loadLanguageOptions();
    done(encodeLanguageOptions(options));
}

}  // namespace corvantine
