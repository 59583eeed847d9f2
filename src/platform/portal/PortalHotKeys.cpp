/*
 * Collects shortcut registrations and passes the whole set to the portal in one bind. Registering
 * or unregistering changes entries_ and starts a zero-length timer, whose timeout runs bindNow().
 * While a bind is in progress, changes only set bindAgain_, which starts another round afterwards.
 * Presses come back as the portal's text ids and are matched to the entry whose action is run.
 */
#include "platform/portal/PortalHotKeys.h"

#include <QPointer>

namespace orvane {

namespace {
QString descriptionOf(uint32_t identifierID) {
    switch (identifierID) {
    case 1: return QStringLiteral("Start or stop a recording");
    case 2: return QStringLiteral("Start or stop a Reduce recording");
    default: return QStringLiteral("Make the next recording Incognito");
    }
}
}  // namespace

PortalHotKeys::PortalHotKeys(std::shared_ptr<GlobalShortcutsPortal> portal, std::function<void(bool)> onBound,
                             QObject* parent)
    : QObject(parent), portal_(std::move(portal)), onBound_(std::move(onBound)) {
    pending_.setSingleShot(true);
    pending_.setInterval(0);
    connect(&pending_, &QTimer::timeout, this, [this] { bindNow(); });
    connect(portal_.get(), &GlobalShortcutsPortal::activated, this, [this](const QString& id) {
        for (const auto& [identifierID, entry] : entries_)
            if (shortcutId(identifierID) == id && entry.action) entry.action();
    });
}

QString PortalHotKeys::shortcutId(uint32_t identifierID) {
    switch (identifierID) {
    case 1: return QStringLiteral("toggle");
    case 2: return QStringLiteral("toggle-reduce");
    default: return QStringLiteral("toggle-incognito");
    }
}

bool PortalHotKeys::registerShortcut(uint32_t identifierID, Shortcut shortcut, uint32_t additionalModifiers,
                                     std::function<void()> action) {
    const auto trigger = portalTrigger(shortcut, additionalModifiers);
    if (!trigger) return false;
    entries_[identifierID] = Entry{*trigger, std::move(action)};
    scheduleBind();
    return true;
}

void PortalHotKeys::unregister(uint32_t identifierID) {
    if (entries_.erase(identifierID) > 0) scheduleBind();
}

void PortalHotKeys::scheduleBind() {
    // Binds never overlap. However many changes arrive during one, a single further round sends
    // the final state of entries_.
    if (binding_) {
        bindAgain_ = true;
        return;
    }
    pending_.start();
}

QCoro::Task<> PortalHotKeys::bindNow() {
    binding_ = true;
    std::vector<GlobalShortcutsPortal::Binding> bindings;
    // The map yields the entries in ascending id order, so an unchanged set gives an equal list
    // and the portal can answer it without asking the user.
    for (const auto& [identifierID, entry] : entries_)
        bindings.push_back({shortcutId(identifierID), descriptionOf(identifierID), entry.trigger});
    // Counted before the list is moved away.
    const auto asked = bindings.size();
    QPointer<PortalHotKeys> self(this);
    auto portal = portal_;  // outlives us while its request runs
    auto request = portal->bind(std::move(bindings));
    const auto result = co_await std::move(request);
    // This object may be destroyed during the wait; no member may be touched before this test.
    if (!self) co_return;
    binding_ = false;
    // With three shortcuts asked for and two bound, the callback gets false although the outcome
    // is bound.
    if (onBound_)
        onBound_(result.outcome == GlobalShortcutsPortal::Outcome::bound &&
                 static_cast<size_t>(result.boundIds.size()) >= asked);
    if (bindAgain_) {
        bindAgain_ = false;
        pending_.start();
    }
}

}  // namespace orvane
