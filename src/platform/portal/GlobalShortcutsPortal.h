#pragma once
// Global shortcuts through the desktop's GlobalShortcuts portal, for Wayland sessions where a
// key grab cannot see keys pressed in other applications. The desktop may show the user a
// dialog to confirm or change the keys. Each portal session is bound once: a different set of
// shortcuts closes the session and binds a new one.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/desktop/Shortcut.h"

namespace orvane {

// The portal's trigger text of a Space combination with `additionalModifiers` added, e.g.
// "CTRL+ALT+space"; none for a double-tap, which a portal cannot express.
std::optional<QString> portalTrigger(Shortcut shortcut, uint32_t additionalModifiers);

class GlobalShortcutsPortal : public QObject {
    Q_OBJECT
public:
    static constexpr uint32_t kMinimumVersion = 1;

    struct Binding {
        QString id;
        QString description;
        QString preferredTrigger;
        friend bool operator==(const Binding&, const Binding&) = default;
    };
    enum class Outcome { bound, cancelled, missing, tooOld, failed };
    struct Result {
        Outcome outcome = Outcome::failed;
        QStringList boundIds;  // the ids the desktop bound (it may leave some without keys)
    };

    explicit GlobalShortcutsPortal(QDBusConnection bus, QObject* parent = nullptr);
    ~GlobalShortcutsPortal() override;

    // Checks the portal and its version, then binds. The same bindings as the last successful
    // call answer that call's result without asking the desktop again.
    QCoro::Task<Result> bind(std::vector<Binding> bindings);

    // Whether the keys of one of our shortcuts are down: the desktop reported its press
    // (Activated) and not yet its release (Deactivated).
    bool isShortcutHeld() const { return !held_.isEmpty(); }
    // A shortcut of the desktop's own settings ran us (`--toggle`): nothing reports when its
    // keys come up.
    void noteUnfollowedPress();
    // How long ago that press was; none when there was none.
    std::optional<std::chrono::steady_clock::duration> sinceUnfollowedPress() const;

signals:
    void activated(const QString& id);

private slots:
    void onActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                     const QVariantMap& options);
    void onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                       const QVariantMap& options);

private:
    void dropSession();

    QDBusConnection bus_;
    QString session_;
    std::vector<Binding> bound_;
    Result lastResult_;
    QSet<QString> held_;
    std::optional<std::chrono::steady_clock::time_point> unfollowedPress_;
};

}  // namespace orvane
