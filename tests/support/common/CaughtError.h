#pragma once
// The error of type Error that an action throws, or nullopt when it throws none.

#include <functional>
#include <optional>

namespace orvane::testing {

template <class Error>
std::optional<Error> caught(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error;
    }
    return std::nullopt;
}

}  // namespace orvane::testing
