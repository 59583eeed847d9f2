/*
 * Declares the flags that go in, the rows that come out and the fixed texts beside them.
 */
#pragma once
// The settings page's behaviour card: which rows show, and the texts chosen by the controller's values.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/routing/PipelineRoutingPolicy.h"

namespace orvane::panel::pages {

// With every flag at its default of false, behaviourRows returns only the fixed rows, with no
// warnings and no incognito switch.
struct BehaviourInput {
    bool launchAtLoginNeedsApproval = false;
    bool hasLaunchAtLoginError = false;
    bool hotKeyConflict = false;
    bool savedOn = false;
    bool hasUnsavedChoiceError = false;
};

// Declared in the same order in which behaviourRows adds the rows, but the returned vector decides
// what shows and where; a new enumerator stays invisible until it is pushed there.
enum class BehaviourRow {
    processingRow,
    explanation,
    shortcutRow,
    shortcutHelp,
    pasteSwitch,
    pasteCaption,
    loginSwitch,
    approvalNotice,
    loginError,
    conflictWarning,
    unsavedChoice,
    incognitoSwitch,
    incognitoCaption,
};

std::vector<BehaviourRow> behaviourRows(const BehaviourInput& in);
std::pair<std::string, std::string> processingExplanation(ProcessingPrivacy privacy);
std::string processingItemTitle(ProcessingPrivacy privacy);

inline constexpr const char* kPasteAtCursorKey = "paste-at-cursor";
inline constexpr const char* kShortcutConflictWarning =
    "That shortcut is already in use. Pick another one; recording from the menu still works.";
inline constexpr const char* kLoginApprovalNotice =
    "Allow orvane in your desktop's startup applications settings.";

}  // namespace orvane::panel::pages
