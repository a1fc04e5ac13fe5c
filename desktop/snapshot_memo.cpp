#include "snapshot_memo.h"

#include <algorithm>

namespace desktop::commands {

std::string SnapshotMemo::answer(std::string_view since, StudioReply reply, bool* unchanged) {
    if (unchanged != nullptr) *unchanged = false;
    if (!reply.object) return std::move(reply.text);
    std::string tag;
    {
        std::lock_guard lock(mutex_);
        auto same_text = [&reply](const auto& entry) { return entry.second == reply.text; };
        auto known = std::find_if(recent_.begin(), recent_.end(), same_text);
        if (known != recent_.end() && !since.empty() && known->first == since) {
            if (unchanged != nullptr) *unchanged = true;
            return R"({"unchanged":true,"snapshotTag":)" + nlohmann::json(known->first).dump() + "}";
        }
        if (known != recent_.end()) {
            tag = known->first;
        } else {
            tag = std::to_string(next_++);
            recent_.emplace_front(tag, reply.text);
            if (recent_.size() > capacity) recent_.pop_back();
        }
    }
    append_member(reply, "snapshotTag", tag);
    return std::move(reply.text);
}

}  // namespace desktop::commands
