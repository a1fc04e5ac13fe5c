#include "records/JsonWriter.h"

#include <array>
#include <charconv>
#include <cmath>

#include "runtime/Text.h"

namespace corvantine {

void JsonWriter::separate() {
    if (needComma_) out_.push_back(',');
    needComma_ = true;
}

void JsonWriter::beginObject() {
    separate();
    out_.push_back('{');
    needComma_ = false;
}

void JsonWriter::endObject() {
    out_.push_back('}');
    needComma_ = true;
}

void JsonWriter::beginArray() {
    separate();
    out_.push_back('[');
    needComma_ = false;
}

void JsonWriter::endArray() {
    out_.push_back(']');
    needComma_ = true;
}

void JsonWriter::key(std::string_view name) {
    value(name);
    out_.push_back(':');
    needComma_ = false;
}

namespace {

// 0: copy as is; 1: escape; 2: first byte of a multi-byte sequence (validated).
constexpr std::array<unsigned char, 256> byteClass = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 1;
    table['"'] = 1;
    table['\\'] = 1;
    for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
    return table;
}();

// Appends `text` escaped for a JSON string. Returns false (having appended nothing
// useful) when the text is not valid UTF-8.
bool appendEscaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t runStart = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(text[i]);
        const unsigned char kind = byteClass[c];
        if (kind == 0) {
            ++i;
            continue;
        }
        if (kind == 2) {
            std::size_t maximal = 0;
            std::size_t length = text::utf8SequenceLength(text, i, maximal);
            if (length == 0) return false;
            i += length;
            continue;
        }
        out.append(text.data() + runStart, i - runStart);
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            default: {
                const char buffer[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out.append(buffer, 6);
            }
        }
        runStart = ++i;
    }
    out.append(text.data() + runStart, n - runStart);
    return true;
}

}  // namespace

void JsonWriter::value(std::string_view text) {
    separate();
    out_.push_back('"');
    const std::size_t mark = out_.size();
    if (!appendEscaped(out_, text)) {
        out_.resize(mark);
        appendEscaped(out_, text::toValidUtf8(text));
    }
    out_.push_back('"');
}

void JsonWriter::value(bool flag) {
    separate();
    out_.append(flag ? "true" : "false");
}

void JsonWriter::value(std::int64_t number) {
    separate();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
}

void JsonWriter::value(double number) {
    separate();
    if (!std::isfinite(number)) number = 0;
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
}

void JsonWriter::raw(std::string_view json) {
    separate();
    out_.append(json);
}

}  // namespace corvantine
