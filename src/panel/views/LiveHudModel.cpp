#include "panel/views/LiveHudModel.h"

#include <algorithm>
#include <cmath>

#include "panel/Presentation.h"

namespace orvane::panel {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
}  // namespace

void LiveHudModel::setInput(const ViewInput& input) {
    input_ = input;
    emit changed();
}

int LiveHudModel::livingState() const { return int(panel::livingState(input_)); }
QString LiveHudModel::title() const { return q(instrumentTitle(input_)); }
QString LiveHudModel::detail() const { return q(instrumentDetail(input_)); }
QString LiveHudModel::elapsedText() const {
    const auto text = elapsedTimeText(input_);
    return text ? q(*text) : QString();
}
QString LiveHudModel::retentionLabel() const { return q(panel::retentionLabel(input_)); }
QString LiveHudModel::chipForeground() const {
    return q(tokenName(retentionForeground(panel::retentionLabel(input_)).token));
}
QString LiveHudModel::chipBackground() const {
    return q(tokenName(retentionBackground(panel::retentionLabel(input_)).token));
}
QString LiveHudModel::outlineToken() const { return q(tokenName(livingStateColor(input_).token)); }
double LiveHudModel::outlineOpacity() const { return livingStateColor(input_).opacity; }
QString LiveHudModel::glowToken() const { return q(tokenName(livingStateGlow(input_).token)); }
double LiveHudModel::glowOpacity() const { return livingStateGlow(input_).opacity; }
double LiveHudModel::envelope() const {
    return std::isfinite(input_.acousticEnvelope) ? std::clamp(input_.acousticEnvelope, 0.0, 1.0) : 0.08;
}
QString LiveHudModel::accessibleLabel() const { return title() + QStringLiteral(". ") + detail(); }

}  // namespace orvane::panel
