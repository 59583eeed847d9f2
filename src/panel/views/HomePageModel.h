#pragma once
// What the home page shows and what its controls do, over the recorder controller: the
// entries of the column in order, and the texts, symbols and tints of each, all from the
// page's rules. Recomputed whenever the controller publishes a change; the level alone is
// published apart, since it changes many times a second while recording.
//
// The page's own switches (Activity, settings, a result sheet, quitting, the discard
// confirmation) are the panel root's: the view raises them as signals.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "panel/PanelSurface.h"

namespace orvane {
class RecorderController;
class UserDefaults;
}  // namespace orvane

namespace orvane::panel {

class HomePageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY levelChanged)
    Q_PROPERTY(bool reduceTransparency READ reduceTransparency WRITE setReduceTransparency NOTIFY changed)
    Q_PROPERTY(QStringList entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(bool showsScroll READ showsScroll NOTIFY changed)
    Q_PROPERTY(QVariantMap brandBar READ brandBar NOTIFY changed)
    Q_PROPERTY(QVariantMap coach READ coach NOTIFY changed)
    Q_PROPERTY(QVariantMap card READ card NOTIFY changed)
    Q_PROPERTY(QVariantMap launchOffer READ launchOffer NOTIFY changed)
    Q_PROPERTY(QVariantMap settingsCard READ settingsCard NOTIFY changed)
    Q_PROPERTY(QVariantMap instrument READ instrument NOTIFY changed)
    Q_PROPERTY(double envelope READ envelope NOTIFY levelChanged)
    Q_PROPERTY(QVariantList levelBars READ levelBars NOTIFY levelChanged)
    Q_PROPERTY(QVariantMap deliveryStrip READ deliveryStrip NOTIFY changed)
    Q_PROPERTY(QVariantMap priorNotice READ priorNotice NOTIFY changed)
    Q_PROPERTY(QVariantMap incognitoSwitch READ incognitoSwitch NOTIFY changed)
    Q_PROPERTY(QString conflictNotice READ conflictNotice NOTIFY changed)
    Q_PROPERTY(QVariantMap activityRow READ activityRow NOTIFY changed)
    Q_PROPERTY(QVariantMap readyCard READ readyCard NOTIFY changed)
    Q_PROPERTY(QVariantList recentResults READ recentResults NOTIFY changed)
    Q_PROPERTY(QVariantMap pasteCard READ pasteCard NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(int coachDismissMilliseconds READ coachDismissMilliseconds CONSTANT)
public:
    explicit HomePageModel(QObject* parent = nullptr);
    ~HomePageModel() override;

    QObject* controller() const;
    // Takes a RecorderController; anything else leaves the page empty.
    void setController(QObject* controller);

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool on);
    bool reduceTransparency() const { return reduceTransparency_; }
    void setReduceTransparency(bool on);

    QStringList entries() const { return entries_; }
    bool showsScroll() const { return showsScroll_; }
    QVariantMap brandBar() const { return brandBar_; }
    QVariantMap coach() const { return coach_; }
    QVariantMap card() const { return card_; }
    QVariantMap launchOffer() const { return launchOffer_; }
    QVariantMap settingsCard() const { return settingsCard_; }
    QVariantMap instrument() const { return instrument_; }
    double envelope() const;
    QVariantList levelBars() const;
    QVariantMap deliveryStrip() const { return deliveryStrip_; }
    QVariantMap priorNotice() const { return priorNotice_; }
    QVariantMap incognitoSwitch() const { return incognitoSwitch_; }
    QString conflictNotice() const { return conflictNotice_; }
    QVariantMap activityRow() const { return activityRow_; }
    QVariantMap readyCard() const { return readyCard_; }
    QVariantList recentResults() const { return recentResults_; }
    QVariantMap pasteCard() const { return pasteCard_; }
    QString statusText() const { return statusText_; }
    static int coachDismissMilliseconds() { return 7000; }

    // The instrument: accepts the processing disclosure, then starts or stops a recording.
    Q_INVOKABLE void startFromInstrument();
    Q_INVOKABLE void toggleIncognitoOnce();
    // The button of the card shown (disclosure, microphone or attention card). Opening
    // Activity is the panel's: it is raised as openActivityRequested.
    Q_INVOKABLE void performCardAction();
    Q_INVOKABLE void requestAccessibilityPermission();
    // The notice of the settings set aside was closed.
    Q_INVOKABLE void closeSettingsNotice();
    Q_INVOKABLE void acceptLaunchAtLogin();
    Q_INVOKABLE void declineLaunchAtLogin();
    // The coach hint was on screen long enough: it never shows again.
    Q_INVOKABLE void dismissMenuBarCoach();

signals:
    void controllerChanged();
    // Only when the entries differ, so the column keeps its parts across other changes.
    void entriesChanged();
    void changed();
    void levelChanged();
    void openActivityRequested();
    void menuBarCoachDismissed();

private slots:
    void refresh();

private:
    void setEntries(const QStringList& entries);
    bool disclosureAccepted() const;
    bool storedCoachSeen() const;
    UserDefaults* defaults() const;

    QPointer<QObject> object_;
    RecorderController* controller_ = nullptr;
    QList<QMetaObject::Connection> connections_;
    bool reduceMotion_ = false;
    bool reduceTransparency_ = false;
    int cardAction_ = 0;

    QStringList entries_;
    bool showsScroll_ = false;
    QVariantMap brandBar_, coach_, card_, settingsCard_, launchOffer_, instrument_, deliveryStrip_, priorNotice_, incognitoSwitch_,
        activityRow_, readyCard_, pasteCard_;
    QVariantList recentResults_;
    QString conflictNotice_, statusText_;
};

}  // namespace orvane::panel
