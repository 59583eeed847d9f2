/*
 * Builds Qt's save dialog from a request, styles it with the caller's font and a palette made from
 * named colours, and shows it without blocking the caller. The outcome comes later through the
 * finished signal, whose handler reads the chosen path, schedules the dialog's deletion and then
 * calls the callback. The native window is created before the dialog is shown, because the link to
 * the window beneath it is set on that native window.
 */
#include "panel/views/SaveFileDialog.h"

#include <QColor>
#include <QFileDialog>
#include <QFontMetrics>
#include <QPalette>
#include <QWindow>

#include <algorithm>

namespace orvane::panel {

namespace {

// The panel's body text size.
constexpr int kFontPixelSize = 13;
// Room the dialog's own parts take beside the name field: its label, the margins, the button.
constexpr int kBesideNameField = 340;

// Returns an untouched default palette when canvas, surface or ink is missing or unparsable, so
// the dialog falls back to its usual look instead of a partly coloured one.
QPalette tokenPalette(const QVariantMap& colours) {
    const auto token = [&](const char* name) { return QColor(colours.value(QLatin1String(name)).toString()); };
    QPalette palette;
    const QColor canvas = token("canvas"), surface = token("surface"), muted = token("surfaceMuted"),
                 hairline = token("hairline"), ink = token("ink"), secondary = token("inkSecondary");
    if (!canvas.isValid() || !surface.isValid() || !ink.isValid()) return palette;
    palette.setColor(QPalette::Window, canvas);
    palette.setColor(QPalette::WindowText, ink);
    palette.setColor(QPalette::Base, surface);
    palette.setColor(QPalette::AlternateBase, muted);
    palette.setColor(QPalette::Text, ink);
    palette.setColor(QPalette::Button, muted);
    palette.setColor(QPalette::ButtonText, ink);
    palette.setColor(QPalette::BrightText, surface);
    palette.setColor(QPalette::Highlight, secondary);
    palette.setColor(QPalette::HighlightedText, canvas);
    palette.setColor(QPalette::Light, surface);
    palette.setColor(QPalette::Midlight, muted);
    palette.setColor(QPalette::Mid, hairline);
    palette.setColor(QPalette::Dark, secondary);
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::PlaceholderText, secondary);
    palette.setColor(QPalette::ToolTipBase, surface);
    palette.setColor(QPalette::ToolTipText, ink);
    palette.setColor(QPalette::Link, token("accent"));
    // The calls above set a role for all colour groups at once, so the disabled shade has to be
    // set after them or it would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, secondary);
    return palette;
}

}  // namespace

QFileDialog* openSaveFileDialog(QWindow* over, const SaveFileDialogRequest& request,
                                std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(nullptr, request.title, request.folder);
    dialog->setObjectName(QStringLiteral("copyChooserDialog"));
    // Qt's own dialog, never the toolkit's stand-in for the missing desktop one.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!request.nameFilter.isEmpty()) dialog->setNameFilter(request.nameFilter);
    if (!request.acceptLabel.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    dialog->setWindowModality(Qt::ApplicationModal);

    QFont font(request.fontFamily);
    font.setPixelSize(kFontPixelSize);
    dialog->setFont(font);
    dialog->setPalette(tokenPalette(request.colours));
    dialog->selectFile(request.proposedName);
    // Wide enough for the whole proposed name: an export's name says when it was made.
    const int nameWidth = QFontMetrics(font).horizontalAdvance(request.proposedName);
    // A name 600 pixels wide gives 600 + 340 = 940; one of 300 gives 640, and the minimum of 820
    // applies.
    dialog->resize(std::max(820, nameWidth + kBesideNameField), 560);

    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        // value(0) gives an empty string for an empty list, which then counts as no choice.
        const QString chosen = dialog->selectedFiles().value(0);
        // Deletion is deferred because the dialog is still emitting finished; deleting it here
        // would destroy this lambda and its captured callback while they are in use.
        dialog->deleteLater();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            done(chosen);
        else
            done(std::nullopt);
    });
    dialog->winId();  // the native window, so it can be placed over the panel
    // windowHandle() is null until the native window exists, so this has to follow winId().
    if (over && dialog->windowHandle()) dialog->windowHandle()->setTransientParent(over);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

}  // namespace orvane::panel
