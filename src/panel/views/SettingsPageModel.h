#pragma once
// What the settings page shows, read from the recorder controller through the page rules, and
// the actions of its controls, handed to the controller. The page keeps no settings value of
// its own: a refused change shows as refused at once, because every control shows the
// controller's current value.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QWindow>
#include <QLocale>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "async/WorkerPool.h"
#include "export/DataExportProgress.h"
#include "outbox/OutboxJob.h"
#include "panel/pages/DataSection.h"
#include "pipeline/routing/PipelineRoutingPolicy.h"
#include "platform/desktop/Shortcut.h"
#include "platform/portal/FileChooserPortal.h"

namespace orvane {
class RecorderController;
class UserDefaults;
}  // namespace orvane

namespace orvane::panel {

// How the page reaches the controller's settings, Saved, export and deletion actions. Each has a
// default that calls the controller; tests and later controller actions plug in here.
struct SettingsActions {
    std::function<QCoro::Task<>(RecorderController&, bool)> setSavedEnabled;
    std::function<QCoro::Task<>(RecorderController&)> switchSavedPasskey;
    std::function<void(RecorderController&, ProcessingPrivacy)> setProcessingPrivacy;
    std::function<void(RecorderController&, Shortcut)> setShortcut;
    std::function<void(RecorderController&, bool)> setLaunchAtLogin;
    std::function<void(RecorderController&, bool)> setIncognitoNext;
    std::function<QCoro::Task<>(RecorderController&)> exportData;
    std::function<QCoro::Task<>(RecorderController&)> deleteAllData;
    // Throws when the archive could not be removed.
    std::function<QCoro::Task<>(RecorderController&)> removeReadableExport;
    std::function<std::optional<DataExportProgress>(const RecorderController&)> exportProgress;

    static SettingsActions controllerDefaults();
};

class SettingsPageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)

    // Saved card.
    Q_PROPERTY(QString savedFootnote READ savedFootnote NOTIFY changed)
    Q_PROPERTY(bool savedSwitchOn READ savedSwitchOn NOTIFY changed)
    Q_PROPERTY(bool savedSwitchEnabled READ savedSwitchEnabled NOTIFY changed)
    Q_PROPERTY(QString savedStatusSymbol READ savedStatusSymbol NOTIFY changed)
    Q_PROPERTY(QString savedStatusText READ savedStatusText NOTIFY changed)     // empty: no status line
    Q_PROPERTY(QString savedStatusColour READ savedStatusColour NOTIFY changed) // empty: secondary style
    Q_PROPERTY(bool savedActionVisible READ savedActionVisible NOTIFY changed)
    Q_PROPERTY(QString savedActionTitle READ savedActionTitle NOTIFY changed)
    Q_PROPERTY(bool savedActionWorking READ savedActionWorking NOTIFY changed)
    Q_PROPERTY(QString savedActionTint READ savedActionTint NOTIFY changed)
    Q_PROPERTY(bool savedActionEnabled READ savedActionEnabled NOTIFY changed)
    Q_PROPERTY(QString savedActionAccessibleName READ savedActionAccessibleName NOTIFY changed)
    Q_PROPERTY(QString savedActionIdentifier READ savedActionIdentifier CONSTANT)

    // Behaviour card.
    Q_PROPERTY(QStringList behaviourRows READ behaviourRows NOTIFY changed)
    Q_PROPERTY(QStringList processingItems READ processingItems CONSTANT)
    Q_PROPERTY(int processingIndex READ processingIndex NOTIFY changed)
    Q_PROPERTY(QStringList processingExplanation READ processingExplanation NOTIFY changed)
    Q_PROPERTY(QStringList shortcutItems READ shortcutItems CONSTANT)
    Q_PROPERTY(int shortcutIndex READ shortcutIndex NOTIFY changed)
    Q_PROPERTY(QString shortcutHelp READ shortcutHelp NOTIFY changed)
    Q_PROPERTY(bool pasteAtCursor READ pasteAtCursor NOTIFY changed)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY changed)
    Q_PROPERTY(QString launchAtLoginError READ launchAtLoginError NOTIFY changed)
    Q_PROPERTY(QString unsavedChoiceError READ unsavedChoiceError NOTIFY changed)
    Q_PROPERTY(bool incognitoNext READ incognitoNext NOTIFY changed)
    Q_PROPERTY(QString loginApprovalNotice READ loginApprovalNotice CONSTANT)
    Q_PROPERTY(QString shortcutConflictWarning READ shortcutConflictWarning CONSTANT)

    // Data card: each line a map of part, symbol, text and colour (empty: secondary style).
    Q_PROPERTY(bool exportEnabled READ exportEnabled NOTIFY changed)
    Q_PROPERTY(bool deleteEnabled READ deleteEnabled NOTIFY changed)
    Q_PROPERTY(QVariantList dataLines READ dataLines NOTIFY changed)
    Q_PROPERTY(QString deleteDialogTitle READ deleteDialogTitle CONSTANT)
    Q_PROPERTY(QString deleteDialogMessage READ deleteDialogMessage CONSTANT)

    // Save a copy of the readable export.
    Q_PROPERTY(QString exportFileName READ exportFileName NOTIFY changed)
    Q_PROPERTY(QUrl copyFolder READ copyFolder CONSTANT)
    Q_PROPERTY(bool savingCopy READ savingCopy NOTIFY savingCopyChanged)
    // True while a dialog of this page is up: the panel stays open and the readable export stays.
    Q_PROPERTY(bool dialogOpen READ dialogOpen WRITE setDialogOpen NOTIFY dialogOpenChanged)

public:
    explicit SettingsPageModel(QObject* parent = nullptr);
    ~SettingsPageModel() override;

    // The one standard settings store of the process, which the paste switch writes; the
    // application installs the same store it gives the controller.
    static void installUserDefaults(std::shared_ptr<UserDefaults> defaults);
    // The receipt's backup expiry as the data card shows it: the date only, abbreviated, in the
    // locale and time zone given.
    static QString backupExpiryDate(int64_t epochMilliseconds, const QLocale& locale, const QTimeZone& timeZone);

    QObject* controller() const;
    void setController(QObject* controller);
    void setActions(SettingsActions actions);

    QString savedFootnote() const;
    bool savedSwitchOn() const;
    bool savedSwitchEnabled() const;
    QString savedStatusSymbol() const;
    QString savedStatusText() const;
    QString savedStatusColour() const;
    bool savedActionVisible() const;
    QString savedActionTitle() const;
    bool savedActionWorking() const;
    QString savedActionTint() const;
    bool savedActionEnabled() const;
    QString savedActionAccessibleName() const;
    QString savedActionIdentifier() const;

    QStringList behaviourRows() const;
    QStringList processingItems() const;
    int processingIndex() const;
    QStringList processingExplanation() const;
    QStringList shortcutItems() const;
    int shortcutIndex() const;
    QString shortcutHelp() const;
    bool pasteAtCursor() const;
    bool launchAtLogin() const;
    QString launchAtLoginError() const;
    QString unsavedChoiceError() const;
    bool incognitoNext() const;
    QString loginApprovalNotice() const;
    QString shortcutConflictWarning() const;

    bool exportEnabled() const;
    bool deleteEnabled() const;
    QVariantList dataLines() const;
    QString deleteDialogTitle() const;
    QString deleteDialogMessage() const;

    QString exportFileName() const;
    QUrl copyFolder() const;
    bool savingCopy() const { return savingCopy_; }
    bool dialogOpen() const { return dialogOpen_; }
    void setDialogOpen(bool open);

    Q_INVOKABLE void setSavedEnabled(bool on);
    Q_INVOKABLE void switchSavedPasskey();
    Q_INVOKABLE void chooseProcessing(int index);
    Q_INVOKABLE void chooseShortcut(int index);
    Q_INVOKABLE void setPasteAtCursor(bool on);
    Q_INVOKABLE void setLaunchAtLogin(bool on);
    Q_INVOKABLE void setIncognitoNext(bool on);
    Q_INVOKABLE void exportData();
    Q_INVOKABLE void deleteAllData();
    // The page went away (Done, another page, the panel closed): the readable export goes too,
    // unless a dialog of the page is still up.
    Q_INVOKABLE void pageDisappeared();

    // The save-a-copy flow: the dialog opens, then ends with a destination or a cancel.
    Q_INVOKABLE void beginSaveCopy();
    Q_INVOKABLE void saveCopyTo(const QUrl& destination);
    Q_INVOKABLE void saveCopyCancelled();
    // Save or share export: the desktop's own file chooser (the FileChooser portal) over
    // `window`; where no portal offers one, `ownChooserNeeded` asks the view to open Qt's own
    // dialog with openOwnChooser, which then ends the flow with saveCopyTo or saveCopyCancelled.
    Q_INVOKABLE void chooseCopyDestination(QWindow* window);
    // Qt's own save dialog over `window`, in the panel's font and its tokens' colours (by name).
    Q_INVOKABLE void openOwnChooser(QWindow* window, const QString& fontFamily, const QVariantMap& colours);

signals:
    void controllerChanged();
    void changed();
    void savingCopyChanged();
    void dialogOpenChanged();
    // The outcome of one save-a-copy dialog, reported once.
    void saveCopyFinished(bool copied);
    void ownChooserNeeded();

private:
    QCoro::Task<> askDesktopChooser(portal::SaveFileChoice choice);
    RecorderController* recorder() const;
    void connectController();
    QCoro::Task<> runRemoval();
    QCoro::Task<> copyInBackground(std::filesystem::path source, std::filesystem::path destination);
    void copyFinished(bool copied);

    QPointer<RecorderController> controller_;
    std::vector<QMetaObject::Connection> connections_;
    SettingsActions actions_;
    pages::SaveCopyFlow flow_;
    bool savingCopy_ = false;
    bool dialogOpen_ = false;
    WorkerPool copies_{1};
};

}  // namespace orvane::panel
