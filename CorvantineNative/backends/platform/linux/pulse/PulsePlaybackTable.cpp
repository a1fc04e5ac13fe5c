#include "platform/linux/pulse/PulsePlaybackTable.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "runtime/Collation.h"

namespace corvantine {
namespace {

const PulseClientFacts* clientOf(const PulsePlaybackFacts& facts, const PulseSinkInputFacts& input) {
    if (!input.client) return nullptr;
    const auto found = std::find_if(facts.clients.begin(), facts.clients.end(),
                                    [&](const PulseClientFacts& client) { return client.index == *input.client; });
    return found == facts.clients.end() ? nullptr : &*found;
}

/// The process a stream belongs to: its client's, else its own; none for a stream
/// without a client (a module's).
std::optional<pid_t> ownerOf(const PulsePlaybackFacts& facts, const PulseSinkInputFacts& input) {
    if (!input.client) return std::nullopt;
    const PulseClientFacts* client = clientOf(facts, input);
    if (client) {
        if (auto process = parseProcessId(client->processId)) return process;
    }
    return parseProcessId(input.processId);
}

std::string displayNameOf(const PulseClientFacts* client, const PulseSinkInputFacts& input) {
    if (client && !client->applicationName.empty()) return client->applicationName;
    if (!input.applicationName.empty()) return input.applicationName;
    if (client && !client->processBinary.empty()) return client->processBinary;
    return client ? client->name : std::string();
}

}  // namespace

std::optional<pid_t> parseProcessId(const std::string& text) {
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return std::nullopt;
    }
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value <= 0 || value > std::numeric_limits<pid_t>::max()) return std::nullopt;
    return static_cast<pid_t>(value);
}

std::vector<ListeningApp> pulseListeningApps(const PulsePlaybackFacts& facts, pid_t ownProcess) {
    std::vector<ListeningApp> apps;
    for (const auto& input : facts.sinkInputs) {
        const auto process = ownerOf(facts, input);
        if (!process || *process == ownProcess) continue;
        const std::string id = std::to_string(*process);
        if (std::any_of(apps.begin(), apps.end(), [&](const ListeningApp& app) { return app.id == id; })) continue;
        std::string name = displayNameOf(clientOf(facts, input), input);
        if (name.empty()) continue;
        apps.push_back(ListeningApp{id, std::move(name)});
    }
    collation::stableSortLocalized(apps, [](const ListeningApp& app) -> const std::string& { return app.name; });
    return apps;
}

std::vector<PulseApplicationStream> pulseApplicationStreams(const PulsePlaybackFacts& facts, pid_t process) {
    std::vector<PulseApplicationStream> streams;
    for (const auto& input : facts.sinkInputs) {
        if (ownerOf(facts, input) != process) continue;
        const auto sink = std::find_if(facts.sinks.begin(), facts.sinks.end(),
                                       [&](const PulsePlaybackSinkFacts& s) { return s.index == input.sink; });
        if (sink == facts.sinks.end()) continue;
        streams.push_back(PulseApplicationStream{input.index, sink->monitorSource});
    }
    return streams;
}

bool pulseApplicationPlays(const PulsePlaybackFacts& facts, pid_t process) {
    return std::any_of(facts.sinkInputs.begin(), facts.sinkInputs.end(),
                       [&](const PulseSinkInputFacts& input) { return ownerOf(facts, input) == process; });
}

}  // namespace corvantine
