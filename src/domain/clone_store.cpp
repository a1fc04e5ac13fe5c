#include "domain/clone_store.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "util/json_error.h"

namespace tavq_lib::domain {
namespace {

using Fail = tl::unexpected<std::string>;

std::string errno_text(int error) { return std::generic_category().message(error); }

// Writes and flushes to disk, so the rename that follows never exposes an empty file
// after a crash.
tl::expected<void, std::string> write_durably(const std::filesystem::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(errno_text(errno));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return Fail(errno_text(error));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(errno_text(error));
    }
    if (::close(fd) != 0) return Fail(errno_text(errno));
    return {};
}

}  // namespace

tl::expected<std::vector<CloneRecord>, std::string> CloneStore::try_load() const {
    std::ifstream in(path(), std::ios::binary);
    if (!in) {
        const int error = errno;
        std::error_code ec;
        if (!std::filesystem::exists(path(), ec) && !ec) return std::vector<CloneRecord>{};
        return Fail("读取克隆记录失败：" + errno_text(error ? error : EIO));
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return Fail("读取克隆记录失败：" + errno_text(errno ? errno : EIO));

    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        // Where and what only: the reader's own text quotes the file.
        return Fail("克隆记录损坏：" + util::json_error_summary(text, e));
    }
    if (!document.is_array()) return Fail(std::string("克隆记录损坏：应为数组"));
    std::vector<CloneRecord> records;
    for (const auto& value : document) {
        auto record = CloneRecord::from_json(value);
        if (!record) return Fail("克隆记录损坏：" + record.error());
        records.push_back(std::move(*record));
    }
    return records;
}

tl::expected<void, std::string> CloneStore::upsert(const CloneRecord& record) const {
    auto records = try_load();
    if (!records) return Fail(records.error());
    bool replaced = false;
    for (auto& existing : *records)
        if (existing.voice_id == record.voice_id) {
            existing = record;
            replaced = true;
            break;
        }
    if (!replaced) records->push_back(record);
    return save(*records);
}

tl::expected<void, std::string> CloneStore::save(const std::vector<CloneRecord>& records) const {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (ec) return Fail("创建目录失败：" + ec.message());

    std::string text;
    try {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto& record : records) array.push_back(record.to_json());
        text = array.dump(2);
    } catch (const nlohmann::json::exception& e) {  // text that is not UTF-8
        return Fail(std::string("序列化失败：") + e.what());
    }
    const auto temp = folder_ / kCloneTempFile;
    if (auto written = write_durably(temp, text); !written) {
        std::filesystem::remove(temp, ec);
        return Fail("写临时文件失败：" + written.error());
    }
    if (::rename(temp.c_str(), path().c_str()) != 0) {
        const int error = errno;
        std::filesystem::remove(temp, ec);
        return Fail("写入克隆记录失败：" + errno_text(error));
    }
    return {};
}

}  // namespace tavq_lib::domain
