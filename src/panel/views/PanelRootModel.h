#pragma once
// The panel root's page flags and what follows from them: the page, the living state of the
// background and the size wanted, reported once per change of the surface identity.
//
// The controller publishes its level many times a second while recording, and most of those
// publications change nothing else here: the level has a signal of its own, and each signal
// fires only when what it notifies changed, so an open panel re-reads nothing else.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "panel/PanelSurface.h"

namespace orvane::panel {

class PanelRootModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("set by the application")
    // The height of the home page's whole column, as laid out.
    Q_PROPERTY(double homeContentHeight READ homeContentHeight WRITE setHomeContentHeight NOTIFY
                   homeContentHeightChanged)
    // The height the Activity page or a result sheet wants, within the panel's greatest height.
    Q_PROPERTY(double pageContentHeight READ pageContentHeight WRITE setPageContentHeight NOTIFY
                   pageContentHeightChanged)
    Q_PROPERTY(QString page READ page NOTIFY changed)
    Q_PROPERTY(int livingState READ livingState NOTIFY changed)
    Q_PROPERTY(double envelope READ envelope NOTIFY levelChanged)
    Q_PROPERTY(double surfaceWidth READ surfaceWidth NOTIFY changed)
    // Its own signal: the pages' heights move it, and a page created by a binding on `page`
    // must not notify that binding again while it runs.
    Q_PROPERTY(double surfaceHeight READ surfaceHeight NOTIFY surfaceHeightChanged)
    // The job identifier of the recent result whose sheet is open, empty when none is.
    Q_PROPERTY(QString reviewedResultID READ reviewedResultID NOTIFY changed)
public:
    explicit PanelRootModel(QObject* parent = nullptr) : QObject(parent) {}

    // The controller's values; the panel's own flags are kept.
    void setInput(PanelInput input);
    const PanelInput& input() const { return input_; }
    double homeContentHeight() const { return homeContentHeight_; }
    void setHomeContentHeight(double height);
    double pageContentHeight() const { return pageContentHeight_; }
    void setPageContentHeight(double height);

    QString page() const { return QString::fromUtf8(pageName(panelPage(input_)).data()); }
    int livingState() const { return int(panelLivingState(input_.view)); }
    double envelope() const { return input_.view.acousticEnvelope; }
    double surfaceWidth() const { return surfaceSize(input_).width; }
    double surfaceHeight() const { return fittedHeight(); }
    QString reviewedResultID() const {
        return input_.reviewedResultID ? QString::fromStdString(input_.reviewedResultID->upperString()) : QString();
    }

    Q_INVOKABLE void openActivity();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void returnHome();
    // The result sheet of a recent result (its job identifier in text).
    Q_INVOKABLE void openResult(const QString& resultID);
    // The coach hint has been retired for good.
    Q_INVOKABLE void dismissMenuBarCoach();
    // Reports the size now (when the panel is shown).
    Q_INVOKABLE void reportSurfaceSize();

signals:
    void changed();
    void levelChanged();
    void homeContentHeightChanged();
    void pageContentHeightChanged();
    void surfaceHeightChanged();
    // The size the host should give the panel.
    void surfaceSizeReported(double width, double height);

private:
    // What `changed` notifies.
    struct Shown {
        QString page;
        int livingState = 0;
        double surfaceWidth = 0;
        QString reviewedResultID;
        friend bool operator==(const Shown&, const Shown&) = default;
    };
    Shown shown() const { return {page(), livingState(), surfaceWidth(), reviewedResultID()}; }
    void update(PanelInput next);
    double fittedHeight() const;

    PanelInput input_;
    std::string identity_;
    double homeContentHeight_ = 0;
    double pageContentHeight_ = 0;
};

}  // namespace orvane::panel
