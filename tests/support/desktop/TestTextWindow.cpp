// A small application of another process for the paste tests: a window with a text field.
// It reports on standard output, one line each: "window <id>" once its window is shown,
// "text <text>" whenever the field changes, "key <combination>" for each paste keystroke, and
// "copied" once it owns the clipboard.
//
//   --title T           window title
//   --terminal          behave like xterm: window class "XTerm", paste the PRIMARY selection on
//                       Shift+Insert, never on Ctrl+V
//   --ignore-paste      never paste (an application that does not fetch the clipboard)
//   --copy TEXT         own the clipboard with TEXT as plain text and as HTML, then wait
//   --copy-plain TEXT   own the clipboard with TEXT as plain text only
//   --on-input          with --copy or --copy-plain: copy only once a line arrives on standard
//                       input (a started program copies at once when told)

#include <QApplication>
#include <QClipboard>
#include <QCommandLineParser>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

class Field final : public QLineEdit {
public:
    Field(bool terminal, bool ignorePaste) : terminal_(terminal), ignorePaste_(ignorePaste) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool ctrlV = event->key() == Qt::Key_V && event->modifiers() == Qt::ControlModifier;
        const bool shiftInsert = event->key() == Qt::Key_Insert && event->modifiers() == Qt::ShiftModifier;
        if (ctrlV) say(QStringLiteral("key Ctrl+V"));
        if (shiftInsert) say(QStringLiteral("key Shift+Insert"));
        if ((terminal_ || ignorePaste_) && ctrlV) return;  // a terminal sends ^V to its program
        if (terminal_ && shiftInsert) {
            insert(QGuiApplication::clipboard()->text(QClipboard::Selection));
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    bool terminal_;
    bool ignorePaste_;
};

}  // namespace

int main(int argc, char** argv) {
    // The window class comes from the application name; it must be set before the first window.
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--terminal") QCoreApplication::setApplicationName(QStringLiteral("XTerm"));
    QApplication application(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption title(QStringLiteral("title"), QStringLiteral("title"), QStringLiteral("title"),
                             QStringLiteral("orvane test editor"));
    QCommandLineOption terminal(QStringLiteral("terminal"), QStringLiteral("terminal"));
    QCommandLineOption copy(QStringLiteral("copy"), QStringLiteral("copy"), QStringLiteral("text"));
    QCommandLineOption copyPlain(QStringLiteral("copy-plain"), QStringLiteral("copy-plain"), QStringLiteral("text"));
    QCommandLineOption onInput(QStringLiteral("on-input"), QStringLiteral("on-input"));
    QCommandLineOption ignorePaste(QStringLiteral("ignore-paste"), QStringLiteral("ignore-paste"));
    parser.addOptions({title, terminal, copy, copyPlain, onInput, ignorePaste});
    parser.process(application);

    if (parser.isSet(copy) || parser.isSet(copyPlain)) {
        const auto copyNow = [&] {
            auto* data = new QMimeData;
            if (parser.isSet(copy)) {
                const QString text = parser.value(copy);
                data->setText(text);
                data->setHtml(QStringLiteral("<b>") + text.toHtmlEscaped() + QStringLiteral("</b>"));
            } else {
                data->setText(parser.value(copyPlain));
            }
            QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
            QTimer::singleShot(0, [] { say(QStringLiteral("copied")); });
        };
        QSocketNotifier input(0, QSocketNotifier::Read);
        if (parser.isSet(onInput)) {
            QObject::connect(&input, &QSocketNotifier::activated, [&] {
                input.setEnabled(false);
                copyNow();
            });
            say(QStringLiteral("waiting"));
        } else {
            input.setEnabled(false);
            copyNow();
        }
        return application.exec();
    }

    Field field(parser.isSet(terminal), parser.isSet(ignorePaste));
    field.setWindowTitle(parser.value(title));
    field.resize(480, 60);
    QObject::connect(&field, &QLineEdit::textChanged, [](const QString& text) { say(QStringLiteral("text ") + text); });
    field.show();
    field.activateWindow();
    QTimer::singleShot(0, [&field] { say(QStringLiteral("window ") + QString::number(field.winId())); });
    return application.exec();
}
