/*
 * Turns the recorder controller's values into the maps, lists and strings that the home page's QML
 * shows. setController ties the controller's property notify signals to refresh, which rebuilds
 * the page's records and then emits changed. The sound level takes a separate path through
 * levelChanged, so that its frequent changes do not rebuild the page. User actions go back to the
 * controller or into its stored settings. Without a controller the actions do nothing and refresh
 * clears the list of entries.
 */
#include "panel/views/HomePageModel.h"

#include <QMetaMethod>
#include <QMetaProperty>

#include <utility>

#include "panel/Presentation.h"
#include "panel/pages/HomePage.h"
#include "panel/pages/Instrument.h"
#include "panel/pages/StatusLines.h"
#include "panel/pages/Strips.h"
#include "panel/views/ControllerValues.h"
#include "platform/settings/StoredSettings.h"
#include "recorder/RecorderController.h"

namespace orvane::panel {

namespace {

// The panel's own stored flag: the coach hint has been retired.
constexpr const char* kMenuBarCoachKey = "did-show-menu-bar-coach-v1";

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
// An absent value becomes a null QString, which compares equal to an empty one. The key stays in
// the map, and a reader tests for empty text.
QString q(const std::optional<std::string>& s) { return s ? q(*s) : QString(); }

// A token as QML reads it: BrandTokens.color(c.name, c.opacity).
QVariantMap colour(TokenColor c) { return {{"name", q(tokenName(c.token))}, {"opacity", c.opacity}}; }

QString lookName(pages::InstrumentLook look) {
    switch (look) {
        case pages::InstrumentLook::recording: return QStringLiteral("recording");
        case pages::InstrumentLook::working: return QStringLiteral("working");
        case pages::InstrumentLook::idle: break;
    }
    // Idle shares this return with any value outside the enum, so QML always gets one of the three
    // names.
    return QStringLiteral("idle");
}

}  // namespace

HomePageModel::HomePageModel(QObject* parent) : QObject(parent) { refresh(); }

HomePageModel::~HomePageModel() = default;

QObject* HomePageModel::controller() const { return object_; }

void HomePageModel::setController(QObject* object) {
    // Setting the same object again must not add a second set of connections.
    if (object == object_) return;
    // Without this, signals of the previous controller would go on refreshing the page, and its
    // destruction would clear the pointer to the new one. The as_const keeps the loop from
    // detaching a shared Qt container.
    for (const auto& c : std::as_const(connections_)) disconnect(c);
    connections_.clear();
    // The object is kept as given even if it is not a RecorderController. controller() then
    // returns it, while controller_ is null and the page behaves as if it had none.
    object_ = object;
    controller_ = qobject_cast<RecorderController*>(object);
    if (controller_) {
        const QMetaObject* meta = controller_->metaObject();
        // The two methods are looked up by signature text at run time. Renaming refresh or
        // levelChanged, or making refresh something other than a slot, still compiles, but the
        // connections below would then fail.
        const QMetaMethod refreshSlot = metaObject()->method(metaObject()->indexOfSlot("refresh()"));
        const QMetaMethod levelSignal = metaObject()->method(metaObject()->indexOfSignal("levelChanged()"));
        // Beginning at propertyOffset skips inherited properties such as QObject's objectName. A
        // property newly declared on the controller with a notify signal is followed without any
        // change here.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (!property.hasNotifySignal()) continue;
            const QByteArray name = property.name();
            // The page shows neither the running time nor the level history.
            if (name == "elapsedTime" || name == "levels") continue;
            // The envelope's signal is joined straight to levelChanged, so a new level makes QML
            // read the bars again without a refresh.
            connections_ << connect(controller_, property.notifySignal(), this,
                                    name == "acousticEnvelope" ? levelSignal : refreshSlot);
        }
        // QObject emits destroyed from its own destructor, when the RecorderController part is
        // already gone. The pointer must be cleared before refresh, which then takes its early
        // return instead of reading a dead object.
        connections_ << connect(controller_, &QObject::destroyed, this, [this] {
            controller_ = nullptr;
            refresh();
        });
    }
    // refresh announces the page's records but not the level, so the new controller's envelope
    // needs a signal of its own.
    refresh();
    emit levelChanged();
    emit controllerChanged();
}

void HomePageModel::setReduceMotion(bool on) {
    if (on == reduceMotion_) return;
    reduceMotion_ = on;
    // Reduced motion affects only the level bars here, so the page's records need no rebuilding.
    emit levelChanged();
}

void HomePageModel::setReduceTransparency(bool on) {
    if (on == reduceTransparency_) return;
    reduceTransparency_ = on;
    // The instrument's gradient depends on this setting and is built in refresh, so a signal alone
    // would leave the old colours.
    refresh();
}

// The pointer is borrowed from the controller's smart pointer and is null without a controller.
// Callers ask for it anew each time, test it and do not keep it.
UserDefaults* HomePageModel::defaults() const { return controller_ ? controller_->userDefaults().get() : nullptr; }

// No controller, no stored settings and a flag never written all count as not accepted.
bool HomePageModel::disclosureAccepted() const {
    const UserDefaults* d = defaults();
    return d && d->boolValue(settings_keys::processingDisclosure).value_or(false);
}

bool HomePageModel::storedCoachSeen() const {
    const UserDefaults* d = defaults();
    return d && d->boolValue(kMenuBarCoachKey).value_or(false);
}

// Without a controller the level is 0.08, the value AcousticFieldItem starts its energy with.
double HomePageModel::envelope() const { return controller_ ? controller_->acousticEnvelope() : 0.08; }

// Worked out on each read rather than stored, so levelChanged is all it takes to bring the bars up
// to date.
QVariantList HomePageModel::levelBars() const {
    QVariantList bars;
    for (double h : pages::levelBarHeights(envelope(), reduceMotion_)) bars << h;
    return bars;
}

// Rebuilds the page from the controller's present values. Each record is assigned before the
// signals at the end, so a handler of changed or entriesChanged sees one consistent page.
void HomePageModel::refresh() {
    QStringList entries;
    // Reset first because only a card with a button sets it below. Otherwise the action of a card
    // no longer shown would stay in force for performCardAction.
    cardAction_ = int(pages::CardAction::none);
    // Only the entries and the card action are cleared here; the other records keep their last
    // contents.
    if (!controller_) {
        setEntries(entries);
        emit changed();
        return;
    }
    const RecorderController& r = *controller_;
    PanelInput flags;
    // The coach flag lives in the stored settings, not in the controller, so it must go in through
    // the flags before panelInputOf copies them.
    flags.didShowMenuBarCoach = storedCoachSeen();
    const PanelInput panel = panelInputOf(r, flags);
    const ViewInput& view = panel.view;
    const bool accepted = disclosureAccepted();
    const pages::HomeInput home = homeInputOf(r, panel, accepted);
    // This one list supplies both the names given to QML and the entries the card loop below goes
    // through, so the card content fits what is shown.
    const auto shown = pages::homeEntries(home);
    for (pages::HomeEntry entry : shown) entries << q(pages::homeEntryName(entry));
    showsScroll_ = homeShowsScroll(panel);

    const std::string shortcutTitle = title(r.shortcut());
    const std::string shortcut = shortTitle(r.shortcut());
    const std::string retention = pages::panelRetentionLabel(view, r.incognitoNext());

    const std::string stage =
        processingStageTitle(view.activeProcessingStage, view.processingProgress, view.modelPreparationProgress);
    const pages::ActivityPill pill =
        pages::activityPill(view, anyJobNeedsAction(r), r.historyNeedsAuthorizationRepair(), stage);
    const pages::ActivityPillColours pillColours = pages::activityPillColours(pill);
    // The count goes out as text, empty when there is none, so a count of 3 becomes "3". The
    // retention label computed above feeds the chip's text, symbol, colours and spoken name alike,
    // which keeps them in step.
    brandBar_ = {
        {"pillLabel", q(pill.label)},
        {"pillSymbol", q(pill.symbol)},
        {"pillCount", pill.count && *pill.count >= 1 ? QString::number(*pill.count) : QString()},
        {"pillExpanded", pages::isExpanded(pill)},
        {"pillWorking", pill.isWorking},
        {"pillForeground", colour(pillColours.foreground)},
        {"pillFill", colour(pillColours.fill)},
        {"pillBadgeFill", colour(pillColours.badgeFill)},
        {"pillAccessibleName", q(pages::activityPillAccessibilityLabel(pill))},
        {"retentionLabel", q(retention)},
        {"retentionSymbol", q(pages::retentionChipSymbol(retention))},
        {"chipForeground", colour(retentionForeground(retention))},
        {"chipBackground", colour(retentionBackground(retention))},
        {"chipAccessibleName", q(pages::retentionChipAccessibilityLabel(retention))},
    };

    coach_ = {{"text", q(pages::menuBarHint(shortcutTitle))},
              {"accessibleName", q(pages::menuBarHintAccessibilityLabel(shortcutTitle))}};

    // Every key always present: a card on its way out still reads its fields.
    card_ = {{"kind", QString()},      {"title", QString()},       {"symbol", QString()},
             {"body", QString()},      {"emphasis", QString()},    {"buttonTitle", QString()},
             {"buttonSmall", false},   {"cautionLine", QString()}, {"fill", colour({})},
             {"outline", colour({})},  {"spacing", 7.0}};
    // Returns the same keys as the blank card above. A new key belongs in both, or a view reading
    // it while no card is shown would get undefined.
    const auto cardMap = [](pages::HomeEntry entry, const pages::CardContent& content) {
        const pages::CardFrame frame = pages::cardFrame(entry);
        return QVariantMap{
            {"kind", q(pages::homeEntryName(entry))},
            {"title", q(content.title)},
            {"symbol", q(content.symbol)},
            {"body", q(content.body)},
            {"emphasis", q(content.emphasis)},
            {"buttonTitle", content.button ? q(content.button->title) : QString()},
            {"buttonSmall", content.button && content.button->small},
            {"cautionLine", q(content.cautionLine)},
            {"fill", colour(frame.fill)},
            {"outline", colour(frame.outline)},
            {"spacing", frame.rowSpacing},
        };
    };
    // The settings notice has a record of its own so that it can stand beside one of the other
    // cards. It starts as a copy of the blank card, so its keys exist without a notice too.
    settingsCard_ = card_;
    if (home.unreadableSettingsKeptAs)
        settingsCard_ = cardMap(pages::HomeEntry::unreadableSettingsCard,
                                pages::unreadableSettingsCard(*home.unreadableSettingsKeptAs));
    // Only the three kinds tested here fill card_; the other entries have no content and are
    // passed over. The record holds a single card, so if the list held several of these, the last
    // would be kept.
    for (pages::HomeEntry entry : shown) {
        std::optional<pages::CardContent> content;
        if (entry == pages::HomeEntry::disclosureCard)
            content = pages::disclosureCard(accepted, pages::processingDisclosure(r.processingPrivacy()));
        if (entry == pages::HomeEntry::microphoneCard)
            content = pages::microphoneCard(home.failedPrivacySettingsDestination);
        if (entry == pages::HomeEntry::attentionCard)
            content = pages::attentionCard(pages::attentionMessage(home), view.pendingCount,
                                           home.failedPrivacySettingsDestination);
        if (!content) continue;
        card_ = cardMap(entry, *content);
        // Stored as a plain int, which performCardAction casts back to CardAction. Title and
        // action come from the same button, so the press does what the button says.
        if (content->button) cardAction_ = int(content->button->action);
    }

    const pages::LaunchAtLoginOffer offer = pages::launchAtLoginOffer();
    const pages::CardFrame offerFrame = pages::cardFrame(pages::HomeEntry::launchAtLoginOffer);
    launchOffer_ = {{"title", q(offer.title)},           {"body", q(offer.body)},
                    {"acceptTitle", q(offer.acceptTitle)}, {"declineTitle", q(offer.declineTitle)},
                    {"fill", colour(offerFrame.fill)},     {"outline", colour(offerFrame.outline)},
                    {"spacing", offerFrame.rowSpacing}};

    // The two flags come from different fields and can both be true, when a recording runs while
    // an earlier job is processed. instrumentLook settles which look is used.
    const bool isRecording = view.state == StateCase::recording;
    const bool isWorking = view.activeProcessingJobID.has_value();
    const pages::InstrumentLook look = pages::instrumentLook(isRecording, isWorking);
    const pages::InstrumentMarks marks = pages::instrumentMarks(look);
    QVariantList gradient;
    for (TokenColor stop : pages::instrumentGradient(look, reduceTransparency_)) gradient << colour(stop);
    const std::string instrumentTitle = pages::instrumentButtonTitle(view);
    instrument_ = {
        {"title", q(instrumentTitle)},
        {"detail", q(pages::instrumentButtonDetail(view, accepted))},
        {"shortcut", q(shortcut)},
        {"look", lookName(look)},
        {"livingState", int(pages::livingState(look))},
        {"discFill", colour(marks.discFill)},
        {"discDiameter", marks.discDiameter},
        {"ring", marks.ring},
        {"trailingSymbol", q(marks.trailingSymbol)},
        {"accent", colour(marks.accentOrSecondary)},
        {"border", colour(marks.border)},
        {"gradient", gradient},
        {"accessibleName", q(instrumentTitle)},
    };

    // Built on every full refresh, recording or not, so the texts are ready when the strip
    // appears.
    const pages::DeliveryTargetStrip strip =
        pages::deliveryTargetStrip(view.activeDeliveryTargetName, view.accessibilityEnabled, view.pasteAtCursorEnabled);
    deliveryStrip_ = {{"statusText", q(strip.statusText)},
                      {"secondLine", q(strip.secondLine)},
                      {"symbol", q(strip.symbol)},
                      {"symbolColour", colour(strip.symbolColour)},
                      {"circleFill", colour(strip.circleFill)}};

    // Blank values come first so that the keys exist when there is no notice to show.
    priorNotice_ = {{"text", QString()}, {"symbol", QString()}, {"foreground", colour({})}};
    if (const auto notice = pages::priorResultNoticeLabel(view.priorResultNotice)) {
        priorNotice_ = {{"text", q(notice->text)}, {"symbol", q(notice->symbol)},
                        {"foreground", colour(notice->foreground)}};
    }
    const pages::LabelContent incognito = pages::incognitoOnceLabel(r.incognitoNext());
    incognitoSwitch_ = {{"text", q(incognito.text)}, {"symbol", q(incognito.symbol)},
                        {"foreground", colour(incognito.foreground)}};
    conflictNotice_ = q(pages::shortcutConflictNotice(shortcut));

    const pages::ActivityRowContent row = pages::activityRow(view.pendingCount);
    activityRow_ = {{"countText", q(row.countText)},       {"accessibleName", q(row.accessibilityLabel)},
                    {"foreground", colour(row.foreground)}, {"fill", colour(row.fill)},
                    {"outline", colour(row.outline)}};

    const pages::ReadyCard ready = pages::readyCard(shortcut, retention);
    QVariantList facts;
    for (const auto& fact : ready.facts) facts << QVariantMap{{"title", q(fact.title)}, {"symbol", q(fact.symbol)}};
    readyCard_ = {{"shortcut", q(shortcut)},
                  {"retentionLabel", q(retention)},
                  {"accessibleName", q(ready.accessibilityLabel)},
                  {"facts", facts}};

    // The list is a member that the loop appends to, so without clearing it each refresh would add
    // the rows again.
    recentResults_.clear();
    const auto& results = r.recentResults();
    // The count passed in leaves out results with unreadable texts, just as the loop below does,
    // so the limit and the rows follow the same rule.
    const int64_t visible = pages::visibleRecentCount(home.recentResultCount);
    for (const DeliveredResult& result : results) {
        // The limit is compared with the rows added, not with the results looked at, so a skipped
        // result takes up no place. With a limit of 2 and the second of three results unreadable,
        // the first and third are listed.
        if (recentResults_.size() >= visible) break;
        if (result.textsUnreadable) continue;
        recentResults_ << QVariantMap{{"id", q(result.job.id.upperString())}, {"text", q(result.currentText())}};
    }

    const pages::PasteCardContent paste = pages::pasteCard(home.failedPrivacySettingsDestination);
    pasteCard_ = {{"title", q(paste.title)},
                  {"body", q(paste.body)},
                  {"buttonTitle", q(paste.buttonTitle)},
                  {"cautionLine", q(paste.cautionLine)}};

    statusText_ = q(pages::statusText(view));
    // Set after the records, since a view created for a new entry reads its record at once.
    // Listing the entry earlier would show it old or blank fields.
    setEntries(entries);
    emit changed();
}

void HomePageModel::setEntries(const QStringList& entries) {
    // An unchanged list emits nothing, so an ordinary refresh does not make QML rebuild its
    // entries.
    if (entries == entries_) return;
    entries_ = entries;
    emit entriesChanged();
}

void HomePageModel::startFromInstrument() {
    if (!controller_) return;
    // A press is what accepts the processing disclosure.
    if (UserDefaults* d = defaults()) d->setBool(settings_keys::processingDisclosure, true);
    // The task runs on by itself; the controller ignores presses while it starts or stops.
    controller_->toggleRecording(false, false);
    // The disclosure flag is read from the stored settings during refresh, so this call makes the
    // page take up the new value at once.
    refresh();
}

void HomePageModel::toggleIncognitoOnce() {
    if (controller_) controller_->setIncognitoNext(!controller_->incognitoNext());
}

// Runs the action noted by the last refresh, which belongs to the card held in card_. Opening
// Activity is left to whoever listens to the signal, as the controller has no part in it.
void HomePageModel::performCardAction() {
    if (!controller_) return;
    switch (pages::CardAction(cardAction_)) {
        case pages::CardAction::openMicrophoneSettings:
            controller_->openPrivacySettings(PrivacySettingsDestination::microphone);
            break;
        case pages::CardAction::openAccessibilitySettings:
            controller_->requestAccessibilityPermission();
            break;
        case pages::CardAction::openActivity:
            emit openActivityRequested();
            break;
        // Nothing to do here: the settings notice has its own record and is closed through
        // closeSettingsNotice.
        case pages::CardAction::closeNotice:
        case pages::CardAction::none:
            break;
    }
}

void HomePageModel::closeSettingsNotice() {
    if (controller_) controller_->acknowledgeUnreadableSettings();
}

void HomePageModel::requestAccessibilityPermission() {
    if (controller_) controller_->requestAccessibilityPermission();
}

void HomePageModel::acceptLaunchAtLogin() {
    if (controller_) controller_->setLaunchAtLogin(true);
}

void HomePageModel::declineLaunchAtLogin() {
    if (!controller_) return;
    // True is stored although the user declined, so the key records that the question was
    // answered, not that launch at login is on. It is written before the offer is withdrawn, so a
    // refresh set off by the withdrawal already finds the answer stored.
    if (UserDefaults* d = defaults()) d->setBool(settings_keys::launchAtLoginChoice, true);
    controller_->setShouldOfferLaunchAtLogin(false);
}

void HomePageModel::dismissMenuBarCoach() {
    UserDefaults* d = defaults();
    if (!d) return;
    // The flag must be stored before the refresh, which reads it back through storedCoachSeen; in
    // the other order the hint would stay. Without stored settings the method has already
    // returned, and no dismissal is announced.
    d->setBool(kMenuBarCoachKey, true);
    refresh();
    emit menuBarCoachDismissed();
}

}  // namespace orvane::panel
