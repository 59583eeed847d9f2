#pragma once
// Checks that a call fails with one case of the on-device adapters' error.

#include <gtest/gtest.h>

#include "processing/ondevice/AppleLocalPipelineError.h"

namespace orvane::testing {

template <class Call>
void expectLocalError(Call call, AppleLocalPipelineError::Case expected) {
    try {
        call();
        ADD_FAILURE() << "no error, expected " << kAppleLocalPipelineErrorCaseNames.raw(expected);
    } catch (const AppleLocalPipelineError& error) {
        EXPECT_EQ(error.errorCase(), expected) << error.what();
    }
}

}  // namespace orvane::testing
