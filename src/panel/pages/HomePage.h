#pragma once
// The home page as plain rules: the entries of its column, and the texts of its cards and
// controls. The views only draw what these functions return.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outbox/OutboxJob.h"
#include "panel/BrandTokens.h"
#include "panel/ViewInput.h"

namespace orvane::panel::pages {

enum class PrivacyDestination { microphone, accessibility };

// What the home page reads beyond the controller's shared record.
struct HomeInput {
    ViewInput view;
    bool shouldOfferLaunchAtLogin = false;
    bool incognitoNext = false;
    bool hotKeyConflict = false;
    bool didShowMenuBarCoach = false;
    bool showsReadyOnly = false;
    int64_t recentResultCount = 0;
    std::optional<PrivacyDestination> failedPrivacySettingsDestination;
    bool disclosureAccepted = false;  // "processing-disclosure-v1"
    // Where unreadable settings were set aside (empty: not known), until the person closes the
    // notice.
    std::optional<std::string> unreadableSettingsKeptAs;
    // The outbox's notice about folders it leaves out, while there are any.
    std::optional<std::string> outboxAttention;
};

// The entries of the column, top to bottom. The recording controls are two entries (strip,
// row) and the full status line is two (divider, line).
enum class HomeEntry {
    brandBar,
    menuBarCoach,
    disclosureCard,
    microphoneCard,
    attentionCard,
    launchAtLoginOffer,
    unreadableSettingsCard,
    instrumentButton,
    deliveryTargetStrip,
    recordingRow,
    incognitoOnceSwitch,
    shortcutConflictNotice,
    activityRow,
    readyCard,
    recentList,
    pasteCard,
    readyStatusLine,
    divider,
    statusLine,
};

std::vector<HomeEntry> homeEntries(const HomeInput& in);
// The entry's case name ("brandBar", "menuBarCoach", ...), as the views name their parts.
std::string_view homeEntryName(HomeEntry entry);

// The frame the page puts around a card of entries 3 to 6: plain (disclosure, start-at-login
// offer) or caution (microphone, attention), and the spacing of the card's rows.
struct CardFrame {
    TokenColor fill;
    TokenColor outline;
    double rowSpacing = 7;
};
CardFrame cardFrame(HomeEntry card);

// Coach hint and conflict notice; `shortcutTitle` is "Press Alt+Space" or "Double-tap Super",
// `shortcutShortTitle` the title without "Press ".
std::string menuBarHint(const std::string& shortcutTitle);
std::string menuBarHintAccessibilityLabel(const std::string& shortcutTitle);
std::string shortcutConflictNotice(const std::string& shortcutShortTitle);

// A card: its title, symbol, body, emphasis line, at most one button and a caution line.
enum class CardAction { none, openMicrophoneSettings, openAccessibilitySettings, openActivity, closeNotice };

struct CardButton {
    std::string title;
    CardAction action = CardAction::none;
    bool small = false;
};

struct CardContent {
    std::string title;
    std::string symbol;
    std::string body;
    std::string emphasis;
    std::optional<CardButton> button;
    std::optional<std::string> cautionLine;
};

// `disclosureText` is the processing disclosure of the current processing choice.
CardContent disclosureCard(bool accepted, const std::string& disclosureText);
CardContent microphoneCard(std::optional<PrivacyDestination> failedDestination);
CardContent attentionCard(const std::string& message, int64_t pendingCount,
                          std::optional<PrivacyDestination> failedDestination);
// The settings could not be read and were set aside as `keptAs`; an empty one is not named.
CardContent unreadableSettingsCard(const std::string& keptAs);
// What the attention card says: the last action's failure, else the outbox's notice.
std::string attentionMessage(const HomeInput& in);

struct LaunchAtLoginOffer {
    std::string title;
    std::string body;
    std::string acceptTitle;
    std::string declineTitle;
};
LaunchAtLoginOffer launchAtLoginOffer();

// Recording controls.
std::string instrumentButtonTitle(const ViewInput& in);
std::string instrumentButtonDetail(const ViewInput& in, bool disclosureAccepted);

struct LabelContent {
    std::string text;
    std::string symbol;
    TokenColor foreground{BrandColor::ink};
};
std::optional<LabelContent> priorResultNoticeLabel(std::optional<PriorNotice> notice);
LabelContent incognitoOnceLabel(bool incognitoNext);

// Activity row.
struct ActivityRowContent {
    std::string countText;
    std::string accessibilityLabel;
    TokenColor foreground{BrandColor::ink};
    TokenColor fill{BrandColor::surfaceMuted};
    TokenColor outline{BrandColor::hairline};
};
ActivityRowContent activityRow(int64_t pendingCount);

// How many recent results the home page lists (the first ones of the list).
int64_t visibleRecentCount(int64_t recentResultCount);

struct PasteCardContent {
    std::string title;
    std::string body;
    std::string buttonTitle;
    std::optional<std::string> cautionLine;
};
PasteCardContent pasteCard(std::optional<PrivacyDestination> failedDestination);

}  // namespace orvane::panel::pages
