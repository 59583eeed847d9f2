/*
 * Checks two value types without building a controller: when two recorder states count as equal,
 * and when a quit snapshot asks for confirmation. The snapshot contains a state, so its own
 * equality rests on the state comparison tested first. Most checks are table rows that print their
 * name on failure, and no order between the tests is needed.
 */
#include <gtest/gtest.h>

#include "recorder/RecorderTypes.h"

namespace orvane {
namespace {

// Builds a delivery payload in which only the cleaned text varies. The job id is fixed because two
// calls with the same text must compare equal; a random id would break the "same delivery" row.
DeliveredResult result(const std::string& cleaned) {
    DeliveredResult r;
    r.job.id = *Uuid::parse("9B2A4C1E-0F3D-4A5B-8C7D-6E5F4A3B2C1D");
    r.raw = "raw";
    r.cleaned = cleaned;
    return r;
}

// Two states are equal only if both the case and everything it carries match. A failure with an
// empty text is therefore still different from idle, and a default-constructed state is idle.
TEST(RecorderState, EqualityIsTheCaseWithItsPayload) {
    struct Case {
        const char* name;
        RecorderState a;
        RecorderState b;
        bool equal;
    };
    const Case cases[] = {
        {"idle", RecorderState::idle(), RecorderState(), true},
        {"same stage", RecorderState::processing(OutboxJob::State::cleaning),
         RecorderState::processing(OutboxJob::State::cleaning), true},
        {"other stage", RecorderState::processing(OutboxJob::State::cleaning),
         RecorderState::processing(OutboxJob::State::uploading), false},
        {"same delivery", RecorderState::delivered(result("a"), DeliveryMethod::copied),
         RecorderState::delivered(result("a"), DeliveryMethod::copied), true},
        {"other method", RecorderState::delivered(result("a"), DeliveryMethod::copied),
         RecorderState::delivered(result("a"), DeliveryMethod::readyInActivity), false},
        {"other text", RecorderState::delivered(result("a"), DeliveryMethod::copied),
         RecorderState::delivered(result("b"), DeliveryMethod::copied), false},
        {"same failure", RecorderState::failed("x"), RecorderState::failed("x"), true},
        {"other failure", RecorderState::failed("x"), RecorderState::failed("y"), false},
        {"cases without payload", RecorderState::recording(), RecorderState::safeOnMac(), false},
        {"failure against idle", RecorderState::failed(""), RecorderState::idle(), false},
        {"permission cases", RecorderState::permissionRequired(), RecorderState::permissionDenied(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal) << c.name;
}

// Confirmation depends on a running recording, a count above zero or an active job id. The
// processing and safe states ask for nothing by themselves: with zero counts and no id, quitting
// goes ahead without a question.
TEST(QuitProtectionSnapshot, RequiresConfirmationForUnfinishedWork) {
    const Uuid job = Uuid::random();
    struct Case {
        const char* name;
        QuitProtectionSnapshot snapshot;
        bool confirm;
    };
    // Rows that leave out the fifth value use its default, which must not ask for confirmation;
    // the row that sets it to 1 shows that it is enough alone.
    const Case cases[] = {
        {"recording", {RecorderState::recording(), 0, 0, std::nullopt}, true},
        {"processing with nothing counted", {RecorderState::processing(OutboxJob::State::transcribing), 0, 0, std::nullopt},
         false},
        {"safe with nothing counted", {RecorderState::safeOnMac(), 0, 0, std::nullopt}, false},
        {"a waiting job", {RecorderState::idle(), 1, 0, std::nullopt}, true},
        {"only a Saved result to sync", {RecorderState::idle(), 0, 1, std::nullopt}, true},
        {"a job being processed", {RecorderState::idle(), 0, 0, job}, true},
        {"only a stop the quit would lose", {RecorderState::idle(), 0, 0, std::nullopt, 1}, true},
        {"idle", {RecorderState::idle(), 0, 0, std::nullopt}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.snapshot.requiresConfirmation(), c.confirm) << c.name;
}

TEST(QuitProtectionSnapshot, EqualityComparesAllFields) {
    const Uuid job = Uuid::random();
    // Each unequal snapshot below differs from this one in a single field, so a failing line
    // points to the field that the comparison ignored.
    const QuitProtectionSnapshot base{RecorderState::idle(), 1, 2, job};
    EXPECT_EQ(base, (QuitProtectionSnapshot{RecorderState::idle(), 1, 2, job}));
    EXPECT_NE(base, (QuitProtectionSnapshot{RecorderState::idle(), 1, 2, std::nullopt}));
    EXPECT_NE(base, (QuitProtectionSnapshot{RecorderState::safeOnMac(), 1, 2, job}));
    EXPECT_NE(base, (QuitProtectionSnapshot{RecorderState::idle(), 1, 3, job}));
    EXPECT_NE(base, (QuitProtectionSnapshot{RecorderState::idle(), 1, 2, job, 1}));
}

}  // namespace
}  // namespace orvane
