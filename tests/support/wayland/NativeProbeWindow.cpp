// A native Wayland window (Qt on its wayland platform) that says what reaches it, one line each
// on standard output: "shown", "active" / "inactive" (the compositor's keyboard focus),
// "enter <x> <y>" and "hover <x> <y>" (the pointer over it, in its own coordinates: a compositor
// tells a Wayland client no more, so this is how a test finds where the window is),
// "press <x> <y>", "key <evdev code>", "size <width> <height>" whenever its size changes.
//
//   --app-id ID        the xdg-shell app_id
//   --title T          the title
//   --size WxH         400x300 unless told
//   --maximized        asks the compositor to maximize it

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

QString at(QPointF point) {
    return QString::number(qRound(point.x())) + QLatin1Char(' ') + QString::number(qRound(point.y()));
}

class Probe final : public QWidget {
protected:
    void showEvent(QShowEvent* event) override {
        say(QStringLiteral("shown"));
        QWidget::showEvent(event);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::ActivationChange)
            say(isActiveWindow() ? QStringLiteral("active") : QStringLiteral("inactive"));
        QWidget::changeEvent(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        say(QStringLiteral("size ") + QString::number(event->size().width()) + QLatin1Char(' ') +
            QString::number(event->size().height()));
        QWidget::resizeEvent(event);
    }
    void enterEvent(QEnterEvent* event) override { say(QStringLiteral("enter ") + at(event->position())); }
    void mouseMoveEvent(QMouseEvent* event) override { say(QStringLiteral("hover ") + at(event->position())); }
    void mousePressEvent(QMouseEvent* event) override { say(QStringLiteral("press ") + at(event->position())); }
    void keyPressEvent(QKeyEvent* event) override {
        // Qt reports the XKB keycode: evdev + 8.
        say(QStringLiteral("key ") + QString::number(event->nativeScanCode() - 8));
    }
};

}  // namespace

int main(int argc, char** argv) {
    QString appId = QStringLiteral("orvane-native-probe");
    QString title = QStringLiteral("orvane native probe");
    int width = 400, height = 300;
    bool maximized = false;
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--maximized") maximized = true;
    for (int i = 1; i + 1 < argc; ++i) {
        const QByteArray argument = argv[i];
        if (argument == "--app-id") appId = QString::fromUtf8(argv[++i]);
        else if (argument == "--title") title = QString::fromUtf8(argv[++i]);
        else if (argument == "--size") std::sscanf(argv[++i], "%dx%d", &width, &height);
    }
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(appId);  // the app_id on Wayland
    Probe probe;
    probe.setWindowTitle(title);
    probe.setMouseTracking(true);
    probe.resize(width, height);
    if (maximized)
        probe.showMaximized();
    else
        probe.show();
    return application.exec();
}
