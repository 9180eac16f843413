#pragma once
// A 16-byte universally unique identifier (RFC 4122 version 4 when made fresh).
// A plain value: safe to copy and to read from any thread.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumisk {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    // The nil UUID (all zero bytes).
    constexpr Uuid() = default;
    constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

    // A fresh random version-4 UUID. Thread-safe.
    static Uuid make();

    // Parses the 36-character canonical form (8-4-4-4-12 hexadecimal digits joined by "-").
    // Upper- and lower-case digits are both accepted. Returns nothing for any other text.
    static std::optional<Uuid> parse(std::string_view text);

    // The canonical form with upper-case digits, as every stored file writes it.
    std::string toString() const;

    const Bytes& bytes() const { return bytes_; }
    bool isNil() const;

    friend constexpr bool operator==(const Uuid&, const Uuid&) = default;
    friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes bytes_{};
};

struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept;
};

}  // namespace lumisk

template <>
struct std::hash<lumisk::Uuid> : lumisk::UuidHash {
};
