#pragma once
// The save dialog used where the desktop offers no file chooser: Qt's own file dialog as a
// window of its own, full size, in the panel's font and colours, with the proposed name whole
// in its name field. The desktop's own chooser (the FileChooser portal) is always asked first.

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class QFileDialog;
class QWindow;

namespace orvane::panel {

struct SaveFileDialogRequest {
    QString title;
    QString acceptLabel;
    QString proposedName;
    QString folder;      // a local path
    QString nameFilter;  // "ZIP archives (*.zip)"
    QString fontFamily;  // the panel's text font
    QVariantMap colours;  // the design tokens by name ("canvas", "surface", "ink", ...), as colours or "#RRGGBB"
};

// Opens the dialog over `over` (may be null) and returns it; it deletes itself once closed.
// `done` is called once, with the chosen local path or none when the dialog was cancelled or
// closed.
QFileDialog* openSaveFileDialog(QWindow* over, const SaveFileDialogRequest& request,
                                std::function<void(std::optional<QString>)> done);

}  // namespace orvane::panel
