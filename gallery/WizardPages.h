#pragma once
// Wizard pages for the gallery over the migration-agent library's scenario backend: the model made
// over a scenario, and a page shown as the wizard's page area holds it. The model goes with the
// window.

#include <QByteArray>

#include <functional>

class CRelocorWizardModel;
class CRelocorWizardPageLogicWrap;
class QQuickItem;
class QWidget;

namespace GalleryWizard {

// A wizard model of the side and flags (and client product, unless -1) over the scenario; the
// scenario file is read by the model's start and goes at once. Null when the model does not start.
// `styled`: its pages have the wizard's style sheet, as the agent's wizard gives it.
CRelocorWizardModel* makeModel(const QByteArray& scenario, int side, unsigned flags = 0, int productType = -1,
                               bool styled = false);
// What the gallery shows when the model does not start: no reference matches it.
QWidget* failed();
// The page entered, its form in a window of the wizard's page area (over the wizard's dark frame
// when the model's pages are styled).
QWidget* widgetPage(CRelocorWizardModel* model, int pageId);
// The page entered, its QML view over the wizard's dark frame; `adjust` sets the view up once the
// page has given it its properties.
QWidget* qmlPage(CRelocorWizardModel* model, int pageId, const std::function<void(QQuickItem*)>& adjust = {});

} // namespace GalleryWizard
