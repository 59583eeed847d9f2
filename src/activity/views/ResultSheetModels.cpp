/*
 * Translates sheet state into the strings, lists and maps a QML view can read, and hands the
 * view's clicks and edits to the sheet object underneath. Nothing is cached here: each getter
 * computes its value when read. The `changed` signal, raised by the backend, by the sheet's own
 * callback or after a forwarded operation, tells the view to read again. The dictation model can
 * be without a sheet, so its getters fall back to empty values and its operations do nothing. The
 * Saved item model builds its sheet in the constructor and uses it unchecked.
 */
#include "activity/views/ResultSheetModels.h"

#include "activity/views/ActivityPageModel.h"

namespace orvane::activity {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The view finds these values by key. A key renamed here still compiles, but the view then reads
// undefined.
QVariantMap labelMap(const ResultActionLabel& label) {
    return {{QStringLiteral("title"), qs(label.title)},
            {QStringLiteral("symbol"), qs(label.systemImage)},
            {QStringLiteral("prominent"), label.prominent}};
}

QVariantMap notice(std::string_view text, std::string_view symbol, std::string_view tint) {
    return {{QStringLiteral("text"), qs(text)}, {QStringLiteral("symbol"), qs(symbol)}, {QStringLiteral("tint"), qs(tint)}};
}

// Numbers from QML arrive unchecked, so -1 or anything above `raw` gives nullopt instead of an
// invalid enum value. The bound relies on `raw` being the last enumerator; one added after it
// would be refused here.
std::optional<ResultDocumentVersion> versionOf(int value) {
    if (value < 0 || value > static_cast<int>(ResultDocumentVersion::raw)) return std::nullopt;
    return static_cast<ResultDocumentVersion>(value);
}

// Overloaded on the action's type, so both models write the same call in progressText().
QString progressTextOf(ResultSheetAction action) { return qs(resultSheetProgressText(action)); }
QString progressTextOf(SavedResultSheetAction action) { return qs(savedResultSheetProgressText(action)); }

}  // namespace

// The match is exact and case-sensitive. Every other name reads "Not saved", and so does the empty
// string that retention() gives when the dictation isn't found.
QString retentionBadgeText(const QString& retention) {
    if (retention == QLatin1String("saved")) return QStringLiteral("Saved");
    if (retention == QLatin1String("incognito")) return QStringLiteral("Incognito");
    return QStringLiteral("Not saved");
}

// --- Shared ---

QString ResultSheetBase::title() const { return qs(documentTitle(ready() ? selected() : ResultDocumentVersion::clean)); }
QString ResultSheetBase::retentionText() const { return retentionBadgeText(retention()); }

// Each entry pairs a title with the enum's number, and that number is what selectVersion() takes
// back.
QVariantList ResultSheetBase::versions() const {
    QVariantList list;
    // offered() may dereference a sheet that doesn't exist yet, so this test has to come first.
    if (!ready()) return list;
    for (const auto version : offered())
        list.push_back(QVariantMap{{QStringLiteral("title"), qs(kResultDocumentVersionRawValues.raw(version))},
                                   {QStringLiteral("version"), static_cast<int>(version)}});
    return list;
}

QVariantMap ResultSheetBase::saveLabel() const { return labelMap(saveEditLabel()); }
// The free function has the same name as this method. Without `orvane::` the lookup would stop at
// the member.
QVariantMap ResultSheetBase::cancelEditsLabel() const { return labelMap(orvane::cancelEditsLabel()); }
// Before a sheet exists, `clean` stands in, because selected() must not be called then.
QVariantMap ResultSheetBase::editLabel() const {
    return labelMap(orvane::editLabel(ready() ? selected() : ResultDocumentVersion::clean));
}
QVariantMap ResultSheetBase::reduceLabel() const {
    return labelMap(orvane::reduceLabel(ready() ? selected() : ResultDocumentVersion::clean));
}
QVariantMap ResultSheetBase::moreLiteralLabel() const { return labelMap(orvane::moreLiteralLabel()); }
// `ready() &&` guards copied() as well, which also reads the sheet; swapping the operands would
// dereference null.
QVariantMap ResultSheetBase::copyLabel() const {
    return labelMap(orvane::copyLabel(ready() ? selected() : ResultDocumentVersion::clean, ready() && copied()));
}
QString ResultSheetBase::copyAccessibleName() const {
    return qs(copyAccessibilityLabel(ready() ? selected() : ResultDocumentVersion::clean, ready() && copied()));
}

// Cuts the previous connection first, so at most one backend drives `changed`. A null backend
// leaves the model following nothing.
void ResultSheetBase::follow(ActivityBackend* backend) {
    disconnect(following_);
    backend_ = backend;
    if (backend) following_ = connect(backend, &ActivityBackend::publishedChanged, this, &ResultSheetBase::changed);
}

// --- A dictation kept on this computer ---

ResultSheetModel::ResultSheetModel(QObject* parent) : ResultSheetBase(parent) {}

// follow() sets backend_, which rebuild() needs, so the order matters: the other way round no
// sheet would be made.
ResultSheetModel::ResultSheetModel(ActivityBackend& backend, Uuid resultID, QObject* parent)
    : ResultSheetBase(parent), resultID_(resultID) {
    follow(&backend);
    rebuild();
}

ResultSheetModel::~ResultSheetModel() = default;

// The old sheet must go before rebuild(), which leaves an existing one alone and would keep the
// sheet made with the former backend. The draft and other state held in that sheet go with it.
// Both signals come last, so handlers already read the new state.
void ResultSheetModel::setController(QObject* controller) {
    if (controller_ == controller) return;
    controller_ = controller;
    follow(activityBackendFor(controller));
    sheet_.reset();
    rebuild();
    emit controllerChanged();
    emit changed();
}

QString ResultSheetModel::resultID() const { return resultID_ ? QString::fromStdString(resultID_->upperString()) : QString(); }

// Compares parsed ids, not strings, so another spelling of the same id is no change. Text that
// doesn't parse counts as no id. An existing sheet is reused for a new id; the first id goes
// through rebuild().
void ResultSheetModel::setResultID(const QString& id) {
    const auto parsed = Uuid::parse(id.toStdString());
    if (parsed == resultID_) return;
    resultID_ = parsed;
    if (sheet_ && parsed)
        sheet_->resetForResult(*parsed);
    else
        rebuild();
    emit changed();
}

// QML may set the controller and the id in either order. The first setter returns here without
// effect, and the second finds both present and builds the sheet.
void ResultSheetModel::rebuild() {
    if (sheet_ || !backend_ || !resultID_) return;
    QPointer<ActivityBackend> backend = backend_;
    // Takes the id as a parameter instead of capturing it, so the same lookup still serves after
    // resetForResult(). It returns a copy of the first match, or nullopt when the backend is gone
    // or the list no longer holds the id.
    auto resolve = [backend](const Uuid& id) -> std::optional<DeliveredResult> {
        if (!backend) return std::nullopt;
        for (const auto& result : backend->published().sources.recentResults)
            if (result.job.id == id) return result;
        return std::nullopt;
    };
    // The sheet's callbacks hold this guarded pointer, so one that runs after the model was
    // destroyed does nothing.
    QPointer<ResultSheetModel> self(this);
    sheet_ = std::make_unique<ResultSheet<SavedItem>>(*resultID_, resolve, *backend_, backend_->clipboard(),
                                                      backend_->haptics(), [self] {
                                                          if (self) emit self->closeRequested();
                                                      });
    // Passes on changes that don't come through act(), where no method of this class is there to
    // emit the signal.
    sheet_->onChanged([self] {
        if (self) emit self->changed();
    });
}

// Takes a generic lambda, so callers needn't spell out the sheet's type. It emits `changed` even
// if the operation altered nothing; without a sheet it neither runs the operation nor signals.
template <class F>
void ResultSheetModel::act(F&& f) {
    if (!sheet_) return;
    f(*sheet_);
    emit changed();
}

// A sheet can exist while its id is missing from the recent results: the model is then ready but
// not found.
bool ResultSheetModel::found() const { return sheet_ && sheet_->result().has_value(); }
// The result is looked up once and kept in a local, so the test and the read concern the same
// copy.
QString ResultSheetModel::retention() const {
    const auto r = sheet_ ? sheet_->result() : std::nullopt;
    return r ? qs(kOutboxJobRetentionRawValues.raw(r->job.retention)) : QString();
}
// The tests are independent and their order is the display order: a dictation with both a pending
// sync and an unavailable reduce gives two entries, the sync first.
QVariantList ResultSheetModel::notices() const {
    QVariantList list;
    if (!sheet_) return list;
    const auto n = sheet_->notices();
    if (n.pendingSavedSync) list.push_back(notice("Text ready \u00B7 saved locally", "icloud", "inkSecondary"));
    if (n.cleanupUnverified)
        list.push_back(notice("Cleanup wasn\u2019t verified; this is the original transcript.", "text.badge.checkmark",
                              "caution"));
    if (n.reduceUnavailable)
        list.push_back(notice("Clean text is ready. A shorter version couldn\u2019t be made on this computer.",
                              "text.line.first.and.arrowtriangle.forward", "caution"));
    return list;
}
bool ResultSheetModel::showsPicker() const { return sheet_ && sheet_->showsPicker(); }
bool ResultSheetModel::editing() const { return sheet_ && sheet_->state().editing; }
QString ResultSheetModel::draft() const { return sheet_ ? QString::fromStdString(sheet_->state().draft) : QString(); }
QString ResultSheetModel::text() const { return sheet_ ? QString::fromStdString(sheet_->text()) : QString(); }
bool ResultSheetModel::running() const { return sheet_ && sheet_->state().action.has_value(); }
// running() covers both a missing sheet and an absent action, which makes the double dereference
// valid.
QString ResultSheetModel::progressText() const {
    return running() ? progressTextOf(*sheet_->state().action) : QString();
}
QString ResultSheetModel::actionError() const {
    return sheet_ && sheet_->state().actionError ? QString::fromStdString(*sheet_->state().actionError) : QString();
}
bool ResultSheetModel::reduceEnabled() const { return sheet_ && sheet_->reduceEnabled(); }
bool ResultSheetModel::dialogVisible() const { return sheet_ && sheet_->state().resolvingUnsavedChanges; }
QString ResultSheetModel::dialogTitle() const { return sheet_ ? qs(sheet_->dialogTitle()) : QString(); }
QString ResultSheetModel::dialogMessage() const { return qs(kResultSheetDialogMessage); }
bool ResultSheetModel::dialogOffersSave() const { return sheet_ && sheet_->dialogOffersSave(); }

// These three overrides dereference sheet_ without a test; the base class calls them only after
// ready() returned true.
ResultDocumentVersion ResultSheetModel::selected() const { return sheet_->state().selectedVersion; }
std::vector<ResultDocumentVersion> ResultSheetModel::offered() const { return sheet_->availableVersions(); }
// The receipt belongs to the backend, so it is compared afresh on each read. With the backend
// gone, nothing counts as copied.
bool ResultSheetModel::copied() const { return backend_ && sheet_->isCopied(backend_->published().copyReceipt); }

// A number outside the enum is dropped without a signal.
void ResultSheetModel::selectVersion(int version) {
    if (const auto v = versionOf(version)) act([&](auto& s) { s.selectVersion(*v); });
}
// Ends the echo of a two-way bound text field. Typing "ab" over "a" stores it and emits `changed`;
// if the field then writes "ab" back, it equals the draft and nothing more is emitted.
void ResultSheetModel::setDraft(const QString& draft) {
    if (sheet_ && draft.toStdString() != sheet_->state().draft) act([&](auto& s) { s.setDraft(draft.toStdString()); });
}
void ResultSheetModel::beginEditing() { act([](auto& s) { s.beginEditing(); }); }
void ResultSheetModel::cancelEdits() { act([](auto& s) { s.cancelEdits(); }); }
// Only passes the wish on. The view should close on closeRequested, which the sheet's callback
// emits.
void ResultSheetModel::requestClose() { act([](auto& s) { s.requestClose(); }); }
void ResultSheetModel::saveFromDialog() { act([](auto& s) { s.saveFromDialog(); }); }
void ResultSheetModel::discardChanges() { act([](auto& s) { s.discardChanges(); }); }
void ResultSheetModel::keepEditing() { act([](auto& s) { s.keepEditing(); }); }
void ResultSheetModel::save() { act([](auto& s) { s.startAction(ResultSheetAction::saving, false); }); }
// Tested again here because QML can call the method whatever the state of its button. It is false
// without a sheet.
void ResultSheetModel::reduce() {
    if (reduceEnabled()) act([](auto& s) { s.startAction(ResultSheetAction::reducing, false); });
}
// Has no flag of its own; reduceEnabled() governs both rewrites.
void ResultSheetModel::moreLiteral() {
    if (reduceEnabled()) act([](auto& s) { s.startAction(ResultSheetAction::moreLiteral, false); });
}
void ResultSheetModel::cancelAction() { act([](auto& s) { s.cancelAction(); }); }
void ResultSheetModel::copy() { act([](auto& s) { s.copyShownText(); }); }

// --- A Saved history item ---

SavedResultSheetModel::SavedResultSheetModel(ActivityBackend& backend, SavedItem item, QObject* parent)
    : ResultSheetBase(parent) {
    // Needed for the copy label, whose receipt is published by the backend.
    follow(&backend);
    QPointer<SavedResultSheetModel> self(this);
    sheet_ = std::make_unique<SavedResultSheet<SavedItem, SavedHistoryMutationError>>(
        std::move(item), backend, backend.clipboard(), backend.haptics(), [self] {
            if (self) emit self->closeRequested();
        });
    sheet_->onChanged([self] {
        if (self) emit self->changed();
    });
}

SavedResultSheetModel::~SavedResultSheetModel() = default;

// Refers to the item inside the sheet, so take a copy of the id if it must outlast a new item
// being handed in.
const Uuid& SavedResultSheetModel::itemID() const { return sheet_->state().current.id; }

// Signals in any case, whether or not the sheet took the new copy.
void SavedResultSheetModel::itemChanged(SavedItem item) {
    sheet_->itemChanged(std::move(item));
    emit changed();
}

// No null test: sheet_ is set in the constructor and never reset.
template <class F>
void SavedResultSheetModel::act(F&& f) {
    f(*sheet_);
    emit changed();
}

QVariantList SavedResultSheetModel::notices() const {
    QVariantList list;
    if (sheet_->showsPendingUpload()) list.push_back(notice("Saved locally on this computer", "icloud", "inkSecondary"));
    return list;
}
bool SavedResultSheetModel::showsPicker() const { return sheet_->showsPicker(); }
bool SavedResultSheetModel::editing() const { return sheet_->state().editing; }
QString SavedResultSheetModel::draft() const { return QString::fromStdString(sheet_->state().draft); }
QString SavedResultSheetModel::text() const { return QString::fromStdString(sheet_->text()); }
bool SavedResultSheetModel::running() const { return sheet_->state().action.has_value(); }
QString SavedResultSheetModel::progressText() const {
    return running() ? progressTextOf(*sheet_->state().action) : QString();
}
QString SavedResultSheetModel::actionError() const {
    return sheet_->state().actionError ? QString::fromStdString(*sheet_->state().actionError) : QString();
}
bool SavedResultSheetModel::reduceEnabled() const { return sheet_->reduceEnabled(); }
bool SavedResultSheetModel::dialogVisible() const { return sheet_->state().resolvingUnsavedChanges; }
QString SavedResultSheetModel::dialogTitle() const { return qs(sheet_->dialogTitle()); }
QString SavedResultSheetModel::dialogMessage() const { return qs(kSavedResultSheetDialogMessage); }

ResultDocumentVersion SavedResultSheetModel::selected() const { return sheet_->state().selectedVersion; }
std::vector<ResultDocumentVersion> SavedResultSheetModel::offered() const { return sheet_->availableVersions(); }
// The sheet is there, but the guarded backend pointer may have become null.
bool SavedResultSheetModel::copied() const { return backend_ && sheet_->isCopied(backend_->published().copyReceipt); }

void SavedResultSheetModel::selectVersion(int version) {
    if (const auto v = versionOf(version)) act([&](auto& s) { s.selectVersion(*v); });
}
// The same stop for echoed text as in the dictation model.
void SavedResultSheetModel::setDraft(const QString& draft) {
    if (draft.toStdString() != sheet_->state().draft) act([&](auto& s) { s.setDraft(draft.toStdString()); });
}
void SavedResultSheetModel::beginEditing() { act([](auto& s) { s.beginEditing(); }); }
void SavedResultSheetModel::cancelEdits() { act([](auto& s) { s.cancelEdits(); }); }
void SavedResultSheetModel::requestClose() { act([](auto& s) { s.requestClose(); }); }
void SavedResultSheetModel::saveFromDialog() { act([](auto& s) { s.saveFromDialog(); }); }
void SavedResultSheetModel::discardChanges() { act([](auto& s) { s.discardChanges(); }); }
void SavedResultSheetModel::keepEditing() { act([](auto& s) { s.keepEditing(); }); }
// This sheet has its own action enum: what the dictation model starts as `saving` is `correction`
// here.
void SavedResultSheetModel::save() { act([](auto& s) { s.startAction(SavedResultSheetAction::correction, false); }); }
void SavedResultSheetModel::reduce() {
    if (reduceEnabled()) act([](auto& s) { s.startAction(SavedResultSheetAction::reduce, false); });
}
void SavedResultSheetModel::moreLiteral() {
    if (reduceEnabled()) act([](auto& s) { s.startAction(SavedResultSheetAction::moreLiteral, false); });
}
void SavedResultSheetModel::cancelAction() { act([](auto& s) { s.cancelAction(); }); }
void SavedResultSheetModel::copy() { act([](auto& s) { s.copyShownText(); }); }

}  // namespace orvane::activity
