#pragma once
// Checks that a call fails with one case of the on-device adapters' error.

#include <gtest/gtest.h>

#include "processing/ondevice/OnDevicePipelineError.h"

namespace orvane::testing {

template <class Call>
void expectLocalError(Call call, OnDevicePipelineError::Case expected) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << kOnDevicePipelineErrorCaseNames.raw(expected);
    } catch (const OnDevicePipelineError& error) {
        EXPECT_EQ(error.errorCase(), expected) << error.what();
    }
}

}  // namespace orvane::testing
