#pragma once
// The dialog in which the user confirms each passkey registration or sign-in: who asks (the
// relying party), for which account and what for, with Continue and Cancel. The passkey layer
// asks from its worker thread and waits; the dialog runs on the main thread. Cancel, closing
// the window or the dialog going away answer with the platform's cancelled code.

#include <QObject>
#include <QPointer>

#include <functional>
#include <future>
#include <memory>
#include <optional>

#include "panel/pages/PasskeyConsentTexts.h"
#include "platform/passkeys/PasskeyConsent.h"

class QQmlEngine;
class QQuickView;

namespace orvane::app {

class PasskeyConsentDialog : public QObject, public platform::PasskeyConsent {
    Q_OBJECT
public:
    // `deletingAccount` is asked on the main thread: whether an assertion confirms the deletion
    // of the account (the controller is deleting everything).
    PasskeyConsentDialog(QQmlEngine& engine, std::function<bool()> deletingAccount, QObject* parent = nullptr);
    ~PasskeyConsentDialog() override;

    // Worker thread only: shows the dialog on the main thread and waits for the answer.
    void confirm(const platform::PasskeyConsentRequest& request) override;

    // The window while a request waits (main thread).
    QQuickView* window() const { return view_.get(); }
    // What the dialog shows for the request that waits.
    const std::optional<panel::pages::PasskeyConsentTexts>& shownTexts() const { return texts_; }

    // Main thread: the user's answer to the request that waits.
    void answer(bool approved);

signals:
    // A request is shown.
    void presented();
    // The request that was shown has its answer and the dialog is gone.
    void answered();

private slots:
    void onContinued();
    void onCancelled();

private:
    void present(const platform::PasskeyConsentRequest& request, std::shared_ptr<std::promise<bool>> reply);

    QQmlEngine& engine_;
    std::function<bool()> deletingAccount_;
    std::unique_ptr<QQuickView> view_;
    std::shared_ptr<std::promise<bool>> pending_;
    std::optional<panel::pages::PasskeyConsentTexts> texts_;
};

}  // namespace orvane::app
