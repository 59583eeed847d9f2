#pragma once
// The panel root's page, living state, wanted size and the identity whose change triggers a
// size report.

#include <cstdint>
#include <optional>
#include <string>

#include "common/Uuid.h"
#include "panel/Presentation.h"
#include "panel/ViewInput.h"

namespace orvane::panel {

enum class PanelPage { activity, settings, home, detail };

// The panel's own flags and the controller's values the root view reads beyond ViewInput.
struct PanelInput {
    ViewInput view;
    bool showingOutbox = false;
    bool showingSettings = false;
    std::optional<Uuid> reviewedResultID;
    bool didShowMenuBarCoach = false;

    int64_t waitingJobCount = 0;
    int64_t recentResultCount = 0;
    int64_t historyItemCount = 0;
    int64_t pendingDeletionCount = 0;
    bool historyNeedsAuthorizationRepair = false;
    std::optional<std::string> historyError;
    bool hasRecoveredOutbox = false;
    bool hasLoadedHistory = false;
    bool hotKeyConflict = false;
    bool shouldOfferLaunchAtLogin = false;
    // The outbox's notice about folders it leaves out, while there are any.
    std::optional<std::string> outboxAttention;
    // Unreadable settings were set aside and the person has not closed that notice yet.
    bool unreadableSettingsNotice = false;
};

PanelPage panelPage(const PanelInput& in);
std::string_view pageName(PanelPage page);  // "activity", "settings", "main", "detail"
LivingState panelLivingState(const ViewInput& in);

bool showsReadyOnly(const PanelInput& in);
bool isReadyOnlyHome(const PanelInput& in);
bool isQuietSafeHome(const PanelInput& in);
bool activityPageIsEmpty(const PanelInput& in);
bool homeShowsScroll(const PanelInput& in);

struct SurfaceSize {
    double width = 540;
    double minHeight = 430;
    double idealHeight = 430;
    double maxHeight = 520;
    friend bool operator==(const SurfaceSize&, const SurfaceSize&) = default;
};
SurfaceSize surfaceSize(const PanelInput& in);

std::string stateIdentifier(const ViewInput& in);
std::string surfaceIdentity(const PanelInput& in);

// The quit and discard confirmations of the panel.
struct ConfirmationTexts {
    std::string title;
    std::string message;
    std::string firstButton;
    std::string secondButton;
};
// The quit's confirmation; `stopsLostByAQuit` stops of the person's that nothing could keep past
// this run are lost by the quit, and the message says what becomes of their recordings.
ConfirmationTexts quitConfirmation(bool recording, int64_t stopsLostByAQuit = 0);
ConfirmationTexts discardConfirmation();

}  // namespace orvane::panel
