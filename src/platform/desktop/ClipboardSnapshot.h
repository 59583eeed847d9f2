#pragma once
// A copy of every format the clipboard (or the PRIMARY selection) offers, taken at once, so it
// can be put back after the owner that offered it has moved on.

#include <QClipboard>

#include <memory>

class QMimeData;

namespace orvane {

// Every format of `source` with its data; an empty object for none.
std::unique_ptr<QMimeData> copyMimeData(const QMimeData* source);

// The current contents of `mode`, copied.
std::unique_ptr<QMimeData> snapshotClipboard(QClipboard::Mode mode);

// Puts a snapshot back (the clipboard takes ownership); an empty snapshot clears it.
void restoreClipboard(std::unique_ptr<QMimeData> snapshot, QClipboard::Mode mode);

// True when the clipboard now answers `text` as its plain text.
bool clipboardHoldsText(const QString& text, QClipboard::Mode mode);

}  // namespace orvane
