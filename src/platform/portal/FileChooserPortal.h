#pragma once
// The desktop's own file chooser through the FileChooser portal (xdg-desktop-portal), as other
// desktop programs open it: a dialog of the desktop, full size, in the desktop's fonts, with the
// folders the user knows. Only the choosing is the portal's; the program writes the file.

#include <QDBusConnection>
#include <QString>
#include <QCoroTask>

#include <optional>

namespace orvane::portal {

struct SaveFileChoice {
    QString parentWindow;   // "x11:<window id in hex>", or empty
    QString title;
    QString acceptLabel;
    QString currentName;    // the file name proposed
    QString currentFolder;  // the folder shown first, a local path
};

// The local path the user chose; none when they cancelled or the chooser gave no local file.
// Throws PortalCallError when no portal offers a file chooser (the caller uses its own dialog).
QCoro::Task<std::optional<QString>> chooseFileToSave(QDBusConnection bus, SaveFileChoice choice);

}  // namespace orvane::portal
