/*
 * Puts a passkey request to the user and turns the answer into control flow: confirm() returns on
 * approval and throws otherwise. The calling thread queues the dialog on the application's thread
 * and sleeps until it closes.
 */
#include "app/DialogPasskeyConsent.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>

#include "platform/passkeys/PasskeyAuthorizer.h"

namespace orvane::app {

namespace {

bool askUser(const platform::PasskeyConsentRequest& request) {
    const bool registration = request.kind == platform::PasskeyConsentRequest::Kind::registration;
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("orvane"));
    box.setIcon(QMessageBox::Question);
    box.setTextFormat(Qt::PlainText);  // the names come from the service
    box.setText(registration ? QStringLiteral("Create a passkey for orvane Saved?")
                             : QStringLiteral("Sign in to orvane Saved with your passkey?"));
    QString detail = registration ? QStringLiteral("The passkey is kept in your desktop keyring on this computer.")
                                  : QStringLiteral("Your passkey from the desktop keyring signs this request.");
    if (!request.userName.empty()) detail += QStringLiteral("\n\nAccount: ") + QString::fromStdString(request.userName);
    detail += QStringLiteral("\nService: ") + QString::fromStdString(request.relyingPartyIdentifier);
    box.setInformativeText(detail);
    QPushButton* approve = box.addButton(registration ? QStringLiteral("Create passkey") : QStringLiteral("Sign in"),
                                         QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(approve);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    // Only the approve button counts. Cancel, Escape and closing the window leave a different
    // button as the clicked one, so they all decline.
    return box.clickedButton() == approve;
}

}  // namespace

void DialogPasskeyConsent::confirm(const platform::PasskeyConsentRequest& request) {
    QCoreApplication* app = QCoreApplication::instance();
    // The cast yields null for a null application too, so the test stops before app->thread() is
    // read.
    if (!qobject_cast<QApplication*>(app) || QThread::currentThread() == app->thread())
        throw platform::PasskeyAuthorizationError(platform::passkey_error_code::notInteractive);
    bool approved = false;
    // The lambda may capture locals by reference because the blocking call keeps this stack frame
    // alive until the lambda has run.
    QMetaObject::invokeMethod(app, [&] { approved = askUser(request); }, Qt::BlockingQueuedConnection);
    if (!approved) throw platform::PasskeyAuthorizationError(platform::passkey_error_code::canceled);
}

}  // namespace orvane::app
