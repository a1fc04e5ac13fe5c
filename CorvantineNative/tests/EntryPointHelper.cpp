// A program that uses the library only through its C entry points, as the desktop program
// does, for the tests of the first moments after start: it attaches (with a stand-in
// window and no host callbacks), sends every command given at once, then lets the GLib
// main context run until each condition holds in a snapshot, and returns from main.
//
//   entry_point_helper <command JSON>… -- <JSON pointer>=<text the member starts with>…
//
// Prints the replies, then the last snapshot, one JSON text a line. Exits 0 when every
// condition held within 20 s, 1 when not, 2 on bad arguments or a missing reply.
#include <glib.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CorvantineNative.h"

using nlohmann::json;

namespace {

struct Condition {
    json::json_pointer member;
    std::string prefix;
};

std::optional<json> command(const std::string& text) {
    char* reply = corvantine_command(text.c_str());
    if (reply == nullptr) return std::nullopt;
    json value = json::parse(reply, nullptr, false);
    std::printf("%s\n", reply);
    corvantine_free(reply);
    return value;
}

bool holds(const json& snapshot, const Condition& condition) {
    if (!snapshot.contains(condition.member)) return false;
    const json& value = snapshot.at(condition.member);
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    return text.starts_with(condition.prefix);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> commands;
    std::vector<Condition> conditions;
    bool afterSeparator = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            afterSeparator = true;
        } else if (!afterSeparator) {
            commands.push_back(argument);
        } else {
            const auto equals = argument.find('=');
            if (equals == std::string::npos) return 2;
            conditions.push_back({json::json_pointer(argument.substr(0, equals)), argument.substr(equals + 1)});
        }
    }

    int window = 0;
    corvantine_attach(&window, nullptr, nullptr, nullptr);
    for (const auto& text : commands) {
        if (!command(text)) return 2;
    }

    bool expired = false;
    const guint limit = g_timeout_add(
        20'000,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    // The snapshot is looked at again at least every 20 ms, as the console polls.
    const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    std::optional<json> last;
    for (;;) {
        last = command(R"({"action":"snapshot"})");
        if (!last) return 2;
        bool all = true;
        for (const auto& condition : conditions) all = all && holds(*last, condition);
        if (all) break;
        if (expired) return 1;
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    if (!expired) g_source_remove(limit);
    return 0;
}
