/*
 * Defines an exception whose identity is a single enum value: the static factories build it,
 * errorCase() reads it back, and equality and hashing look at that value alone. The name table
 * follows the class because it needs the nested enum, and the constructor, defined out of line,
 * takes the what() text from it.
 */
#pragma once
// The error of both on-device adapters. It carries no payload and no message for the user;
// the processor turns each case into a job state.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "common/RawValues.h"

namespace orvane {

class OnDevicePipelineError : public std::runtime_error {
public:
    enum class Case { assetsNotInstalled, contextTooLarge, emptyAudio, emptyResult, modelUnavailable };

    explicit OnDevicePipelineError(Case errorCase);

    static OnDevicePipelineError assetsNotInstalled() { return OnDevicePipelineError(Case::assetsNotInstalled); }
    static OnDevicePipelineError contextTooLarge() { return OnDevicePipelineError(Case::contextTooLarge); }
    static OnDevicePipelineError emptyAudio() { return OnDevicePipelineError(Case::emptyAudio); }
    static OnDevicePipelineError emptyResult() { return OnDevicePipelineError(Case::emptyResult); }
    static OnDevicePipelineError modelUnavailable() { return OnDevicePipelineError(Case::modelUnavailable); }

    Case errorCase() const noexcept { return case_; }

    friend bool operator==(const OnDevicePipelineError& a, const OnDevicePipelineError& b) {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

// The count 5 matches the enumerators. A case added to the enum needs a row here and a higher
// count, because the constructor looks up its name.
inline constexpr RawValues<OnDevicePipelineError::Case, 5> kOnDevicePipelineErrorCaseNames{{{
    {OnDevicePipelineError::Case::assetsNotInstalled, "assetsNotInstalled"},
    {OnDevicePipelineError::Case::contextTooLarge, "contextTooLarge"},
    {OnDevicePipelineError::Case::emptyAudio, "emptyAudio"},
    {OnDevicePipelineError::Case::emptyResult, "emptyResult"},
    {OnDevicePipelineError::Case::modelUnavailable, "modelUnavailable"},
}}};

}  // namespace orvane

// Hashes the same field that operator== compares, so equal errors have equal hashes, as unordered
// containers require.
template <>
struct std::hash<orvane::OnDevicePipelineError> {
    size_t operator()(const orvane::OnDevicePipelineError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.errorCase()));
    }
};
