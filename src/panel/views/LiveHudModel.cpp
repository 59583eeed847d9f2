/*
 * Maps the controller's current values to the strings, tokens and numbers the view reads. Each
 * input is worked out whole into two cached halves, and comparing each half with the one before
 * decides which signal fires. The property getters read only these halves and compute nothing from
 * the input themselves.
 */
#include "panel/views/LiveHudModel.h"

#include <algorithm>
#include <cmath>

#include "panel/Presentation.h"

namespace orvane::panel {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

LiveHudModel::LiveHudModel(QObject* parent)
    : QObject(parent), shown_(shownOf(input_)), level_(levelOf(input_)) {}

LiveHudModel::Shown LiveHudModel::shownOf(const ViewInput& in) {
    Shown s;
    s.livingState = int(panel::livingState(in));
    s.title = q(instrumentTitle(in));
    s.detail = q(instrumentDetail(in));
    if (const auto text = elapsedTimeText(in)) s.elapsedText = q(*text);
    const auto label = panel::retentionLabel(in);
    s.retentionLabel = q(label);
    s.chipForeground = q(tokenName(retentionForeground(label).token));
    s.chipBackground = q(tokenName(retentionBackground(label).token));
    const TokenColor outline = livingStateColor(in);
    s.outlineToken = q(tokenName(outline.token));
    s.outlineOpacity = outline.opacity;
    s.glowToken = q(tokenName(livingStateGlow(in).token));
    return s;
}

LiveHudModel::Level LiveHudModel::levelOf(const ViewInput& in) {
    Level l;
    // A NaN would pass through the clamp and, being unequal to itself, announce a level change on
    // every input. A non-finite envelope therefore becomes 0.08, while 1.7 becomes 1.
    l.envelope = std::isfinite(in.acousticEnvelope) ? std::clamp(in.acousticEnvelope, 0.0, 1.0) : 0.08;
    l.glowOpacity = livingStateGlow(in).opacity;
    return l;
}

void LiveHudModel::setInput(const ViewInput& input) {
    input_ = input;
    Shown shown = shownOf(input_);
    const Level level = levelOf(input_);
    const bool shownChanged = !(shown == shown_);
    const bool levelDiffers = !(level == level_);
    // Both halves are stored before either signal, so a slot reading any property already sees the
    // new state.
    shown_ = std::move(shown);
    level_ = level;
    if (shownChanged) emit changed();
    if (levelDiffers) emit levelChanged();
}

}  // namespace orvane::panel
