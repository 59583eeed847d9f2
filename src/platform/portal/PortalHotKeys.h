#pragma once
// The application's three global shortcuts (main, Reduce, Incognito) through the GlobalShortcuts
// portal. Registrations made in one turn of the event loop are bound together in one request,
// since the desktop asks the user about each request and binds a session once. A double-tap has
// no portal trigger: registering one fails, as a taken key does on X11.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/desktop/Shortcut.h"
#include "platform/portal/GlobalShortcutsPortal.h"

namespace orvane {

class PortalHotKeys : public QObject {
    Q_OBJECT
public:
    // `onBound` gets whether the desktop bound every shortcut asked for, after each request.
    PortalHotKeys(std::shared_ptr<GlobalShortcutsPortal> portal, std::function<void(bool)> onBound,
                  QObject* parent = nullptr);

    // `identifierID`: 1 main, 2 Reduce, 3 Incognito. False for a double-tap (what was
    // registered for that id before stays).
    bool registerShortcut(uint32_t identifierID, Shortcut shortcut, uint32_t additionalModifiers,
                          std::function<void()> action);
    void unregister(uint32_t identifierID);

    static QString shortcutId(uint32_t identifierID);

private:
    struct Entry {
        QString trigger;
        std::function<void()> action;
    };
    void scheduleBind();
    QCoro::Task<> bindNow();

    std::shared_ptr<GlobalShortcutsPortal> portal_;
    std::function<void(bool)> onBound_;
    std::map<uint32_t, Entry> entries_;
    QTimer pending_;
    bool binding_ = false;
    bool bindAgain_ = false;
};

}  // namespace orvane
