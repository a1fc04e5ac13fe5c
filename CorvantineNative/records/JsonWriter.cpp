/*
 * Appends JSON text straight to one output string as the calls arrive, building no tree in
 * between. The calls share one flag, needComma_: each value, opening bracket and raw fragment goes
 * through separate(), which writes the comma that the previous element left due. Nesting is not
 * tracked, so the caller must balance begin and end calls and follow each key with one value.
 */
#include "records/JsonWriter.h"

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

// The name takes its comma, quotes and escapes from value(); clearing the flag afterwards keeps a
// comma from landing between the colon and the value.
void JsonWriter::key(std::string_view name) {
    value(name);
    out_.push_back(':');
    needComma_ = false;
}

namespace {
void appendEscaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the unsigned cast, UTF-8 bytes from 0x80 up could be negative, pass for control
        // characters and index hex out of range.
        auto c = static_cast<unsigned char>(text[i]);
        const char* escape = nullptr;
        switch (c) {
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\t':
                escape = "\\t";
                break;
            case '\b':
                escape = "\\b";
                break;
            case '\f':
                escape = "\\f";
                break;
            default:
                break;
        }
        if (escape == nullptr && c >= 0x20) continue;
        // Flushes the unescaped run before this character. For a"b the quote is at i = 1: "a" is
        // copied, then the escape, and runStart becomes 2 so the tail is "b".
        out.append(text.substr(runStart, i - runStart));
        if (escape) {
            out.append(escape);
        } else {
            char buffer[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(buffer, 6);
        }
        runStart = i + 1;
    }
    out.append(text.substr(runStart));
}
}  // namespace

void JsonWriter::value(std::string_view text) {
    separate();
    out_.push_back('"');
    if (text::isValidUtf8(text)) {
        appendEscaped(out_, text);
    } else {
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
    // JSON has no NaN or infinity, so both are written as 0 and a reader cannot tell them from a
    // real zero.
    if (!std::isfinite(number)) number = 0;
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
}

// The text goes in unescaped and unchecked, so it must be one complete JSON value.
void JsonWriter::raw(std::string_view json) {
    separate();
    out_.append(json);
}

}  // namespace corvantine
