/*
 * Defines an exception whose whole content is one enum case, along with a factory for each case, a
 * table of case names and a hash. Code that throws uses the factories; code that catches branches
 * on the stored case. Equality and hashing both use the case alone, so they agree with each other.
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

class AppleLocalPipelineError : public std::runtime_error {
public:
    // A new case also needs a factory below and a row in the name table, which the constructor
    // reads for its message.
    enum class Case { assetsNotInstalled, contextTooLarge, emptyAudio, emptyResult, modelUnavailable };

    explicit AppleLocalPipelineError(Case errorCase);

    static AppleLocalPipelineError assetsNotInstalled() { return AppleLocalPipelineError(Case::assetsNotInstalled); }
    static AppleLocalPipelineError contextTooLarge() { return AppleLocalPipelineError(Case::contextTooLarge); }
    static AppleLocalPipelineError emptyAudio() { return AppleLocalPipelineError(Case::emptyAudio); }
    static AppleLocalPipelineError emptyResult() { return AppleLocalPipelineError(Case::emptyResult); }
    static AppleLocalPipelineError modelUnavailable() { return AppleLocalPipelineError(Case::modelUnavailable); }

    Case errorCase() const noexcept { return case_; }

    friend bool operator==(const AppleLocalPipelineError& a, const AppleLocalPipelineError& b) {
        return a.case_ == b.case_;
    }

private:
    Case case_;
};

// The number in the type is the row count, so it must change together with the rows.
inline constexpr RawValues<AppleLocalPipelineError::Case, 5> kAppleLocalPipelineErrorCaseNames{{{
    {AppleLocalPipelineError::Case::assetsNotInstalled, "assetsNotInstalled"},
    {AppleLocalPipelineError::Case::contextTooLarge, "contextTooLarge"},
    {AppleLocalPipelineError::Case::emptyAudio, "emptyAudio"},
    {AppleLocalPipelineError::Case::emptyResult, "emptyResult"},
    {AppleLocalPipelineError::Case::modelUnavailable, "modelUnavailable"},
}}};

}  // namespace orvane

template <>
struct std::hash<orvane::AppleLocalPipelineError> {
    // Equal errors hash alike because only the case's position goes in: emptyAudio, the third
    // case, is hashed as the integer 2.
    size_t operator()(const orvane::AppleLocalPipelineError& error) const noexcept {
        return std::hash<int>{}(static_cast<int>(error.errorCase()));
    }
};
