#include "studio_reply.h"

namespace desktop {

using nlohmann::json;

namespace {

/// Follows the reader's events and keeps what the program reads: three members at fixed
/// places. A later duplicate of a member replaces the earlier one, as in a parsed tree.
class ReplyScan final : public nlohmann::json_sax<json> {
public:
    explicit ReplyScan(StudioReply& reply) : reply_(reply) {}
    std::string error;

    bool null() override { return value(); }
    bool boolean(bool v) override {
        if (at_top_member("accepted")) reply_.accepted = v;
        return value();
    }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t&) override { return value(); }
    bool string(string_t& v) override {
        if (in_preferences_ && depth_ == 2 && key2_ == "talkMode") reply_.talk_mode = v;
        return value();
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& k) override {
        if (depth_ == 1) {
            key1_ = k;
            if (k == "accepted") reply_.accepted.reset();
            if (k == "preferences") reply_.talk_mode.reset();
            if (k == "pttHotkey") reply_.has_member_ptt_hotkey = true;
        } else if (depth_ == 2 && in_preferences_) {
            key2_ = k;
            if (k == "talkMode") reply_.talk_mode.reset();
        }
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        return false;
    }

private:
    bool at_top_member(const char* name) const { return depth_ == 1 && reply_.object && key1_ == name; }
    bool value() { return true; }
    bool open(bool object) {
        ++depth_;
        if (depth_ == 1) reply_.object = object;
        if (depth_ == 2) in_preferences_ = object && reply_.object && key1_ == "preferences";
        return true;
    }
    bool close() {
        if (depth_ == 2) in_preferences_ = false;
        --depth_;
        return true;
    }

    StudioReply& reply_;
    int depth_ = 0;
    bool in_preferences_ = false;  // the container at depth 2 is the top-level "preferences" object
    std::string key1_;
    std::string key2_;
};

}  // namespace

StudioResult read_studio_reply(std::string text) {
    StudioReply reply;
    ReplyScan scan(reply);
    bool ok = json::sax_parse(text, &scan, json::input_format_t::json, true);
    if (!ok) return tl::unexpected(scan.error.empty() ? std::string("无效的 JSON。") : scan.error);
    reply.text = std::move(text);
    return reply;
}

StudioResult StudioReplyReader::read(std::string text) {
    if (last_ && last_->text == text) return *last_;
    StudioResult reading = read_studio_reply(std::move(text));
    if (reading) {
        last_ = *reading;
    } else {
        last_.reset();
    }
    return reading;
}

StudioReply studio_reply_of(const json& value) {
    // The text of a value the program holds is always JSON.
    return *read_studio_reply(value.dump(-1, ' ', false, json::error_handler_t::replace));
}

void append_member(StudioReply& reply, std::string_view name, const json& value) {
    if (!reply.object) return;
    std::string::size_type close = reply.text.rfind('}');
    if (close == std::string::npos) return;
    std::string::size_type before = reply.text.find_last_not_of(" \t\r\n", close == 0 ? 0 : close - 1);
    bool empty = close == 0 || before == std::string::npos || reply.text[before] == '{';
    std::string member = empty ? "" : ",";
    member += json(std::string(name)).dump();
    member += ':';
    member += value.dump(-1, ' ', false, json::error_handler_t::replace);
    reply.text.insert(close, member);
    if (name == "pttHotkey") reply.has_member_ptt_hotkey = true;
}

}  // namespace desktop
