// "clones.json" in the application data folder: a JSON array of CloneRecord, at most one
// per voice id, written with two-space indentation and replaced through
// "clones.json.tmp" and a rename, so a reader sees the old or the new file, never a part.
//
// Not synchronised: the clone command writes it only while it holds the process-wide
// permit and the lock file; readers need no lock. Error texts are the user's messages.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "domain/clone_record.h"

namespace tavq_lib::domain {

inline constexpr const char* kCloneFile = "clones.json";
inline constexpr const char* kCloneTempFile = "clones.json.tmp";

class CloneStore {
public:
    explicit CloneStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The records; none when the file is missing. "读取克隆记录失败：{error}" when it
    // cannot be read, "克隆记录损坏：{error}" when it does not parse.
    tl::expected<std::vector<CloneRecord>, std::string> try_load() const;

    // Replaces the record with the same voice id in place, or appends it; then saves. A
    // file that cannot be loaded is left as it is and its error returned.
    tl::expected<void, std::string> upsert(const CloneRecord& record) const;

    // Creates the folder ("创建目录失败：{error}"), serialises ("序列化失败：{error}"),
    // writes the temporary file ("写临时文件失败：{error}") and renames it over the file
    // ("写入克隆记录失败：{error}").
    tl::expected<void, std::string> save(const std::vector<CloneRecord>& records) const;

    std::filesystem::path path() const { return folder_ / kCloneFile; }

private:
    std::filesystem::path folder_;
};

}  // namespace tavq_lib::domain
