#include <gtest/gtest.h>

#include "platform/language_model/UnavailableLanguageModel.h"

using namespace orvane;

// Debian packages no on-device model: the production model must say so in a way that never
// makes a job wait for it to become ready.
TEST(UnavailableLanguageModel, CannotRunSupportsNothingAndNeverAnswers) {
    UnavailableLanguageModelProvider provider;
    const auto model = provider.makeModel({});
    EXPECT_FALSE(model->availability().isAvailable());
    EXPECT_NE(model->availability().unavailableReason, LanguageModelUnavailableReason::modelNotReady);
    for (const char* locale : {"en_US", "pt_BR", ""}) EXPECT_FALSE(model->supportsLocale(locale));
    EXPECT_THROW(model->promptTokenCount("hello"), LanguageModelError);
    EXPECT_THROW(model->instructionsTokenCount("hello"), LanguageModelError);
    const auto session = model->makeSession("instructions");
    EXPECT_THROW(session->respond("hello", {}, {}), LanguageModelError);
    CancellationSource cancelled;
    cancelled.cancel();
    EXPECT_THROW(session->respond("hello", {}, cancelled.token()), CancellationError);
}
