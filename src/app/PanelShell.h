#pragma once
// What the panel asks of the application: closing itself, quitting (with the panel's own quit
// confirmation when work would be interrupted) and discarding the running recording after its
// confirmation. The two confirmations are the panel's state; the views bind to it.

#include <QObject>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "app/QuitGuard.h"

namespace orvane::app {

class PanelShell : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool confirmingQuit READ confirmingQuit NOTIFY confirmationsChanged)
    Q_PROPERTY(bool confirmingDiscardRecording READ confirmingDiscardRecording NOTIFY confirmationsChanged)
    Q_PROPERTY(QString quitTitle READ quitTitle NOTIFY confirmationsChanged)
    Q_PROPERTY(QString quitMessage READ quitMessage NOTIFY confirmationsChanged)
    Q_PROPERTY(QString quitFirstButton READ quitFirstButton NOTIFY confirmationsChanged)
    Q_PROPERTY(QString quitSecondButton READ quitSecondButton NOTIFY confirmationsChanged)
    Q_PROPERTY(QString discardTitle READ discardTitle CONSTANT)
    Q_PROPERTY(QString discardMessage READ discardMessage CONSTANT)
    Q_PROPERTY(QString discardFirstButton READ discardFirstButton CONSTANT)
    Q_PROPERTY(QString discardSecondButton READ discardSecondButton CONSTANT)
public:
    struct Hooks {
        std::function<QuitSnapshot()> snapshot;
        std::function<QCoro::Task<>()> finishRecordingBeforeQuit;
        std::function<QCoro::Task<>()> discardRecording;
        std::function<void()> terminate;     // asks the application to quit (the quit guard decides)
        std::function<void()> closePanel;
    };

    explicit PanelShell(Hooks hooks, QObject* parent = nullptr) : QObject(parent), hooks_(std::move(hooks)) {}

    bool confirmingQuit() const { return confirmingQuit_; }
    bool confirmingDiscardRecording() const { return confirmingDiscard_; }
    QString quitTitle() const { return text(quitTexts_.title); }
    QString quitMessage() const { return text(quitTexts_.message); }
    QString quitFirstButton() const { return text(quitTexts_.firstButton); }
    QString quitSecondButton() const { return text(quitTexts_.secondButton); }
    QString discardTitle() const;
    QString discardMessage() const;
    QString discardFirstButton() const;
    QString discardSecondButton() const;

    // "Quit" of the status line: the confirmation when quitting would interrupt something,
    // else the application quits at once.
    Q_INVOKABLE void requestQuit();
    // The confirmation's first button; the second button and a dismissal only close it.
    Q_INVOKABLE void finishAndQuit();
    Q_INVOKABLE void cancelQuit();
    // "Cancel" of the recording row.
    Q_INVOKABLE void requestDiscardRecording();
    Q_INVOKABLE void discardCurrentRecording();
    Q_INVOKABLE void keepRecording();
    Q_INVOKABLE void requestClose();

    // The controller's state changed: a discard confirmation closes once nothing records.
    void recordingStateChanged(bool recording);

signals:
    void confirmationsChanged();

private:
    static QString text(const std::string& s) { return QString::fromStdString(s); }
    QCoro::Task<> finishThenTerminate();
    QCoro::Task<> discard();

    Hooks hooks_;
    bool confirmingQuit_ = false;
    bool confirmingDiscard_ = false;
    panel::ConfirmationTexts quitTexts_ = panel::quitConfirmation(false);
};

}  // namespace orvane::app
