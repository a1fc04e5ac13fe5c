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

/// The console's actions by exact name (case matters). Handlers run on the main thread
/// and never wait: longer work is started as a task.
class ActionTable {
public:
    using Handler = std::function<ActionReply(DesktopStudio&, const DesktopCommand&)>;

    /// Adds or replaces the handler for `name`.
    void add(std::string name, Handler handler);
    /// The handler for exactly `name`; null when the table has none.
    const Handler* find(std::string_view name) const;

private:
    std::unordered_map<std::string, Handler> handlers_;
};

/// The table of every action the bridge understands.
ActionTable makeStudioActions();

}  // namespace corvantine
