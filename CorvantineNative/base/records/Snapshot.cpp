#include "records/Snapshot.h"

#include "records/JsonWriter.h"

namespace corvantine {

double millisecondsSince1970(MainLoop::WallTime time) {
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    return static_cast<double>(micros) / 1000.0;
}

namespace {
void writeDevices(JsonWriter& writer, const std::vector<DeviceSnapshot>& devices) {
    writer.beginArray();
    for (const auto& device : devices) {
        writer.beginObject();
        writer.member("id", device.id);
        writer.member("name", device.name);
        writer.endObject();
    }
    writer.endArray();
}

void writeLine(JsonWriter& writer, const LineSnapshot& line) {
    writer.beginObject();
    writer.member("id", line.id.text());
    writer.member("created", millisecondsSince1970(line.created));
    writer.member("source", line.source);
    writer.member("target", line.target);
    writer.member("state", deliveryLabel(line.state));
    writer.member("reason", line.reason);
    writer.member("speaker", line.speaker == Speaker::me ? "me" : "peer");
    writer.member("sourceLanguage", line.sourceLanguage);
    writer.member("targetLanguage", line.targetLanguage);
    writer.endObject();
}
}  // namespace

void LineJsonCache::write(JsonWriter& writer, const LineSnapshot& line) {
    auto [it, added] = entries_.try_emplace(line.id);
    Entry& entry = it->second;
    if (added || !(entry.line == line)) {
        JsonWriter one;
        writeLine(one, line);
        entry.line = line;
        entry.json = one.take();
    }
    entry.used = true;
    writer.raw(entry.json);
}

void LineJsonCache::sweep() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.used) {
            it->second.used = false;
            ++it;
        } else {
            it = entries_.erase(it);
        }
    }
}

std::string encodeSnapshot(const Snapshot& s, LineJsonCache* cache) {
    JsonWriter writer;
    writer.beginObject();
    writer.member("platform", s.platform);
    writer.key("preferences");
    writePreferences(writer, s.preferences);
    writer.member("peerAppId", s.peerAppId);
    writer.member("peerStatus", s.peerStatus);
    writer.member("peerDraft", s.peerDraft);
    writer.key("inputs");
    writeDevices(writer, s.inputs);
    writer.key("outputs");
    writeDevices(writer, s.outputs);
    writer.member("inputId", s.inputId);
    writer.member("outputId", s.outputId);
    writer.key("lines");
    writer.beginArray();
    for (const auto& line : s.lines) {
        if (cache) {
            cache->write(writer, line);
        } else {
            writeLine(writer, line);
        }
    }
    writer.endArray();
    if (cache) cache->sweep();
    writer.member("listening", s.listening);
    writer.member("requesting", s.requesting);
    writer.member("muted", s.muted);
    writer.member("manuallyMuted", s.manuallyMuted);
    writer.member("testingOutput", s.testingOutput);
    writer.member("draft", s.draft);
    writer.member("level", s.level);
    writer.member("notice", s.notice);
    writer.member("queueCount", s.queueCount);
    writer.member("languageStatus", s.languageStatus);
    writer.member("preparing", s.preparing);
    writer.member("globalMute", s.globalMute);
    writer.member("passthrough", s.passthrough);
    writer.member("accepted", s.accepted);
    writer.endObject();
    return writer.take();
}

std::string encodeIdNameList(const std::vector<IdName>& entries) {
    JsonWriter writer;
    writer.beginArray();
    for (const auto& entry : entries) {
        writer.beginObject();
        writer.member("id", entry.id);
        writer.member("name", entry.name);
        writer.endObject();
    }
    writer.endArray();
    return writer.take();
}

std::string encodeLanguageOptions(const std::vector<LanguageOption>& options) {
    JsonWriter writer;
    writer.beginArray();
    for (const auto& option : options) {
        writer.beginObject();
        writer.member("code", option.code);
        writer.member("name", option.name);
        // Written only where it is true: lists of the device's own languages stay as
        // they always were.
        if (option.cloud) writer.member("cloud", true);
        writer.endObject();
    }
    writer.endArray();
    return writer.take();
}

}  // namespace corvantine
