// The clipboard writer and the snapshot that keeps every format, on Qt's in-process clipboard.

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <gtest/gtest.h>

#include "platform/desktop/ClipboardSnapshot.h"
#include "platform/desktop/PasteboardClipboard.h"

namespace orvane {
namespace {

TEST(PasteboardClipboard, CopyLeavesTheTextAsPlainText) {
    QGuiApplication::clipboard()->clear();
    PasteboardClipboard clipboard;
    EXPECT_TRUE(clipboard.copy("Hello, wörld"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Hello, wörld"));
    // A second copy replaces the first text and does not add to it.
    EXPECT_TRUE(clipboard.copy("second"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("second"));
}

TEST(ClipboardSnapshot, KeepsEveryFormatAndPutsThemBack) {
    auto* original = new QMimeData;
    original->setText(QStringLiteral("plain"));
    original->setHtml(QStringLiteral("<b>plain</b>"));
    // The length is given because the data starts with a zero byte, at which a C string would end.
    // This format of the test's own shows that the snapshot is not limited to text and HTML.
    original->setData(QStringLiteral("application/x-orvane-test"), QByteArray("\x00\x01\x02", 3));
    // The clipboard takes ownership of the object, so the test neither deletes it nor uses it
    // again.
    QGuiApplication::clipboard()->setMimeData(original);

    auto snapshot = snapshotClipboard(QClipboard::Clipboard);
    // This displaces the original data, so what is read back below can only come from the
    // snapshot.
    QGuiApplication::clipboard()->setText(QStringLiteral("ours"));
    // Restoring consumes the snapshot, which is moved in.
    restoreClipboard(std::move(snapshot), QClipboard::Clipboard);

    const QMimeData* back = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->text(), QStringLiteral("plain"));
    EXPECT_EQ(back->html(), QStringLiteral("<b>plain</b>"));
    EXPECT_EQ(back->data(QStringLiteral("application/x-orvane-test")), QByteArray("\x00\x01\x02", 3));
}

TEST(ClipboardSnapshot, EmptyClipboardIsEmptyAgain) {
    QGuiApplication::clipboard()->clear();
    auto snapshot = snapshotClipboard(QClipboard::Clipboard);
    QGuiApplication::clipboard()->setText(QStringLiteral("ours"));
    restoreClipboard(std::move(snapshot), QClipboard::Clipboard);
    const QMimeData* back = QGuiApplication::clipboard()->mimeData();
    // An empty clipboard may show as no data object or as one without formats; both count.
    EXPECT_TRUE(!back || back->formats().isEmpty());
}

}  // namespace
}  // namespace orvane
