// The console's actions and what the bridge does for each.
#include "bridge/ActionTable.h"
#include "bridge/DesktopStudio.h"

namespace corvantine {

ActionTable makeStudioActions() {
    ActionTable table;
    table.add("snapshot", [](DesktopStudio&, const DesktopCommand&) { return ActionReply::accept(true); });
    table.add("dismiss", [](DesktopStudio& bridge, const DesktopCommand&) {
        bridge.studio().setNotice("");
        return ActionReply::accept(true);
    });
    return table;
}

}  // namespace corvantine
