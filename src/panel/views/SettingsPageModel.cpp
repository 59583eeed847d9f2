/*
 * Turns the recorder controller's state into the texts, flags and lists of the settings page, and
 * passes the page's choices back to the controller. The card getters work out their result on each
 * read through the rules in pages, and the controller's notify signals are relayed as changed() so
 * that bindings read them again. Saving a copy runs from a file chooser through saveCopyTo to a
 * background worker, and a completed copy then starts the removal of the readable export. While a
 * dialog is open or a copy is running, dialogOpen_ and savingCopy_ keep pageDisappeared from
 * starting that removal.
 */
#include "panel/views/SettingsPageModel.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QVariantMap>
#include <QWindow>

#include <algorithm>

#include "async/OwnerGuard.h"
#include "async/WorkerPool.h"
#include "panel/pages/BehaviourSection.h"
#include "panel/pages/ExportCopy.h"
#include "panel/pages/SettingsPage.h"
#include "panel/views/SaveFileDialog.h"
#include "platform/portal/FileChooserPortal.h"
#include "platform/portal/PortalRequest.h"
#include "platform/portal/SessionKind.h"
#include "platform/settings/UserDefaults.h"
#include "recorder/RecorderController.h"

namespace orvane::panel {

namespace {

// The pointer is created empty on first use and returned by reference, so that installUserDefaults
// can replace it for every model in the process. Readers have to allow for null, as
// setPasteAtCursor does.
std::shared_ptr<UserDefaults>& standardDefaults() {
    static std::shared_ptr<UserDefaults> defaults;
    return defaults;
}

QString text(const std::string& value) { return QString::fromStdString(value); }

// An absent colour becomes an empty string. The name is read up to its terminating zero, so
// tokenName has to supply null-terminated text.
QString colourName(const std::optional<TokenColor>& colour) {
    return colour ? QString::fromUtf8(tokenName(colour->token).data()) : QString();
}

// These strings are what the view receives in place of the enum, so changing one means changing
// the view as well. The switch has no default, which lets a compiler warn about a row without a
// name; such a row would come out as an empty string.
const char* rowName(pages::BehaviourRow row) {
    using R = pages::BehaviourRow;
    switch (row) {
        case R::processingRow: return "processingRow";
        case R::explanation: return "explanation";
        case R::shortcutRow: return "shortcutRow";
        case R::shortcutHelp: return "shortcutHelp";
        case R::pasteSwitch: return "pasteSwitch";
        case R::pasteCaption: return "pasteCaption";
        case R::loginSwitch: return "loginSwitch";
        case R::approvalNotice: return "approvalNotice";
        case R::loginError: return "loginError";
        case R::conflictWarning: return "conflictWarning";
        case R::unsavedChoice: return "unsavedChoice";
        case R::incognitoSwitch: return "incognitoSwitch";
        case R::incognitoCaption: return "incognitoCaption";
    }
    return "";
}

// Works like rowName, for the "part" entry of each data line.
const char* partName(pages::DataPart part) {
    using P = pages::DataPart;
    switch (part) {
        case P::buttons: return "buttons";
        case P::exportProgress: return "exportProgress";
        case P::saveCopyButton: return "saveCopyButton";
        case P::exportWarning: return "exportWarning";
        case P::deleting: return "deleting";
        case P::error: return "error";
        case P::receipt: return "receipt";
    }
    return "";
}

// The order is a contract: processingItems lists the titles in it, chooseProcessing uses the
// view's index to look up a value here, and processingIndex returns 0 or 1 by hand. Reordering or
// extending the array means changing processingIndex too.
constexpr ProcessingPrivacy kProcessingItems[] = {ProcessingPrivacy::automatic, ProcessingPrivacy::onDeviceOnly};

// Runs a task to its end without anyone awaiting it; the controller reports its outcome.
void launch(QCoro::Task<> task) { (void)task; }

}  // namespace

// The wrappers capture nothing and get the controller with each call, so one set of actions stays
// valid when the page's controller is replaced.
SettingsActions SettingsActions::controllerDefaults() {
    SettingsActions actions;
    actions.setSavedEnabled = [](RecorderController& controller, bool on) { return controller.enableSaved(on); };
    actions.switchSavedPasskey = [](RecorderController& controller) { return controller.switchSavedPasskey(); };
    actions.setProcessingPrivacy = [](RecorderController& controller, ProcessingPrivacy privacy) {
        controller.setProcessingPrivacy(privacy);
    };
    actions.setShortcut = [](RecorderController& controller, Shortcut shortcut) { controller.setShortcut(shortcut); };
    actions.setLaunchAtLogin = [](RecorderController& controller, bool on) { controller.setLaunchAtLogin(on); };
    actions.setIncognitoNext = [](RecorderController& controller, bool on) { controller.setIncognitoNext(on); };
    actions.exportData = [](RecorderController& controller) { return controller.exportData(); };
    actions.deleteAllData = [](RecorderController& controller) { return controller.deleteAllData(); };
    actions.removeReadableExport = [](RecorderController& controller) { return controller.removeReadableExport(); };
    actions.exportProgress = [](const RecorderController& controller) { return controller.exportProgress(); };
    return actions;
}

QString SettingsPageModel::backupExpiryDate(int64_t epochMilliseconds, const QLocale& locale,
                                            const QTimeZone& timeZone) {
    // The time zone decides the day: 23:30 UTC on January 13 is already January 14 in a zone one
    // hour ahead.
    const QDate date = QDateTime::fromMSecsSinceEpoch(epochMilliseconds, timeZone).date();
    // The locale's long date without the weekday and with the month abbreviated: "Jan 14, 2027".
    QString format = locale.dateFormat(QLocale::LongFormat);
    // The US English format "dddd, MMMM d, yyyy" loses its weekday and becomes "MMMM d, yyyy",
    // then "MMM d, yyyy" below. The pattern needs four d's in a row, so the day number's own d or
    // dd stays. Where the weekday comes last, a space can remain at the end, which trimmed()
    // removes.
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return locale.toString(date, format.trimmed());
}

// The flow reports back through copyFinished, so the methods that end a dialog or a copy only tell
// the flow what happened and leave the signal and the removal to that one place.
SettingsPageModel::SettingsPageModel(QObject* parent)
    : QObject(parent),
      actions_(SettingsActions::controllerDefaults()),
      flow_([this](bool copied) { copyFinished(copied); }) {}

SettingsPageModel::~SettingsPageModel() = default;

void SettingsPageModel::installUserDefaults(std::shared_ptr<UserDefaults> defaults) {
    standardDefaults() = std::move(defaults);
}

QObject* SettingsPageModel::controller() const { return controller_.data(); }

RecorderController* SettingsPageModel::recorder() const { return controller_.data(); }

void SettingsPageModel::setController(QObject* controller) {
    // The cast gives null for a null pointer and for an object of another type, so either one
    // detaches the page from its controller.
    auto* next = qobject_cast<RecorderController*>(controller);
    if (next == controller_.data()) return;
    // The previous controller may live on, and its signals would keep refreshing this page if they
    // were not disconnected here.
    for (const auto& connection : connections_) QObject::disconnect(connection);
    connections_.clear();
    controller_ = next;
    connectController();
    emit controllerChanged();
    emit changed();
}

// The page is refreshed because exportProgress is one of the actions and feeds the data card, so
// new actions can change what is shown.
void SettingsPageModel::setActions(SettingsActions actions) {
    actions_ = std::move(actions);
    emit changed();
}

void SettingsPageModel::connectController() {
    // The list of connections stays empty without a controller; setController has already cleared
    // the old ones.
    if (!controller_) return;
    // Every published value of the controller can change what the page shows, but for the
    // meter's, which a recording publishes many times a second and the page never shows.
    const QMetaObject* meta = controller_->metaObject();
    // The connection is made signal to signal through the meta-object, because the notify signals
    // are found only at run time. Any arguments they carry are dropped, since changed() takes
    // none.
    const QMetaMethod relay = metaObject()->method(metaObject()->indexOfSignal("changed()"));
    // Starting at propertyOffset() skips inherited properties such as objectName.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QByteArray name = property.name();
        // The skip goes by property name, not by signal: if another property shared a notify
        // signal with one of these three, the meter's frequent updates would reach the page again.
        // Renaming one of them in the controller has the same effect.
        if (name == "elapsedTime" || name == "acousticEnvelope" || name == "levels") continue;
        if (property.hasNotifySignal())
            connections_.push_back(QObject::connect(controller_.data(), property.notifySignal(), this, relay));
    }
}

// Saved card.

namespace {
// Without a controller the rules get a default input, so the getters below still have a card to
// read.
pages::SavedCard savedCardOf(const RecorderController* c) {
    if (!c) return pages::savedCard({});
    return pages::savedCard(
        {c->retention() == OutboxJob::Retention::saved, c->isConfiguringSaved(), c->savedSetupError()});
}
}  // namespace

QString SettingsPageModel::savedFootnote() const { return text(savedCardOf(recorder()).footnote); }
bool SettingsPageModel::savedSwitchOn() const { return savedCardOf(recorder()).switchOn; }
// The extra check keeps the switch disabled without a controller, whatever the rules answer for
// the default input.
bool SettingsPageModel::savedSwitchEnabled() const { return recorder() && savedCardOf(recorder()).switchEnabled; }
QString SettingsPageModel::savedStatusSymbol() const {
    const auto card = savedCardOf(recorder());
    return card.statusLine ? text(card.statusLine->symbol) : QString();
}
QString SettingsPageModel::savedStatusText() const {
    const auto card = savedCardOf(recorder());
    return card.statusLine ? text(card.statusLine->text) : QString();
}
QString SettingsPageModel::savedStatusColour() const {
    const auto card = savedCardOf(recorder());
    return card.statusLine ? colourName(card.statusLine->colour) : QString();
}
bool SettingsPageModel::savedActionVisible() const { return savedCardOf(recorder()).actionButton.has_value(); }
QString SettingsPageModel::savedActionTitle() const {
    const auto card = savedCardOf(recorder());
    return card.actionButton ? text(card.actionButton->title) : QString();
}
bool SettingsPageModel::savedActionWorking() const {
    const auto card = savedCardOf(recorder());
    return card.actionButton && card.actionButton->working;
}
QString SettingsPageModel::savedActionTint() const {
    const auto card = savedCardOf(recorder());
    return card.actionButton ? colourName(card.actionButton->tint) : QString();
}
bool SettingsPageModel::savedActionEnabled() const {
    const auto card = savedCardOf(recorder());
    return card.actionButton && card.actionButton->enabled;
}
QString SettingsPageModel::savedActionAccessibleName() const {
    const auto card = savedCardOf(recorder());
    return card.actionButton ? text(card.actionButton->accessibilityLabel) : QString();
}
QString SettingsPageModel::savedActionIdentifier() const {
    return QString::fromLatin1(pages::kSavedActionButtonIdentifier);
}

// Behaviour card.

QStringList SettingsPageModel::behaviourRows() const {
    // Without a controller the input keeps its defaults, so the page still gets its rows.
    const auto* c = recorder();
    pages::BehaviourInput in;
    if (c) {
        in.launchAtLoginNeedsApproval = c->launchAtLoginNeedsApproval();
        in.hasLaunchAtLoginError = c->launchAtLoginError().has_value();
        in.hotKeyConflict = c->hotKeyConflict();
        in.savedOn = c->retention() == OutboxJob::Retention::saved;
        in.hasUnsavedChoiceError = c->unsavedChoiceError().has_value();
    }
    QStringList rows;
    for (auto row : pages::behaviourRows(in)) rows << QString::fromLatin1(rowName(row));
    return rows;
}

QStringList SettingsPageModel::processingItems() const {
    QStringList items;
    for (auto privacy : kProcessingItems) items << text(pages::processingItemTitle(privacy));
    return items;
}

// The result is a position in kProcessingItems. A missing controller selects 0, the automatic
// choice, which is also what processingExplanation assumes.
int SettingsPageModel::processingIndex() const {
    const auto* c = recorder();
    return c && c->processingPrivacy() == ProcessingPrivacy::onDeviceOnly ? 1 : 0;
}

QStringList SettingsPageModel::processingExplanation() const {
    const auto* c = recorder();
    const auto [first, second] = pages::processingExplanation(c ? c->processingPrivacy() : ProcessingPrivacy::automatic);
    return {text(first), text(second)};
}

QStringList SettingsPageModel::shortcutItems() const {
    QStringList items;
    for (auto shortcut : allShortcuts()) items << text(shortTitle(shortcut));
    return items;
}

// The position comes from the same list that shortcutItems shows, so the third shortcut gives 2. A
// value absent from that list would give the list's size, one past the last entry.
int SettingsPageModel::shortcutIndex() const {
    const auto* c = recorder();
    const Shortcut current = c ? c->shortcut() : Shortcut::optionSpace;
    const auto& all = allShortcuts();
    return int(std::find(all.begin(), all.end(), current) - all.begin());
}

// The text joins two parts: one follows the chosen shortcut, the Saved state and whether the
// incognito hot key is available, the other only whether the session is Wayland.
QString SettingsPageModel::shortcutHelp() const {
    const auto* c = recorder();
    if (!c) return {};
    const Shortcut s = c->shortcut();
    return text(pages::shortcutHelpText(shortTitle(s), reduceTitle(s), incognitoTitle(s),
                                        c->retention() == OutboxJob::Retention::saved,
                                        c->incognitoHotKeyAvailable()) +
                pages::sessionShortcutHelpText(currentSessionKind() == SessionKind::wayland));
}

bool SettingsPageModel::pasteAtCursor() const { return recorder() && recorder()->pasteAtCursorEnabled(); }
bool SettingsPageModel::launchAtLogin() const { return recorder() && recorder()->launchAtLoginEnabled(); }
QString SettingsPageModel::launchAtLoginError() const {
    const auto* c = recorder();
    return c && c->launchAtLoginError() ? text(*c->launchAtLoginError()) : QString();
}
QString SettingsPageModel::unsavedChoiceError() const {
    const auto* c = recorder();
    return c && c->unsavedChoiceError() ? text(*c->unsavedChoiceError()) : QString();
}
bool SettingsPageModel::incognitoNext() const { return recorder() && recorder()->incognitoNext(); }
QString SettingsPageModel::loginApprovalNotice() const { return QString::fromUtf8(pages::kLoginApprovalNotice); }
QString SettingsPageModel::shortcutConflictWarning() const {
    return QString::fromUtf8(pages::kShortcutConflictWarning);
}

// Data card.

namespace {
// Gathers the data card's input afresh for each getter that asks, so the buttons and the lines
// follow the same rules. Progress is read through the actions and the rest straight from the
// controller.
pages::DataSection dataSectionOf(const RecorderController* c, const SettingsActions& actions) {
    pages::DataSectionInput in;
    if (c) {
        // An empty function would throw when called, so a set of actions without exportProgress
        // simply shows no progress title.
        if (actions.exportProgress) {
            if (auto progress = actions.exportProgress(*c)) in.exportProgressTitle = progress->title();
        }
        in.exportAvailable = c->exportURL().has_value();
        in.isDeletingEverything = c->isDeletingEverything();
        in.dataLifecycleError = c->dataLifecycleError();
        // The receipt and its date are passed separately: a receipt without an expiry time still
        // sets hasDeletionReceipt and leaves the date unset.
        if (const auto& receipt = c->deletionReceipt()) {
            in.hasDeletionReceipt = true;
            if (receipt->backupExpiresAtMs)
                in.backupExpiryDate =
                    SettingsPageModel::backupExpiryDate(*receipt->backupExpiresAtMs, QLocale(),
                                                        QTimeZone::systemTimeZone())
                        .toStdString();
        }
    }
    return pages::dataSection(in);
}
}  // namespace

bool SettingsPageModel::exportEnabled() const {
    return recorder() && dataSectionOf(recorder(), actions_).exportEnabled;
}
bool SettingsPageModel::deleteEnabled() const {
    return recorder() && dataSectionOf(recorder(), actions_).deleteEnabled;
}

// The view looks the entries up by these four keys, so they have to stay in step with it.
QVariantList SettingsPageModel::dataLines() const {
    QVariantList lines;
    for (const auto& line : dataSectionOf(recorder(), actions_).lines) {
        lines << QVariantMap{{QStringLiteral("part"), QString::fromLatin1(partName(line.part))},
                             {QStringLiteral("symbol"), text(line.symbol)},
                             {QStringLiteral("text"), text(line.text)},
                             {QStringLiteral("colour"), colourName(line.colour)}};
    }
    return lines;
}

QString SettingsPageModel::deleteDialogTitle() const { return QString::fromUtf8(pages::kDeleteDialogTitle); }
QString SettingsPageModel::deleteDialogMessage() const { return text(pages::deleteDialogMessage()); }

// Only the last part of the path is given, for use as the proposed name: "/tmp/a/export.zip"
// yields "export.zip". Without an export the result is empty.
QString SettingsPageModel::exportFileName() const {
    const auto* c = recorder();
    return c && c->exportURL() ? QString::fromStdString(c->exportURL()->filename().string()) : QString();
}

QUrl SettingsPageModel::copyFolder() const {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The documents folder can be configured without existing on disk, so it is used only when it
    // is a real directory; otherwise the home folder takes its place.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return QUrl::fromLocalFile(folder);
}

void SettingsPageModel::setDialogOpen(bool open) {
    // Leaving early on an equal value keeps dialogOpenChanged to real changes, which matters
    // because several paths clear the flag.
    if (open == dialogOpen_) return;
    dialogOpen_ = open;
    emit dialogOpenChanged();
}

// Actions.

void SettingsPageModel::setSavedEnabled(bool on) {
    if (auto* c = recorder()) launch(actions_.setSavedEnabled(*c, on));
    // The switch on screen may already have moved, so changed() makes it read the controller's
    // value again, even if the change was refused. The task may still be waiting at this point;
    // what it changes later arrives through the relayed signals.
    emit changed();
}

void SettingsPageModel::switchSavedPasskey() {
    if (auto* c = recorder()) launch(actions_.switchSavedPasskey(*c));
}

void SettingsPageModel::chooseProcessing(int index) {
    auto* c = recorder();
    // An index outside the array, such as -1 for no selection, is ignored, yet changed() still
    // follows and puts the control back on the current choice.
    if (c && index >= 0 && index < int(std::size(kProcessingItems))) actions_.setProcessingPrivacy(*c, kProcessingItems[index]);
    emit changed();
}

void SettingsPageModel::chooseShortcut(int index) {
    auto* c = recorder();
    // The index refers to the order of allShortcuts(), the same one that shortcutItems and
    // shortcutIndex use.
    const auto& all = allShortcuts();
    // Picking the choice that is already selected changes nothing.
    if (c && index >= 0 && index < int(all.size()) && all[size_t(index)] != c->shortcut())
        actions_.setShortcut(*c, all[size_t(index)]);
    emit changed();
}

void SettingsPageModel::setPasteAtCursor(bool on) {
    auto* c = recorder();
    if (!c) return;
    // Taken only once stored, like the controller's choices: the switch then shows what the
    // next start reads.
    const auto& defaults = standardDefaults();
    // With no store installed the choice counts as stored and applies to the running process. A
    // store that refuses the write leaves the controller's value as it was.
    const bool stored = !defaults || defaults->setBoolIfSaved(pages::kPasteAtCursorKey, on);
    // Success passes no error, which also clears the message of an earlier failed attempt.
    c->setUnsavedChoiceError(stored ? std::nullopt : std::optional<std::string>(RecorderController::kChoiceNotSaved));
    if (stored) c->setPasteAtCursorEnabled(on);
}

void SettingsPageModel::setLaunchAtLogin(bool on) {
    if (auto* c = recorder()) actions_.setLaunchAtLogin(*c, on);
    emit changed();
}

void SettingsPageModel::setIncognitoNext(bool on) {
    if (auto* c = recorder()) actions_.setIncognitoNext(*c, on);
    emit changed();
}

void SettingsPageModel::exportData() {
    if (auto* c = recorder()) launch(actions_.exportData(*c));
}

void SettingsPageModel::deleteAllData() {
    if (auto* c = recorder()) launch(actions_.deleteAllData(*c));
}

void SettingsPageModel::pageDisappeared() {
    // The save dialog or a copy in progress still needs the archive.
    if (dialogOpen_ || savingCopy_) return;
    launch(runRemoval());
}

QCoro::Task<> SettingsPageModel::runRemoval() {
    // The model may be destroyed while this coroutine is suspended, so the code after the co_await
    // uses only these local copies and never a member. The QPointer turns null if the controller
    // goes as well.
    QPointer<RecorderController> controller = controller_;
    if (!controller) co_return;
    // The function is copied into the coroutine's frame, so replacing the actions or destroying
    // the model cannot destroy it while its task is running.
    auto remove = actions_.removeReadableExport;
    try {
        co_await remove(*controller);
    } catch (...) {
        // The error itself is not shown; the sentence says what to do.
        if (controller) controller->setDataLifecycleError(pages::readableExportRemovalFailure());
    }
}

// Save a copy.

void SettingsPageModel::beginSaveCopy() {
    // Each start has to be matched by saveCopyTo or saveCopyCancelled, which clear the open flag
    // and tell the flow how it ended.
    flow_.start();
    setDialogOpen(true);
}

void SettingsPageModel::chooseCopyDestination(QWindow* window) {
    // A second request is ignored while a dialog is up or a copy runs. beginSaveCopy sets the flag
    // before the chooser is asked, so a quick second click is already caught here.
    if (dialogOpen_ || savingCopy_) return;
    beginSaveCopy();
    // The chooser sits over the panel; only an X11 window can be named to the portal this way.
    const bool x11 = window && QGuiApplication::platformName() == QLatin1String("xcb");
    // The window id is written in hexadecimal, so 62914567 becomes "x11:3c00007". On other
    // platforms the parent is left empty.
    launch(askDesktopChooser({x11 ? QStringLiteral("x11:%1").arg(window->winId(), 0, 16) : QString(),
                              QStringLiteral("Save a copy of the export"), QStringLiteral("Save"), exportFileName(),
                              copyFolder().toLocalFile()}));
}

// The choice is taken by value because the caller passes a temporary: a reference would dangle
// once the coroutine suspends.
QCoro::Task<> SettingsPageModel::askDesktopChooser(portal::SaveFileChoice choice) {
    OwnerGuard self(this);
    std::optional<QString> chosen;
    try {
        chosen = co_await portal::chooseFileToSave(QDBusConnection::sessionBus(), choice);
    } catch (const portal::PortalCallError&) {
        // dialogOpen_ deliberately stays true across this hand-over: openOwnChooser does nothing
        // without it, and it keeps the export in place until the second dialog has ended.
        if (self) emit self->ownChooserNeeded();
        co_return;
    }
    // The user may take minutes to answer, and the model can be gone by then, so it is reached
    // only through the guard from here on.
    if (!self) co_return;
    if (chosen)
        self->saveCopyTo(QUrl::fromLocalFile(*chosen));
    else
        self->saveCopyCancelled();
}

void SettingsPageModel::openOwnChooser(QWindow* window, const QString& fontFamily, const QVariantMap& colours) {
    // This dialog only continues a flow that is already open; without one there would be nothing
    // for its outcome to end.
    if (!dialogOpen_) return;
    QPointer<SettingsPageModel> self(this);
    const SaveFileDialogRequest request{QStringLiteral("Save a copy of the export"), QStringLiteral("Save"),
                                        exportFileName(), copyFolder().toLocalFile(),
                                        QStringLiteral("ZIP archives (*.zip)"), fontFamily, colours};
    // The callback holds a QPointer instead of this, because the dialog is a separate window
    // without a parent and may finish after the model has been destroyed.
    QFileDialog* dialog = openSaveFileDialog(window, request, [self](std::optional<QString> chosen) {
        if (!self) return;
        if (chosen)
            self->saveCopyTo(QUrl::fromLocalFile(*chosen));
        else
            self->saveCopyCancelled();
    });
    // The dialog belongs to the page: it goes with it.
    connect(this, &QObject::destroyed, dialog, &QObject::deleteLater);
}

void SettingsPageModel::saveCopyCancelled() {
    // The flag is cleared before the flow is told, so whatever reacts to the outcome already sees
    // the dialog as closed.
    setDialogOpen(false);
    flow_.cancelled();
}

void SettingsPageModel::saveCopyTo(const QUrl& destination) {
    const auto* c = recorder();
    // The export is looked up again here, since it may have gone while the dialog was open. That
    // case, and a destination that is not a local file, end the flow as failed.
    std::optional<std::filesystem::path> source = c ? c->exportURL() : std::nullopt;
    if (!source || !destination.isLocalFile()) {
        setDialogOpen(false);
        flow_.failed();
        return;
    }
    const std::filesystem::path target = destination.toLocalFile().toStdString();
    std::error_code error;
    // Saving over the archive itself would let its removal take the user's copy.
    if (std::filesystem::equivalent(*source, target, error)) {
        setDialogOpen(false);
        flow_.failed();
        return;
    }
    // savingCopy_ is set before the dialog flag is cleared, so there is no moment with both false
    // in which pageDisappeared could remove the archive that is about to be copied.
    savingCopy_ = true;
    emit savingCopyChanged();
    setDialogOpen(false);
    launch(copyInBackground(*source, target));
}

QCoro::Task<> SettingsPageModel::copyInBackground(std::filesystem::path source, std::filesystem::path destination) {
    OwnerGuard self(this);
    // The worker's lambda captures copies of the two paths and not the model, so it touches no
    // state of the page from its own thread. A failed copy shows as an exception, which the
    // co_await below passes on.
    auto copy = copies_.run([source, destination] {
        pages::copyExportFile(source, destination);
        return true;
    });
    bool copied = false;
    try {
        copied = co_await copy;
    } catch (const std::exception&) {
        copied = false;
    }
    if (!self) co_return;
    // The flag is cleared before the flow reports, so a listener of saveCopyFinished already finds
    // the page ready for another copy.
    self->savingCopy_ = false;
    emit self->savingCopyChanged();
    if (copied)
        self->flow_.copyComplete();
    else
        self->flow_.failed();
}

// The signal goes out before the removal starts. The removal is launched directly, without the
// checks in pageDisappeared, so it also happens while the page is still on screen.
void SettingsPageModel::copyFinished(bool copied) {
    emit saveCopyFinished(copied);
    // Only a copy that reached its destination whole lets the readable export go.
    if (copied) launch(runRemoval());
}

}  // namespace orvane::panel
