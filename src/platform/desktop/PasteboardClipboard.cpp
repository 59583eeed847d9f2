#include "platform/desktop/PasteboardClipboard.h"

#include <QGuiApplication>
#include <QMimeData>

#include "platform/desktop/ClipboardSnapshot.h"

namespace orvane {

bool PasteboardClipboard::copy(const std::string& text) {
    if (!qGuiApp) return false;
    const QString value = QString::fromStdString(text);
    // Copies of the data, not the owner's objects: on X11 the previous contents belong to
    // another client and vanish from us once we take the selection.
    auto previous = snapshotClipboard(QClipboard::Clipboard);
    auto* written = new QMimeData;
    written->setText(value);
    QGuiApplication::clipboard()->setMimeData(written, QClipboard::Clipboard);
    if (clipboardHoldsText(value, QClipboard::Clipboard)) return true;
    restoreClipboard(std::move(previous), QClipboard::Clipboard);
    return false;
}

}  // namespace orvane
