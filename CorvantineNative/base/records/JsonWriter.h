#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvantine {

/// A small, fast JSON text writer for the records the library sends. It writes members
/// in the order given and never fails: texts that are not valid UTF-8 are written with
/// their invalid sequences replaced by U+FFFD; numbers that are not finite become 0.
class JsonWriter {
public:
    JsonWriter() { out_.reserve(256); }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    /// The name of the next member; the value follows with one of the value calls.
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(bool flag);
    void value(std::int64_t number);
    void value(int number) { value(static_cast<std::int64_t>(number)); }
    void value(std::size_t number) { value(static_cast<std::int64_t>(number)); }
    void value(double number);

    template <class T>
    void member(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

    /// Appends already-encoded JSON as the next value.
    void raw(std::string_view json);

    std::string take() { return std::move(out_); }
    const std::string& text() const { return out_; }

private:
    void separate();

    std::string out_;
    bool needComma_ = false;
};

}  // namespace corvantine
