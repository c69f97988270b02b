/*
 * Starts wizard models from a JSON scenario and puts a single entered page into a window of its
 * own. makeModel() hands the scenario to the backend through a temporary file, named in an
 * environment variable and removed after the start. widgetPage() and qmlPage() take over the model
 * they are given: the window deletes it when destroyed, or they delete it themselves when the page
 * cannot be made. In that case, and for a null model, the caller gets the label of failed() rather
 * than a null pointer.
 */
#include "gallery/WizardPages.h"

#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"
#include "platform/zlvgui/CContent.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentInfo.h"
#include "platform/zlvgui/WizardStyles.h"
#include "platform/zlvgui/WizardTypes.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QQuickItem>
#include <QVBoxLayout>
#include <QWizardPage>

#include <unistd.h>

namespace GalleryWizard {

namespace {

// Null when addPage() gives no page or one of another type; otherwise the page has been entered as
// if the user came to it by going forward.
CRelocorWizardPageLogicWrap* enteredPage(CRelocorWizardModel* model, int pageId)
{
    auto* page = qobject_cast<CRelocorWizardPageLogicWrap*>(model->addPage(pageId));
    if (page)
        page->enterPage(GUI::ForwardDirection);
    return page;
}

// The window over the wizard's dark frame, of the size of its page area.
QWidget* darkFrame()
{
    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("galleryWizardFrame"));
    window->setStyleSheet(QStringLiteral("QWidget#galleryWizardFrame { background-color: #303136; }"));
    window->setFixedSize(780, 425);
    return window;
}

// The model goes once the window and what it shows are gone.
void ownModel(QWidget* window, CRelocorWizardModel* model)
{
    QObject::connect(window, &QObject::destroyed, [model] { delete model; });
}

} // namespace

CRelocorWizardModel* makeModel(const QByteArray& scenario, int side, unsigned flags, int productType, bool styled)
{
    static int count = 0;
    // Process id and counter keep the names apart, both between processes and within one: the
    // second model of process 4711 uses zlv-gallery-wizard-4711-2.json.
    const QString path = QDir::temp().filePath(QStringLiteral("zlv-gallery-wizard-%1-%2.json").arg(getpid()).arg(++count));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(scenario) != scenario.size())
        return nullptr;
    // Closing flushes the buffered text, which must be on disk before the model reads it.
    file.close();
    // Set anew for each model and before initWizardModel(). The variable belongs to the whole
    // process, so models have to be started one after another.
    qputenv("ZLV_ZRAGENT_BACKEND", "scenario:" + QFile::encodeName(path));
    WizardModelParams params;
    params.side = side;
    params.flags = flags;
    // A negative type leaves the default of WizardModelParams in place.
    if (productType >= 0)
        params.productType = productType;
    if (styled)
        params.styleSheet = wizardStyleSheet();
    auto* model = new CRelocorWizardModel(params);
    const int result = model->initWizardModel();
    // Removed before the result is looked at, so the file goes whether or not the start worked.
    QFile::remove(path);
    if (result != 0) {
        delete model;
        return nullptr;
    }
    return model;
}

QWidget* failed()
{
    return new QLabel(QStringLiteral("The wizard model over the scenario did not start"));
}

QWidget* widgetPage(CRelocorWizardModel* model, int pageId)
{
    if (!model)
        return failed();
    CRelocorWizardPageLogicWrap* page = enteredPage(model, pageId);
    if (!page) {
        // No window exists yet that could own the model, so it is deleted here.
        delete model;
        return failed();
    }
    // The page keeps a guard on its widget; the window holds the widget.
    const bool styled = !model->getParams().styleSheet.isEmpty();
    QWidget* window = styled ? darkFrame() : new QWidget;
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page->sourcePage());
    // The size of the wizard's page area.
    if (!styled)
        window->resize(781, 399);
    ownModel(window, model);
    return window;
}

QWidget* qmlPage(CRelocorWizardModel* model, int pageId, const std::function<void(QQuickItem*)>& adjust)
{
    if (!model)
        return failed();
    CRelocorWizardPageLogicWrap* page = enteredPage(model, pageId);
    if (!page) {
        delete model;
        return failed();
    }
    QWidget* window = darkFrame();
    const QString styleType = QStringLiteral("zf10");
    QVariantMap properties;
    properties.insert(QStringLiteral("wizardStyleType"), styleType);
    // Both style objects are children of the window and live as long as it does. They are wrapped
    // as plain QObject pointers, the form in which QML takes an object from a variant.
    properties.insert(QStringLiteral("pageStyle"),
                      QVariant::fromValue<QObject*>(WizardStyles::createPageStyle(styleType, window)));
    properties.insert(QStringLiteral("wizardStyle"),
                      QVariant::fromValue<QObject*>(WizardStyles::createWizardStyle(styleType, window)));
    auto* area = new CContentArea(window, window);
    CContent* content = area->setContent(page->createContentInfo(nullptr, properties), GUI::NoAnimation);
    if (content) {
        // `page` is the context object, so the connection ends with it. The page handles the new
        // content first and `adjust` runs after it, so the page's own set-up cannot overwrite what
        // `adjust` sets. If the root is no QQuickItem, the page is given null and `adjust` is
        // skipped.
        QObject::connect(content, &CContent::contentLoaded, page, [page, adjust](QObject* root) {
            auto* item = qobject_cast<QQuickItem*>(root);
            page->processPageContentChange(item);
            if (item && adjust)
                adjust(item);
        });
    }
    ownModel(window, model);
    return window;
}

} // namespace GalleryWizard
