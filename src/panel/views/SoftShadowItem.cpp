#include "panel/views/SoftShadowItem.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace orvane::panel {

namespace {

// One blurred picture: the colour, the radius, the rectangle's height and corner radius, and
// its width when it is too narrow to be drawn in three pieces (0 otherwise). All in pixels.
struct PictureKey {
    QRgb rgb = 0;
    int radius = 0, height = 0, corner = 0, width = 0;
    friend auto operator<=>(const PictureKey&, const PictureKey&) = default;
};

// The widths of three box blurs that together approach a Gaussian of `sigma`.
std::array<int, 3> boxWidths(double sigma) {
    const double ideal = std::sqrt(4 * sigma * sigma + 1);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const int lowerCount =
        int(std::lround((12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4)));
    std::array<int, 3> widths{};
    for (int i = 0; i < 3; ++i) widths[size_t(i)] = i < lowerCount ? lower : upper;
    return widths;
}

// A running-sum box blur of `count` values `stride` apart; nothing lies beyond either end.
void boxBlurLine(float* values, int count, int stride, int width, std::vector<float>& scratch) {
    const int half = width / 2;
    scratch.assign(size_t(count), 0.f);
    float sum = 0;
    for (int i = 0; i < std::min(half, count); ++i) sum += values[i * stride];
    for (int i = 0; i < count; ++i) {
        if (i + half < count) sum += values[(i + half) * stride];
        if (i - half - 1 >= 0) sum -= values[(i - half - 1) * stride];
        scratch[size_t(i)] = sum / float(width);
    }
    for (int i = 0; i < count; ++i) values[i * stride] = scratch[size_t(i)];
}

// The rounded rectangle (key.width, or just wide enough for three pieces, by key.height) with
// `reach` pixels of room on every side, blurred and coloured.
QImage blurredRectangle(const PictureKey& key, int reach, int width) {
    const QSize size(width + 2 * reach, key.height + 2 * reach);
    QImage shape(size, QImage::Format_Alpha8);
    shape.fill(0);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawRoundedRect(QRectF(reach, reach, width, key.height), key.corner, key.corner);
    }
    std::vector<float> alpha(size_t(size.width() * size.height()));
    for (int y = 0; y < size.height(); ++y) {
        const uchar* line = shape.constScanLine(y);
        for (int x = 0; x < size.width(); ++x) alpha[size_t(y * size.width() + x)] = float(line[x]);
    }
    std::vector<float> scratch;
    for (const int box : boxWidths(key.radius / 2.0)) {
        for (int y = 0; y < size.height(); ++y)
            boxBlurLine(alpha.data() + y * size.width(), size.width(), 1, box, scratch);
        for (int x = 0; x < size.width(); ++x)
            boxBlurLine(alpha.data() + x, size.height(), size.width(), box, scratch);
    }
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int a = std::clamp(int(std::lround(alpha[size_t(y * size.width() + x)])), 0, 255);
            line[x] = qPremultiply(qRgba(qRed(key.rgb), qGreen(key.rgb), qBlue(key.rgb), a));
        }
    }
    return picture;
}

// The pictures made so far, shared by every shadow of the process.
QImage cachedPicture(const PictureKey& key, int reach, int width) {
    static std::mutex mutex;
    static std::map<PictureKey, QImage> pictures;
    std::lock_guard lock(mutex);
    if (const auto found = pictures.find(key); found != pictures.end()) return found->second;
    if (pictures.size() >= 48) pictures.clear();  // colours and sizes come and go; the current ones come back
    return pictures[key] = blurredRectangle(key, reach, width);
}

// The picture drawn in pieces of its three parts: the left end, one column stretched along the
// straight middle, the right end.
class ShadowNode : public QSGNode {
public:
    ~ShadowNode() override {
        for (auto& [key, texture] : textures) delete texture;
    }
    std::map<PictureKey, QSGTexture*> textures;
    std::vector<QSGImageNode*> pieces;
};

struct Piece {
    QRect target, source;  // pixels: the item's, the picture's
};

}  // namespace

SoftShadowItem::SoftShadowItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

int SoftShadowItem::reach(int radiusPixels) { return int(std::ceil(1.5 * radiusPixels)); }

void SoftShadowItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) update();
}

QSGNode* SoftShadowItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    const double ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const int radius = 2 * int(std::lround(blurRadius_ * ratio / 2));
    const int height = int(std::lround(this->height() * ratio)), width = int(std::lround(this->width() * ratio));
    if (radius <= 0 || height <= 0 || width <= 0 || color_.alpha() == 0 || !window()) {
        delete old;
        return nullptr;
    }
    const int corner = int(std::lround(cornerRadius_ * ratio));
    const int e = reach(radius);
    // The middle column must lie where neither rounded end nor its blur reaches.
    const int endWidth = 2 * e + corner;
    const bool threePieces = width > 2 * (corner + e) + 1;
    PictureKey key{color_.rgb(), radius, height, corner, threePieces ? 0 : width};

    auto* node = static_cast<ShadowNode*>(old);
    if (!node) node = new ShadowNode;
    auto found = node->textures.find(key);
    if (found == node->textures.end()) {
        if (node->textures.size() >= 24) {  // keep only what the pieces show now
            QSGTexture* shown = node->pieces.empty() ? nullptr : node->pieces.front()->texture();
            for (auto it = node->textures.begin(); it != node->textures.end();)
                if (it->second != shown) {
                    delete it->second;
                    it = node->textures.erase(it);
                } else {
                    ++it;
                }
        }
        const QImage picture = cachedPicture(key, e, threePieces ? 2 * (corner + e) + 1 : width);
        found = node->textures.emplace(key, window()->createTextureFromImage(picture)).first;
    }

    // In the item's pixels: the picture's rows start e above the top, moved by the offset.
    const int offset = int(std::lround(offsetY_ * ratio));
    const auto sourceY = [&](int y) { return y - offset + e; };
    std::vector<Piece> pieces;
    if (!threePieces) {
        pieces.push_back({QRect(-e, offset - e, width + 2 * e, height + 2 * e), QRect(0, 0, width + 2 * e, height + 2 * e)});
    } else {
        // Every row, the body's included: the panel's ground is translucent towards its right
        // end, so what lies beneath it shows through and must be the same shadow throughout.
        const QRect band(QPoint(-e, offset - e), QPoint(width + e - 1, height + offset + e - 1));
        const int top = sourceY(band.top());
        const int middleLeft = corner + e, middleRight = width - corner - e;
        pieces.push_back({QRect(-e, band.top(), middleLeft + e, band.height()), QRect(0, top, middleLeft + e, band.height())});
        pieces.push_back({QRect(middleLeft, band.top(), middleRight - middleLeft, band.height()),
                          QRect(endWidth, top, 1, band.height())});
        pieces.push_back({QRect(middleRight, band.top(), middleLeft + e, band.height()),
                          QRect(endWidth + 1, top, middleLeft + e, band.height())});
    }
    while (node->pieces.size() > pieces.size()) {
        delete node->pieces.back();
        node->pieces.pop_back();
    }
    while (node->pieces.size() < pieces.size()) {
        QSGImageNode* piece = window()->createImageNode();
        piece->setFiltering(QSGTexture::Nearest);
        node->appendChildNode(piece);
        node->pieces.push_back(piece);
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        QSGImageNode* piece = node->pieces[i];
        piece->setTexture(found->second);
        piece->setSourceRect(QRectF(pieces[i].source));
        const QRectF target(pieces[i].target);
        piece->setRect(QRectF(target.topLeft() / ratio, target.size() / ratio));
    }
    return node;
}

}  // namespace orvane::panel
