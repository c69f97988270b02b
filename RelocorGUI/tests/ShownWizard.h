#pragma once
// A wizard session shown in a content window on the offscreen platform, as the agent shows it:
// the current page's view is loaded by the wizard's content provider, and clicks land where a
// user's would.

#include "WizardSession.h"

#include "platform/zlvgui/CContent.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentWindow.h"
#include "platform/zlvgui/CDeclarativeWizardContentProvider.h"
#include "platform/zlvgui/CDeclarativeWizardPage.h"
#include "platform/zlvgui/DeclarativeWidgets.h"
#include "platform/zlvgui/QuickItemUtils.h"
#include "platform/zlvgui/WizardTypes.h"

#include <QQuickItem>
#include <QQuickWidget>
#include <QTest>

class ShownWizard : public WizardSession {
public:
    ShownWizard(int side, quint32 flags, const QByteArray& scenario = scenarioWith({}))
        : WizardSession(side, flags, scenario)
    {
        DeclarativeWidgets::initialize();
        provider = new CDeclarativeWizardContentProvider(window.contentWidget()->contentArea(), model.get(), &window, &window);
        QObject::connect(ctrl(), &CWizardController::currentPageChanged, provider, [this](int id) {
            if (CContent* content = provider->pageContent())
                QObject::connect(content, &CContent::contentReady, provider, [this, id] { readyPage = id; });
        });
    }
    ~ShownWizard()
    {
        // The views go before the pages they show.
        delete provider;
    }

    // Starts the wizard; true once the first page's view is loaded.
    bool start()
    {
        provider->startWizard({{QStringLiteral("wizardStyleType"), QStringLiteral("zf10")}}, GUI::NoAnimation);
        window.show();
        // The first page comes once the frame has loaded.
        return settle([&] { return readyPage >= 0; }) && waitForView(readyPage);
    }
    // True once page `id` is current and its view in place, where a click lands.
    bool waitForView(int id)
    {
        return settle([&] { return ctrl()->currentPageId() == id && readyPage == id && view(); });
    }
    // The root item of the current page's view.
    QQuickItem* view() const
    {
        auto* current = qobject_cast<CDeclarativeWizardPage*>(model->page(ctrl()->currentPageId()));
        return current ? current->pageContentItem() : nullptr;
    }
    QQuickItem* item(const char* name) const { return findChildItem(view(), QString::fromLatin1(name)); }
    // Clicks (twice: a double click) the middle of the current view's item `name`.
    bool click(const char* name, bool twice = false)
    {
        QQuickItem* target = item(name);
        CContent* content = provider->pageContent();
        auto* widget = content ? qobject_cast<QQuickWidget*>(content->view()) : nullptr;
        if (!target || !widget)
            return false;
        // A frame drawn lays the positioners out, as on screen.
        widget->grabFramebuffer();
        const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        if (twice)
            QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
        else
            QTest::mouseClick(widget, Qt::LeftButton, {}, at);
        return true;
    }

    CContentWindow window;
    CDeclarativeWizardContentProvider* provider;
    int readyPage = -1;
};
