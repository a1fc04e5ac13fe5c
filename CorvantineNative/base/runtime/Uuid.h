#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvantine {

/// A random (version 4) UUID. Its text is 36 characters, upper-case hexadecimal in
/// groups 8-4-4-4-12. Used for line identities and generation tokens.
class Uuid {
public:
    /// A fresh random UUID from the system's secure random source. Any thread.
    static Uuid make();
    /// Parses the 8-4-4-4-12 form in either case; none for anything else.
    static std::optional<Uuid> parse(std::string_view text);

    /// The nil UUID (all zero).
    Uuid() = default;

    std::string text() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace corvantine

template <>
struct std::hash<corvantine::Uuid> {
    std::size_t operator()(const corvantine::Uuid& id) const noexcept {
        std::size_t h = 0;
        for (auto b : id.bytes()) h = h * 131 + b;
        return h;
    }
};
