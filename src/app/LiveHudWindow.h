#pragma once
// The heads-up panel's window: the 468 × 96 panel with a transparent margin for its halo and
// shadow, frameless, above other windows, never focused (the window manager does not manage
// it), and transparent for the mouse, so the user keeps typing and clicking in the other
// application.
// Created on first show and kept; hiding only hides it.

#include <QObject>
#include <QPropertyAnimation>
#include <QRect>

#include <memory>
#include <optional>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace orvane::panel {
class LiveHudModel;
}

namespace orvane::app {

class LiveHudWindow : public QObject {
    Q_OBJECT
public:
    LiveHudWindow(QQmlEngine& engine, panel::LiveHudModel& model, QObject* parent = nullptr);
    ~LiveHudWindow() override;

    // Places the window under the pointer's screen and shows it; a hidden window fades in over
    // 0.16 s, a visible one is only moved.
    void show(bool fadeIn);
    void hide();
    // A compositing manager runs (or the display server composites itself): the window's
    // transparent corners and margin then blend instead of needing a mask.
    static bool compositorRunning();
    bool isVisible() const;

    // The panel's frame now (pointer's screen, else the primary one); none without a screen.
    // The window is larger by the margin on every side.
    static std::optional<QRect> frameAtPointer();

    QQuickWindow* window() const { return window_.get(); }

private:
    void create();

    QQmlEngine& engine_;
    panel::LiveHudModel& model_;
    std::unique_ptr<QQuickWindow> window_;
    QQuickItem* view_ = nullptr;  // owned by the window
    QPropertyAnimation fade_;
};

}  // namespace orvane::app
