/*
 * Turns a save choice into one SaveFile request to the portal and reduces the reply to an optional
 * local path. Plain helpers build the positional arguments and the options, the coroutine awaits
 * the request, and chosenLocalFile judges the answer.
 */
#include "platform/portal/FileChooserPortal.h"

#include <QStringList>
#include <QUrl>

#include "platform/portal/PortalRequest.h"

namespace orvane::portal {

namespace {

// Kept out of the coroutine: g++ 12 cannot hold string literals or braced lists in a coroutine
// frame.
QVariantList saveFileArguments(const SaveFileChoice& choice) { return {choice.parentWindow, choice.title}; }

QVariantMap saveFileOptions(const SaveFileChoice& choice) {
    QVariantMap options{{QStringLiteral("modal"), true}, {QStringLiteral("current_name"), choice.currentName}};
    // Left out when empty, so the request carries no accept_label entry at all.
    if (!choice.acceptLabel.isEmpty()) options.insert(QStringLiteral("accept_label"), choice.acceptLabel);
    // A file-system path travels as bytes with a closing NUL.
    if (!choice.currentFolder.isEmpty())
        options.insert(QStringLiteral("current_folder"), QByteArray(choice.currentFolder.toUtf8()).append('\0'));
    return options;
}

std::optional<QString> chosenLocalFile(const PortalResponse& response) {
    if (response.code != PortalResponse::success) return std::nullopt;
    const QStringList uris = response.results.value(QStringLiteral("uris")).toStringList();
    if (uris.isEmpty()) return std::nullopt;
    const QUrl chosen(uris.first());
    if (!chosen.isLocalFile()) return std::nullopt;
    return chosen.toLocalFile();
}

const QString kFileChooser = QStringLiteral("org.freedesktop.portal.FileChooser");
const QString kSaveFile = QStringLiteral("SaveFile");

}  // namespace

QCoro::Task<std::optional<QString>> chooseFileToSave(QDBusConnection bus, SaveFileChoice choice) {
    const PortalResponse response =
        co_await request(bus, kFileChooser, kSaveFile, saveFileArguments(choice), saveFileOptions(choice));
    co_return chosenLocalFile(response);
}

}  // namespace orvane::portal
