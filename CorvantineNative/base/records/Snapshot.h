#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "records/Delivery.h"
#include "records/StudioPreferences.h"
#include "runtime/MainLoop.h"
#include "runtime/Uuid.h"

namespace corvantine {

/// One selectable device or output as the console sees it.
struct DeviceSnapshot {
    std::string id;
    std::string name;
};

/// Who said a line: the studio's own user or the other party.
enum class Speaker { me, peer };

/// One line as the console sees it.
struct LineSnapshot {
    Uuid id;
    MainLoop::WallTime created;
    std::string source;
    std::string target;
    Delivery state = Delivery::waiting;
    std::string reason;
    Speaker speaker = Speaker::me;
    std::string sourceLanguage;
    std::string targetLanguage;

    bool operator==(const LineSnapshot&) const = default;
};

class JsonWriter;

/// Remembers the JSON of each line between snapshots, so that a console polling a long
/// session pays for escaping only the lines that changed. Main thread only.
class LineJsonCache {
public:
    /// Writes `line` as the next value of `writer`, from memory when it is unchanged.
    void write(JsonWriter& writer, const LineSnapshot& line);
    /// Forgets the lines not written since the last call.
    void sweep();

private:
    struct Entry {
        LineSnapshot line;
        std::string json;
        bool used = false;
    };
    std::unordered_map<Uuid, Entry> entries_;
};

/// The library's reply to every command except the two list actions.
struct Snapshot {
    std::string platform = "linux";
    StudioPreferences preferences;
    std::string peerAppId;
    std::string peerStatus;
    std::string peerDraft;
    std::vector<DeviceSnapshot> inputs;
    std::vector<DeviceSnapshot> outputs;
    std::string inputId;
    std::string outputId;
    /// Both speakers' lines, sorted stably by creation, oldest first.
    std::vector<LineSnapshot> lines;
    bool listening = false;
    bool requesting = false;
    bool muted = true;
    bool manuallyMuted = false;
    bool testingOutput = false;
    std::string draft;
    double level = 0;
    std::string notice;
    std::int64_t queueCount = 0;
    std::string languageStatus;
    bool preparing = false;
    bool globalMute = false;
    /// The original voice is played into the virtual microphone (the user's choice).
    bool passthrough = false;
    bool accepted = false;
};

/// Milliseconds since 1970 as the JSON date form (fractional milliseconds kept).
double millisecondsSince1970(MainLoop::WallTime time);

/// The snapshot's JSON text: all 24 members, dates in milliseconds, states as labels.
/// With a cache, unchanged lines are copied from the previous encoding.
std::string encodeSnapshot(const Snapshot& snapshot, LineJsonCache* cache = nullptr);

/// Entries of the list replies ("native_voices", "list_apps") and of the language list.
struct IdName {
    std::string id;
    std::string name;
};
struct LanguageOption {
    std::string code;
    std::string name;
    /// Only the cloud serves the language (recognition and translation need a key).
    bool cloud = false;
    bool operator==(const LanguageOption&) const = default;
};

/// [{"id","name"},…] — the "native_voices" and "list_apps" replies.
std::string encodeIdNameList(const std::vector<IdName>& entries);
/// [{"code","name"},…] — the language list; a cloud-only language also has "cloud": true.
std::string encodeLanguageOptions(const std::vector<LanguageOption>& options);

}  // namespace corvantine
