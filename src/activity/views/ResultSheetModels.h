/*
 * Gives a QML view one set of properties and operations over two different sheet templates. The
 * base class derives the title, labels and version list from a few virtual hooks, while the
 * subclasses supply the state and forward the operations. Those hooks may be called only once
 * ready() is true, and the base methods observe this. Reads are renewed through `changed`; closing
 * goes outwards as closeRequested, since the models don't close a view themselves.
 */
#pragma once
// The two result sheets for their QML view: a dictation kept on this computer (looked up by
// its id in the controller's recent results on every read) and a Saved history item (handed in
// by the page, followed while the sheet is idle). Both show the same properties, so one view
// draws either.

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "activity/ResultSheet.h"
#include "activity/SavedResultSheet.h"
#include "activity/views/ActivityBackend.h"
#include "processing/processor/SavedHistoryMutationError.h"

namespace orvane::activity {

// Registered so that QML knows the type, but not creatable there. Both subclasses notify through
// this class's `changed`, so a view can bind to a base pointer without knowing which one it has.
class ResultSheetBase : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one of the two result sheets")
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool found READ found NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString retention READ retention NOTIFY changed)
    Q_PROPERTY(QString retentionText READ retentionText NOTIFY changed)
    Q_PROPERTY(QVariantList notices READ notices NOTIFY changed)
    Q_PROPERTY(bool showsPicker READ showsPicker NOTIFY changed)
    Q_PROPERTY(QVariantList versions READ versions NOTIFY changed)
    Q_PROPERTY(int selectedVersion READ selectedVersion WRITE selectVersion NOTIFY changed)
    Q_PROPERTY(bool editing READ editing NOTIFY changed)
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool rawShown READ rawShown NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString actionError READ actionError NOTIFY changed)
    Q_PROPERTY(QVariantMap saveLabel READ saveLabel CONSTANT)
    Q_PROPERTY(QVariantMap cancelEditsLabel READ cancelEditsLabel CONSTANT)
    Q_PROPERTY(QVariantMap editLabel READ editLabel NOTIFY changed)
    Q_PROPERTY(QVariantMap reduceLabel READ reduceLabel NOTIFY changed)
    Q_PROPERTY(QVariantMap moreLiteralLabel READ moreLiteralLabel CONSTANT)
    Q_PROPERTY(QVariantMap copyLabel READ copyLabel NOTIFY changed)
    Q_PROPERTY(QString copyAccessibleName READ copyAccessibleName NOTIFY changed)
    Q_PROPERTY(bool reduceEnabled READ reduceEnabled NOTIFY changed)
    Q_PROPERTY(bool dialogVisible READ dialogVisible NOTIFY changed)
    Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY changed)
    Q_PROPERTY(QString dialogMessage READ dialogMessage NOTIFY changed)
    Q_PROPERTY(bool dialogOffersSave READ dialogOffersSave NOTIFY changed)
public:
    using QObject::QObject;

    // The gate for selected(), offered() and copied(). A new method here that uses them must test
    // it first and choose a fallback.
    virtual bool ready() const = 0;
    // Separate from ready(): a dictation's sheet can outlive the entry it shows in the recent
    // results.
    virtual bool found() const = 0;
    QString title() const;
    // The raw name, not the wording for the user; retentionText() turns it into the badge.
    virtual QString retention() const = 0;
    QString retentionText() const;
    // A list of maps with the keys `text`, `symbol` and `tint`, empty when there is nothing to
    // tell.
    virtual QVariantList notices() const = 0;
    virtual bool showsPicker() const = 0;
    QVariantList versions() const;
    // 0 before a sheet exists, but 0 is also a number selectVersion() accepts, so check `ready` to
    // tell the two apart.
    int selectedVersion() const { return ready() ? static_cast<int>(selected()) : 0; }
    virtual bool editing() const = 0;
    virtual QString draft() const = 0;
    virtual QString text() const = 0;
    bool rawShown() const { return ready() && selected() == ResultDocumentVersion::raw; }
    virtual bool running() const = 0;
    virtual QString progressText() const = 0;
    virtual QString actionError() const = 0;
    // Declared CONSTANT, like the cancel and more-literal labels, because it depends on no state.
    // If one of them came to depend on the sheet, it would need a NOTIFY signal or bindings would
    // keep the first value.
    QVariantMap saveLabel() const;
    QVariantMap cancelEditsLabel() const;
    QVariantMap editLabel() const;
    QVariantMap reduceLabel() const;
    QVariantMap moreLiteralLabel() const;
    QVariantMap copyLabel() const;
    QString copyAccessibleName() const;
    // Governs both reduce() and moreLiteral().
    virtual bool reduceEnabled() const = 0;
    virtual bool dialogVisible() const = 0;
    virtual QString dialogTitle() const = 0;
    virtual QString dialogMessage() const = 0;
    virtual bool dialogOffersSave() const = 0;

    // Also the WRITE side of `selectedVersion`, so an assignment in QML arrives here with an
    // unchecked number.
    Q_INVOKABLE virtual void selectVersion(int version) = 0;
    // Also the WRITE side of `draft`. An implementation must ignore equal text, or a field bound
    // both ways could keep triggering itself.
    Q_INVOKABLE virtual void setDraft(const QString& draft) = 0;
    Q_INVOKABLE virtual void beginEditing() = 0;
    Q_INVOKABLE virtual void cancelEdits() = 0;
    Q_INVOKABLE virtual void requestClose() = 0;
    Q_INVOKABLE virtual void saveFromDialog() = 0;
    Q_INVOKABLE virtual void discardChanges() = 0;
    Q_INVOKABLE virtual void keepEditing() = 0;
    Q_INVOKABLE virtual void save() = 0;
    Q_INVOKABLE virtual void reduce() = 0;
    Q_INVOKABLE virtual void moreLiteral() = 0;
    Q_INVOKABLE virtual void cancelAction() = 0;
    Q_INVOKABLE virtual void copy() = 0;

signals:
    // Shared by nearly all properties, so each emission makes every binding on them read again.
    // Getters should therefore stay cheap and free of side effects.
    void changed();
    void closeRequested();

protected:
    // Precondition for this and the next two: ready() is true.
    virtual ResultDocumentVersion selected() const = 0;
    virtual std::vector<ResultDocumentVersion> offered() const = 0;
    virtual bool copied() const = 0;
    // Replaces the backend followed so far; null is allowed and only disconnects.
    void follow(ActivityBackend* backend);

    // Not owned. It becomes null by itself when the backend is destroyed, so test it before use.
    QPointer<ActivityBackend> backend_;
    // Kept so that follow() can cut exactly this connection and leave others to the same backend
    // alone.
    QMetaObject::Connection following_;
};

// A dictation kept on this computer. In QML: `ResultSheetModel { controller: …; resultID: … }`.
class ResultSheetModel : public ResultSheetBase {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(QString resultID READ resultID WRITE setResultID NOTIFY changed)
public:
    // The constructor QML uses. The model isn't ready until a controller with a backend and a
    // valid id are both set.
    explicit ResultSheetModel(QObject* parent = nullptr);
    // For C++ callers that already have a backend; the sheet exists on return, and `controller`
    // stays null.
    ResultSheetModel(ActivityBackend& backend, Uuid resultID, QObject* parent = nullptr);
    ~ResultSheetModel() override;

    QObject* controller() const { return controller_; }
    void setController(QObject* controller);
    QString resultID() const;
    void setResultID(const QString& id);

    // Tells only that the sheet exists, not that its dictation was found.
    bool ready() const override { return sheet_ != nullptr; }
    bool found() const override;
    QString retention() const override;
    QVariantList notices() const override;
    bool showsPicker() const override;
    bool editing() const override;
    QString draft() const override;
    QString text() const override;
    bool running() const override;
    QString progressText() const override;
    QString actionError() const override;
    bool reduceEnabled() const override;
    bool dialogVisible() const override;
    QString dialogTitle() const override;
    QString dialogMessage() const override;
    bool dialogOffersSave() const override;

    void selectVersion(int version) override;
    void setDraft(const QString& draft) override;
    void beginEditing() override;
    void cancelEdits() override;
    void requestClose() override;
    void saveFromDialog() override;
    void discardChanges() override;
    void keepEditing() override;
    void save() override;
    void reduce() override;
    void moreLiteral() override;
    void cancelAction() override;
    void copy() override;

signals:
    void controllerChanged();

protected:
    ResultDocumentVersion selected() const override;
    std::vector<ResultDocumentVersion> offered() const override;
    bool copied() const override;

private:
    // Makes a sheet only when there is none and both backend and id are known. To replace one,
    // reset sheet_ first.
    void rebuild();
    // Defined in the source file, so it can be used only there.
    template <class F>
    void act(F&& f);

    // Not owned; kept to recognise a repeated assignment and to be read back.
    QPointer<QObject> controller_;
    // Empty before an id is set and after a string that doesn't parse.
    std::optional<Uuid> resultID_;
    std::unique_ptr<ResultSheet<SavedItem>> sheet_;
};

// A Saved history item; the page hands in every new copy of it.
class SavedResultSheetModel : public ResultSheetBase {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Activity page")
public:
    // The item is taken by value and moved into the sheet, so later changes to the caller's copy
    // arrive only through itemChanged().
    SavedResultSheetModel(ActivityBackend& backend, SavedItem item, QObject* parent = nullptr);
    ~SavedResultSheetModel() override;

    const Uuid& itemID() const;
    void itemChanged(SavedItem item);

    // Constant, as the constructor already builds the sheet; the base class's fallbacks don't come
    // into play here.
    bool ready() const override { return true; }
    bool found() const override { return true; }
    // Spelled as retentionBadgeText() expects it, which gives the badge "Saved".
    QString retention() const override { return QStringLiteral("saved"); }
    QVariantList notices() const override;
    bool showsPicker() const override;
    bool editing() const override;
    QString draft() const override;
    QString text() const override;
    bool running() const override;
    QString progressText() const override;
    QString actionError() const override;
    bool reduceEnabled() const override;
    bool dialogVisible() const override;
    QString dialogTitle() const override;
    QString dialogMessage() const override;
    bool dialogOffersSave() const override { return true; }

    void selectVersion(int version) override;
    void setDraft(const QString& draft) override;
    void beginEditing() override;
    void cancelEdits() override;
    void requestClose() override;
    void saveFromDialog() override;
    void discardChanges() override;
    void keepEditing() override;
    void save() override;
    void reduce() override;
    void moreLiteral() override;
    void cancelAction() override;
    void copy() override;

protected:
    ResultDocumentVersion selected() const override;
    std::vector<ResultDocumentVersion> offered() const override;
    bool copied() const override;

private:
    template <class F>
    void act(F&& f);

    // Not null after construction; the methods rely on that and don't test it.
    std::unique_ptr<SavedResultSheet<SavedItem, SavedHistoryMutationError>> sheet_;
};

// "Not saved", "Saved" or "Incognito" for a retention's raw name.
QString retentionBadgeText(const QString& retention);

}  // namespace orvane::activity
