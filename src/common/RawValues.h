#pragma once
// The raw-value table of an enumeration: each case with its stored string, in declaration
// order. Parsing accepts exactly these strings.

#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace orvane {

template <class E, size_t N>
class RawValues {
public:
    constexpr explicit RawValues(std::array<std::pair<E, std::string_view>, N> table) : table_(table) {}

    constexpr std::string_view raw(E value) const {
        for (const auto& [c, text] : table_)
            if (c == value) return text;
        throw std::logic_error("enumeration case without raw value");
    }

    constexpr std::optional<E> parse(std::string_view text) const {
        for (const auto& [c, raw] : table_)
            if (raw == text) return c;
        return std::nullopt;
    }

    constexpr const auto& cases() const { return table_; }

private:
    std::array<std::pair<E, std::string_view>, N> table_;
};

}  // namespace orvane
