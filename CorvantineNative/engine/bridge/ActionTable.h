#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "records/DesktopCommand.h"

namespace corvantine {

class DesktopStudio;

/// What an action answers: whether it was accepted (the snapshot's `accepted`), or, for
/// the list actions, the JSON array that replaces the snapshot.
struct ActionReply {
    bool accepted = false;
    std::optional<std::string> array;

    static ActionReply accept(bool accepted) { return {accepted, std::nullopt}; }
    static ActionReply list(std::string json) { return {true, std::move(json)}; }
};

/// What an action does with the studio, which decides whether it waits for the first
/// reading of the devices (see `DesktopStudio::command`).
enum class ActionUse {
    reads,    ///< only reads: answered at once, never waits
    changes,  ///< changes state without the device list: waits only behind waiting actions
    devices,  ///< uses the device list: waits for its first reading
};

/// The console's actions by exact name (case matters). Handlers run on the main thread
/// and never wait: longer work is started as a task.
class ActionTable {
public:
    using Handler = std::function<ActionReply(DesktopStudio&, const DesktopCommand&)>;

    /// Adds or replaces the handler for `name`.
    void add(std::string name, Handler handler, ActionUse use = ActionUse::changes);
    /// The handler for exactly `name`; null when the table has none.
    const Handler* find(std::string_view name) const;
    /// What the action `name` uses; `reads` for a name the table does not have.
    ActionUse use(std::string_view name) const;

private:
    struct Entry {
        Handler handler;
        ActionUse use;
    };
    std::unordered_map<std::string, Entry> handlers_;
};

/// The table of every action the bridge understands.
ActionTable makeStudioActions();

}  // namespace corvantine
