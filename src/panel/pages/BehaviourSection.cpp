/*
 * Builds the list of rows for the card and picks the texts that depend on the processing choice.
 * The view gets the rows in display order, so the order of the pushes is the layout.
 */
#include "panel/pages/BehaviourSection.h"

namespace orvane::panel::pages {

std::vector<BehaviourRow> behaviourRows(const BehaviourInput& in) {
    using R = BehaviourRow;
    // These seven rows show whatever the input. With savedOn and a shortcut conflict the list
    // grows to ten: the conflict warning comes eighth, then the two incognito rows.
    std::vector<R> rows{R::processingRow, R::explanation, R::shortcutRow, R::shortcutHelp,
                        R::pasteSwitch,   R::pasteCaption, R::loginSwitch};
    // The warnings can show together, the approval notice first.
    if (in.launchAtLoginNeedsApproval) rows.push_back(R::approvalNotice);
    if (in.hasLaunchAtLoginError) rows.push_back(R::loginError);
    if (in.hotKeyConflict) rows.push_back(R::conflictWarning);
    if (in.hasUnsavedChoiceError) rows.push_back(R::unsavedChoice);
    if (in.savedOn) {
        rows.push_back(R::incognitoSwitch);
        rows.push_back(R::incognitoCaption);
    }
    return rows;
}

// Returns the leading sentence first and the supporting text second. Any value other than
// automatic gets the on-device wording, and processingItemTitle splits the same way, so a new
// privacy value needs both changed.
std::pair<std::string, std::string> processingExplanation(ProcessingPrivacy privacy) {
    if (privacy == ProcessingPrivacy::automatic) {
        return {"Automatic chooses on-device or disclosed cloud processing.",
                "Not saved to your history. Audio is processed by our AI providers and deleted per the disclosed "
                "provider policy."};
    }
    return {"Audio and transcript stay on this computer for AI processing.",
            "If the local model is unavailable, the recording waits safely."};
}

std::string processingItemTitle(ProcessingPrivacy privacy) {
    return privacy == ProcessingPrivacy::automatic ? "Automatic" : "On device only";
}

}  // namespace orvane::panel::pages
