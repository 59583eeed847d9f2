#pragma once
// A 128-bit UUID. Text is upper case with hyphens by default (job directories, JSON records);
// request fields, file names and keys use the lower-case form. Parsing accepts either case.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

class Uuid {
public:
    Uuid() = default;  // the nil UUID
    explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A random (version 4) UUID from the kernel's random source.
    static Uuid random();
    // 8-4-4-4-12 hexadecimal text in either case; anything else gives nullopt.
    static std::optional<Uuid> parse(std::string_view text);

    std::string upperString() const;
    std::string lowerString() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<uint8_t, 16> bytes_{};
};

}  // namespace orvane

template <>
struct std::hash<orvane::Uuid> {
    size_t operator()(const orvane::Uuid& id) const noexcept {
        uint64_t a = 0, b = 0;
        for (int i = 0; i < 8; ++i) a = (a << 8) | id.bytes()[i];
        for (int i = 8; i < 16; ++i) b = (b << 8) | id.bytes()[i];
        return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};
