/*
 * Checks which rows the behaviour settings show, in what order, and the wording of the processing
 * choice. A fixed base list is extended with the rows each input should add, and the result is
 * compared whole, so a missing, extra or misplaced row fails. Warnings come straight after the
 * base rows and the incognito pair closes the list.
 */
#include "panel/pages/BehaviourSection.h"

#include <gtest/gtest.h>

namespace orvane::panel::pages {
namespace {

TEST(BehaviourSectionTest, RowsByControllerValues) {
    using R = BehaviourRow;
    const std::vector<R> base{R::processingRow, R::explanation, R::shortcutRow, R::shortcutHelp,
                              R::pasteSwitch,   R::pasteCaption, R::loginSwitch};
    // Works on a copy, so base stays intact for the cases that follow.
    auto with = [&](std::vector<R> extra) {
        std::vector<R> rows = base;
        rows.insert(rows.end(), extra.begin(), extra.end());
        return rows;
    };
    struct Case {
        const char* name;
        BehaviourInput in;
        std::vector<R> expected;
    };
    // The inputs are positional: the third flag is the shortcut conflict, the fourth adds the
    // incognito pair and the fifth, left at its default in the shorter cases, adds the
    // unsaved-choice row. Reordering the fields of BehaviourInput would silently change what these
    // cases mean.
    const Case cases[] = {
        {"quiet", {}, base},
        {"saved on", {false, false, false, true}, with({R::incognitoSwitch, R::incognitoCaption})},
        {"all three warnings, notice first", {true, true, true, false},
         with({R::approvalNotice, R::loginError, R::conflictWarning})},
        {"conflict with saved", {false, false, true, true},
         with({R::conflictWarning, R::incognitoSwitch, R::incognitoCaption})},
        {"every warning, a choice not saved last", {true, true, true, true, true},
         with({R::approvalNotice, R::loginError, R::conflictWarning, R::unsavedChoice, R::incognitoSwitch,
               R::incognitoCaption})},
    };
    for (const auto& c : cases) EXPECT_EQ(behaviourRows(c.in), c.expected) << c.name;
}

TEST(BehaviourSectionTest, ExplanationAndItemTitlesByProcessingChoice) {
    EXPECT_EQ(processingExplanation(ProcessingPrivacy::automatic).first,
              "Automatic chooses on-device or disclosed cloud processing.");
    EXPECT_EQ(processingExplanation(ProcessingPrivacy::onDeviceOnly).first,
              "Audio and transcript stay on this computer for AI processing.");
    EXPECT_EQ(processingExplanation(ProcessingPrivacy::onDeviceOnly).second,
              "If the local model is unavailable, the recording waits safely.");
    EXPECT_EQ(processingItemTitle(ProcessingPrivacy::automatic), "Automatic");
    EXPECT_EQ(processingItemTitle(ProcessingPrivacy::onDeviceOnly), "On device only");
}

}  // namespace
}  // namespace orvane::panel::pages
