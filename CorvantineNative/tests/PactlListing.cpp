/*
 * Turns pactl's text into device facts in two passes. The first cuts the text into entries at
 * heading lines and files each indented line under the latest entry: one tab for a field, two for
 * a property. The second converts the entries, in the order read, into sinks, sources and
 * recordings. Between them a map from sink name to index is filled from all entries, so a monitor
 * listed before its sink still finds it.
 */
#include "PactlListing.h"

#include <map>
#include <sstream>

namespace corvantine::testing {
namespace {

enum class Section { none, sink, source, recording };

// One listed object as raw text, so that its section can decide later which keys matter. A key
// that occurs twice keeps its last value.
struct Entry {
    Section section = Section::none;
    std::uint32_t index = 0;
    std::map<std::string, std::string> fields;      // "Name", "Flags", …
    std::map<std::string, std::string> properties;  // "device.class", …
};

// A missing key and an empty value look the same to callers.
std::string valueOf(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto found = values.find(key);
    return found == values.end() ? std::string() : found->second;
}

// Compares whole words, so "HW_MUTE" does not match a listed "HW_MUTE_CTRL".
bool hasFlag(const Entry& entry, const std::string& flag) {
    std::istringstream flags(valueOf(entry.fields, "Flags"));
    std::string word;
    while (flags >> word) {
        if (word == flag) return true;
    }
    return false;
}

/// `key = "value"` as pactl prints a property.
void readProperty(const std::string& line, Entry& entry) {
    const auto equals = line.find(" = \"");
    // A line in another form adds nothing to the entry.
    if (equals == std::string::npos || line.back() != '"') return;
    const auto start = line.find_first_not_of('\t');
    // For two tabs and `device.class = "monitor"`, start is 2 and equals is 14: the key has 12
    // characters, the value begins at 18, and 26 - 14 - 5 leaves its 7 characters without the
    // closing quote.
    entry.properties[line.substr(start, equals - start)] = line.substr(equals + 4, line.size() - equals - 5);
}

}  // namespace

PulseDeviceFacts parsePactlListing(const std::string& listing) {
    std::vector<Entry> entries;
    PulseDeviceFacts facts;
    std::istringstream lines(listing);
    std::string line;
    // No heading is a prefix of another: "Source Output #7" parts from "Source #" at the eighth
    // character. Their order therefore does not matter.
    const std::vector<std::pair<std::string, Section>> headings = {
        {"Sink #", Section::sink}, {"Source Output #", Section::recording}, {"Source #", Section::source}};
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("Default Source: ", 0) == 0) {
            // 16 is the length of "Default Source: ".
            facts.defaultSource = line.substr(16);
            continue;
        }
        bool heading = false;
        for (const auto& [prefix, section] : headings) {
            if (line.rfind(prefix, 0) == 0) {
                // std::stoul throws when no number follows the prefix.
                entries.push_back(Entry{section, static_cast<std::uint32_t>(std::stoul(line.substr(prefix.size()))), {}, {}});
                heading = true;
                break;
            }
        }
        // Indented lines before the first heading have no entry to go to, and back() on an empty
        // vector is undefined.
        if (heading || entries.empty()) continue;
        // Tested before the single tab, which a line with two tabs would match as well.
        if (line.rfind("\t\t", 0) == 0) {
            readProperty(line, entries.back());
        } else if (line[0] == '\t') {
            // Splits at the first ": ", so a value may contain another one. A line such as
            // "Properties:" has no space after its colon and is skipped.
            const auto colon = line.find(": ");
            if (colon != std::string::npos) entries.back().fields[line.substr(1, colon - 1)] = line.substr(colon + 2);
        }
    }

    std::map<std::string, std::uint32_t> sinkIndices;
    for (const auto& entry : entries) {
        if (entry.section == Section::sink) sinkIndices[valueOf(entry.fields, "Name")] = entry.index;
    }
    for (const auto& entry : entries) {
        switch (entry.section) {
            case Section::sink:
                // Filled by position: the order here must follow the members of PulseSinkFacts.
                facts.sinks.push_back(PulseSinkFacts{entry.index, valueOf(entry.fields, "Name"),
                                                     valueOf(entry.fields, "Description"),
                                                     valueOf(entry.properties, "device.class"), hasFlag(entry, "HARDWARE"),
                                                     valueOf(entry.properties, "device.api"),
                                                     valueOf(entry.properties, "factory.name"),
                                                     valueOf(entry.properties, "node.virtual") == "true"});
                break;
            case Section::source: {
                PulseSourceFacts source{entry.index,
                                        valueOf(entry.fields, "Name"),
                                        valueOf(entry.fields, "Description"),
                                        valueOf(entry.properties, "device.class"),
                                        valueOf(entry.properties, "device.master_device"),
                                        hasFlag(entry, "HARDWARE"),
                                        std::nullopt,
                                        valueOf(entry.properties, "node.link-group")};
                // A source that monitors nothing shows "n/a" here, which matches no sink of
                // another name, and monitorOfSink stays empty.
                const auto monitored = sinkIndices.find(valueOf(entry.fields, "Monitor of Sink"));
                if (monitored != sinkIndices.end()) source.monitorOfSink = monitored->second;
                facts.sources.push_back(std::move(source));
                break;
            }
            case Section::recording: {
                // As the backend reads them: only the streams of a link group count.
                const std::string linkGroup = valueOf(entry.properties, "node.link-group");
                if (linkGroup.empty()) break;
                PulseRecordingFacts recording;
                const std::string source = valueOf(entry.fields, "Source");
                // "n/a" has to be caught first, since std::stoul would throw on it. The source
                // then keeps its default.
                if (!source.empty() && source != "n/a") recording.source = static_cast<std::uint32_t>(std::stoul(source));
                recording.linkGroup = linkGroup;
                recording.target = valueOf(entry.properties, "target.object");
                recording.capturesSink = valueOf(entry.properties, "stream.capture.sink") == "true";
                facts.recordings.push_back(std::move(recording));
                break;
            }
            case Section::none: break;
        }
    }
    return facts;
}

}  // namespace corvantine::testing
