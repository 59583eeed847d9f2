/*
 * Bridges a blocking yes-or-no question from a worker thread to a window on the main thread.
 * confirm() posts the request with a promise and sleeps on its future; present() builds the window
 * on the main thread and keeps the promise in pending_. Buttons, window closing and destruction
 * meet in answer(), which takes the window down and fulfils the promise. A non-null pending_ marks
 * the one request that is waiting.
 */
#include "app/PasskeyConsentDialog.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include "app/QmlEngineSetup.h"
#include "async/MainThread.h"
#include "platform/passkeys/PasskeyAuthorizer.h"

namespace orvane::app {

using platform::PasskeyAuthorizationError;
namespace codes = platform::passkey_error_code;

PasskeyConsentDialog::PasskeyConsentDialog(QQmlEngine& engine, std::function<bool()> deletingAccount, QObject* parent)
    : QObject(parent), engine_(engine), deletingAccount_(std::move(deletingAccount)) {}

// Without this, a worker whose request is still waiting would stay blocked in confirm().
PasskeyConsentDialog::~PasskeyConsentDialog() { answer(false); }

void PasskeyConsentDialog::confirm(const platform::PasskeyConsentRequest& request) {
    // Waiting here on the main thread would stop the dialog that answers.
    if (isMainThread()) throw PasskeyAuthorizationError(codes::notInteractive);
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> approved = answer->get_future();
    QPointer<PasskeyConsentDialog> self(this);
    postToMainThread([self, request, answer] {
        // The dialog can be gone before the posted work runs; its destructor had no pending_ for
        // this request, so the decline happens here.
        if (!self) {
            answer->set_value(false);
            return;
        }
        self->present(request, answer);
    });
    bool ok = false;
    try {
        ok = approved.get();
    } catch (const std::future_error&) {
        // The main thread dropped the request without answering it.
        throw PasskeyAuthorizationError(codes::failed);
    }
    if (!ok) throw PasskeyAuthorizationError(codes::canceled);
}

void PasskeyConsentDialog::present(const platform::PasskeyConsentRequest& request,
                                   std::shared_ptr<std::promise<bool>> reply) {
    // One dialog at a time, as the platform's own: a request while one waits is declined.
    if (pending_) {
        reply->set_value(false);
        return;
    }
    pending_ = std::move(reply);
    const bool registration = request.kind == platform::PasskeyConsentRequest::Kind::registration;
    const auto purpose = panel::pages::passkeyPurpose(registration, !registration && deletingAccount_ && deletingAccount_());
    texts_ = panel::pages::passkeyConsentTexts(purpose, request.relyingPartyIdentifier, request.userName);

    view_ = std::make_unique<QQuickView>(&engine_, nullptr);
    view_->setTitle(QStringLiteral("orvane"));
    view_->setFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
    view_->setResizeMode(QQuickView::SizeViewToRootObject);
    // Set before setSource(), because the properties are applied while the root object is being
    // created.
    view_->setInitialProperties({{QStringLiteral("title"), QString::fromStdString(texts_->title)},
                                 {QStringLiteral("message"), QString::fromStdString(texts_->message)},
                                 {QStringLiteral("relyingParty"), QString::fromStdString(request.relyingPartyIdentifier)},
                                 {QStringLiteral("continueTitle"), QString::fromStdString(texts_->continueTitle)},
                                 {QStringLiteral("cancelTitle"), QString::fromStdString(texts_->cancelTitle)}});
    view_->setSource(viewUrl("PasskeyConsentView"));
    QQuickItem* root = view_->rootObject();
    // The view did not load: declining clears pending_ and releases the worker.
    if (!root) {
        answer(false);
        return;
    }
    connect(root, SIGNAL(continued()), this, SLOT(onContinued()));
    connect(root, SIGNAL(cancelled()), this, SLOT(onCancelled()));
    connect(view_.get(), SIGNAL(closing(QQuickCloseEvent*)), this, SLOT(onCancelled()));

    // Centred on the screen under the pointer, where the user is looking.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        const QSize size = view_->size();
        // For an area of 1920 by 1080 at the origin, center() is (959, 539), so a 400 by 300
        // window goes to (759, 389).
        view_->setPosition(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    view_->show();
    view_->requestActivate();
    emit presented();
}

void PasskeyConsentDialog::onContinued() { answer(true); }

void PasskeyConsentDialog::onCancelled() { answer(false); }

void PasskeyConsentDialog::answer(bool approved) {
    if (!pending_) return;
    // Emptied first, so a close signal raised while the window goes away finds nothing left to
    // answer.
    auto pending = std::move(pending_);
    pending_.reset();
    texts_.reset();
    if (view_) {
        view_->hide();
        // The call may come from a signal of this very view, so deletion waits for the event loop,
        // while window() is null at once.
        view_.release()->deleteLater();
    }
    pending->set_value(approved);
    emit answered();
}

}  // namespace orvane::app
