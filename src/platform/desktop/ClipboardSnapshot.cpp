/*
 * Copies clipboard contents format by format so they can be put back later. The mime data the
 * clipboard hands out belongs to it and may go away when the contents change, so a snapshot holds
 * its own data.
 */
#include "platform/desktop/ClipboardSnapshot.h"

#include <QGuiApplication>
#include <QMimeData>

namespace orvane {

std::unique_ptr<QMimeData> copyMimeData(const QMimeData* source) {
    auto copy = std::make_unique<QMimeData>();
    if (!source) return copy;
    for (const QString& format : source->formats()) {
        const QByteArray data = source->data(format);
        // A format the owner lists but cannot deliver has nothing to keep.
        if (!data.isNull()) copy->setData(format, data);
    }
    return copy;
}

std::unique_ptr<QMimeData> snapshotClipboard(QClipboard::Mode mode) {
    return copyMimeData(QGuiApplication::clipboard()->mimeData(mode));
}

void restoreClipboard(std::unique_ptr<QMimeData> snapshot, QClipboard::Mode mode) {
    auto* clipboard = QGuiApplication::clipboard();
    // A missing snapshot and one without formats are treated alike, so a clipboard that was empty
    // when copied ends up empty again.
    if (!snapshot || snapshot->formats().isEmpty()) {
        clipboard->clear(mode);
        return;
    }
    clipboard->setMimeData(snapshot.release(), mode);
}

bool clipboardHoldsText(const QString& text, QClipboard::Mode mode) {
    const QMimeData* current = QGuiApplication::clipboard()->mimeData(mode);
    return current && current->hasText() && current->text() == text;
}

}  // namespace orvane
