// The console's actions and what the bridge does for each.
#include "bridge/ActionTable.h"
#include "bridge/DesktopStudio.h"

namespace corvantine {

namespace {
ActionReply accepted(bool value) { return ActionReply::accept(value); }
}  // namespace

ActionTable makeStudioActions() {
    ActionTable table;
    table.add("snapshot", [](DesktopStudio&, const DesktopCommand&) { return accepted(true); }, ActionUse::reads);
    table.add("preferences", [](DesktopStudio& bridge, const DesktopCommand& command) {
        return accepted(bridge.applyPreferences(command.preferences));
    });
    table.add("native_voices", [](DesktopStudio& bridge, const DesktopCommand& command) {
        const std::string& language = command.language ? *command.language : bridge.studio().preferences().targetLanguage;
        std::vector<IdName> entries;
        for (auto& option : bridge.voices().nativeVoices(language)) entries.push_back({option.id, option.name});
        return ActionReply::list(encodeIdNameList(entries));
    }, ActionUse::reads);
    table.add("ptt_down", [](DesktopStudio& bridge, const DesktopCommand&) {
        const auto& chosen = bridge.studio().preferences();
        if (chosen.talkMode == TalkMode::hold && !bridge.studio().listening() &&
            !bridge.cloudKeyReady(chosen.sourceLanguage, chosen.targetLanguage)) {
            return accepted(false);
        }
        const bool starting = !bridge.studio().holdActive();
        const bool held = bridge.studio().pushToTalkDown();
        if (held && starting) bridge.warmForListening(false);
        return accepted(held);
    }, ActionUse::devices);
    table.add("ptt_up", [](DesktopStudio& bridge, const DesktopCommand&) {
        bridge.studio().pushToTalkUp();
        return accepted(true);
    });
    table.add("refresh", [](DesktopStudio& bridge, const DesktopCommand&) {
        bridge.studio().refresh();
        bridge.startLanguageCheck();
        return accepted(true);
    });
    table.add("submit", [](DesktopStudio& bridge, const DesktopCommand& command) {
        const bool queued = bridge.studio().submit(command.text.value_or(""));
        if (queued) bridge.warmForLine();
        return accepted(queued);
    });
    table.add("listen", [](DesktopStudio& bridge, const DesktopCommand&) {
        const auto& chosen = bridge.studio().preferences();
        if (chosen.talkMode != TalkMode::continuous) return accepted(false);
        const bool starting = !bridge.studio().listening() && !bridge.studio().requesting();
        if (starting && !bridge.cloudKeyReady(chosen.sourceLanguage, chosen.targetLanguage)) return accepted(false);
        const bool toggled = bridge.studio().toggleCapture();
        if (toggled && starting) bridge.warmForListening(false);
        return accepted(toggled);
    }, ActionUse::devices);
    table.add("mute", [](DesktopStudio& bridge, const DesktopCommand&) {
        bridge.studio().setMuted(true);
        return accepted(true);
    });
    table.add("unmute", [](DesktopStudio& bridge, const DesktopCommand&) {
        bridge.studio().setMuted(false);
        return accepted(true);
    }, ActionUse::devices);
    table.add("test_output", [](DesktopStudio& bridge, const DesktopCommand&) {
        return accepted(bridge.studio().testOutput());
    }, ActionUse::devices);
    table.add("list_apps", [](DesktopStudio& bridge, const DesktopCommand&) {
        return ActionReply::list(encodeIdNameList(bridge.peer().apps()));
    }, ActionUse::reads);
    table.add("peer", [](DesktopStudio& bridge, const DesktopCommand& command) {
        if (command.id && !command.id->empty()) {
            Studio* studio = &bridge.studio();
            // The other party speaks the target language, translated into the source.
            const auto& chosen = studio->preferences();
            if (!bridge.cloudKeyReady(chosen.targetLanguage, chosen.sourceLanguage)) {
                bridge.peer().stop();
                return accepted(true);
            }
            bridge.peer().start(*command.id, studio->preferences(),
                                [studio](const std::string& message) { studio->setNotice(message); });
            bridge.warmForListening(true);
        } else {
            bridge.peer().stop();
        }
        return accepted(true);
    }, ActionUse::devices);
    table.add("stop", [](DesktopStudio& bridge, const DesktopCommand&) {
        bridge.peer().stop();
        bridge.studio().stopAll("");
        return accepted(true);
    });
    table.add("dismiss", [](DesktopStudio& bridge, const DesktopCommand&) {
        bridge.studio().setNotice("");
        return accepted(true);
    });
    table.add("input", [](DesktopStudio& bridge, const DesktopCommand& command) {
        if (command.id) {
            auto inputs = bridge.studio().inputs();
            bool known = std::any_of(inputs.begin(), inputs.end(), [&](const SoundDevice& d) { return d.id == *command.id; });
            if (known) bridge.studio().selectDevice(*command.id, false);
        }
        return accepted(true);
    }, ActionUse::devices);
    table.add("output", [](DesktopStudio& bridge, const DesktopCommand& command) {
        if (command.id) {
            if (command.id->empty()) {
                bridge.studio().selectDevice("", true);
            } else {
                auto destinations = bridge.studio().destinations();
                bool known = std::any_of(destinations.begin(), destinations.end(),
                                         [&](const SpeechOutput& o) { return o.id() == *command.id; });
                if (known) bridge.studio().selectDevice(*command.id, true);
            }
        }
        return accepted(true);
    }, ActionUse::devices);
    table.add("create_virtual_mic", [](DesktopStudio& bridge, const DesktopCommand&) {
        return accepted(bridge.createVirtualMicrophone());
    }, ActionUse::devices);
    table.add("passthrough", [](DesktopStudio& bridge, const DesktopCommand& command) {
        if (!command.on) return accepted(false);
        return accepted(bridge.studio().setPassthrough(*command.on));
    }, ActionUse::devices);
    table.add("prepare", [](DesktopStudio& bridge, const DesktopCommand&) {
        bridge.requestPreparation();
        return accepted(true);
    });
    return table;
}

}  // namespace corvantine
