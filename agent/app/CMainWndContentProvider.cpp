/*
 * Loads the QML frame into the content window and keeps one of two widget pages in the frame's
 * page area. Loading the frame leads to onMainWndContentLoaded, which creates the page area and
 * begins to follow the model's connection state. From there each state change passes through
 * updateCurrentPage and setCurrentPage to a show method, which prepares the page, sets the frame's
 * openOnStartupVisible property and hands the page to the area. User actions on the frame and the
 * waiting page come out as signals of the provider.
 */
#include "agent/app/CMainWndContentProvider.h"

#include "agent/app/CMainWndContentProviderPrivate.h"
#include "agent/app/CPageMigrationProgress.h"
#include "agent/app/CPageWaitingForConnect.h"
#include "agent/app/CServerModel.h"
#include "agent/app/kit/Themes.h"
#include "agent/app/kit/UiConstants.h"
#include "platform/zlvgui/CContent.h"
#include "platform/zlvgui/CContentArea.h"
#include "platform/zlvgui/CContentInfo.h"

#include <QQuickItem>

namespace Relocor {

namespace {
const char kPageAreaName[] = "mainWndPageAreaObject";
} // namespace

// The private object is a QObject child of the provider and is deleted with it, so no destructor
// is needed here.
CMainWndContentProvider::CMainWndContentProvider(CContentArea* area, CServerModel* model, QObject* parent)
    : CContentProvider(parent, nullptr), d(new CMainWndContentProviderPrivate(this, area, model))
{
}

// Returns null when the content area has been destroyed or refuses the content; no signals are
// connected then.
QObject* CMainWndContentProvider::loadMainWindow(const QVariantMap& contextProperties,
                                                 GUI::ContentAnimationType animation)
{
    if (!d->m_area)
        return nullptr;
    auto* info = new CQmlContentInfo(QUrl(QString::fromLatin1(kMainWindowQml)), this, contextProperties, this);
    CContent* content = d->m_area->setContent(info, animation);
    if (!content)
        return nullptr;
    connect(content, &CContent::contentLoaded, d, &CMainWndContentProviderPrivate::onMainWndContentLoaded);
    connect(content, &CContent::contentUnloaded, this, &CMainWndContentProvider::mainWndContentUnloaded);
    return content;
}

bool CMainWndContentProvider::onCloseRequest()
{
    emit mainWndClosed();
    return true;
}

QWidget* CMainWndContentProvider::currentPage() const
{
    return d->currentPage();
}

CMainWndContentProviderPrivate::CMainWndContentProviderPrivate(CMainWndContentProvider* provider, CContentArea* area,
                                                               CServerModel* model)
    : QObject(provider), q(provider), m_area(area), m_model(model)
{
}

// The page pointers become null when a page is deleted, so the result can be null even after a
// page was chosen.
QWidget* CMainWndContentProviderPrivate::currentPage() const
{
    if (m_currentPage == WaitForConnectPage)
        return m_waitingPage;
    if (m_currentPage == MigrationProgressPage)
        return m_progressPage;
    return nullptr;
}

void CMainWndContentProviderPrivate::onMainWndContentLoaded(QObject* root)
{
    m_root = root;
    // The page area is found by its QML object name; if the frame has no item of that name, no
    // page is shown and the connection state is not followed.
    auto* item = root ? root->findChild<QQuickItem*>(QLatin1String(kPageAreaName)) : nullptr;
    if (item && m_area) {
        m_pageArea = new CContentArea(item, m_area->window(), this);
        connect(m_model, &CServerModel::networkStateChanged, this,
                &CMainWndContentProviderPrivate::onNetworkStateChanged);
        // Picks the first page at once, as no signal will come for a state the model already has.
        updateCurrentPage();
    }
    if (root)
        connect(root, SIGNAL(helpClicked()), q, SIGNAL(helpClicked()));
}

void CMainWndContentProviderPrivate::onMainWndPageContentLoaded(QObject*)
{
    // Gives the page keyboard focus so that typed digits reach the waiting page's keyPressEvent
    // without a click.
    if (QWidget* page = currentPage())
        page->setFocus(Qt::OtherFocusReason);
}

void CMainWndContentProviderPrivate::onNetworkStateChanged(IOChannel::StateDesc)
{
    updateCurrentPage();
}

void CMainWndContentProviderPrivate::updateCurrentPage()
{
    if (!m_model)
        return;
    // Every state other than a connected client, a lost connection included, leads to the waiting
    // page.
    const bool connected = m_model->networkState().connectionState == ::IOChannel::CnStateClientConnected;
    setCurrentPage(connected ? MigrationProgressPage : WaitForConnectPage);
}

void CMainWndContentProviderPrivate::setCurrentPage(int page)
{
    // State changes that keep the same page stop here, so the page is not set again and its
    // animation does not replay.
    if (page == m_currentPage)
        return;
    m_currentPage = page;
    if (page == WaitForConnectPage)
        showWaitForConnectPage();
    else if (page == MigrationProgressPage)
        showMigrationProgressPage();
}

template <typename Page>
Page* CMainWndContentProviderPrivate::preparePage(QPointer<Page>& page)
{
    if (page)
        return page;
    // The page takes the page area's size, as the area's item has it; on a screen too small for
    // that it keeps its layout's minimum and the area scrolls it.
    page = new Page(m_model);
    applyZF10Theme(page);
    return page;
}

void CMainWndContentProviderPrivate::showWaitForConnectPage()
{
    // Must be read before preparePage fills the pointer. Connecting again on a reused page would
    // double the signals: one entered passcode would be submitted twice.
    const bool created = !m_waitingPage;
    CPageWaitingForConnect* page = preparePage(m_waitingPage);
    if (created) {
        connect(page, &CPageWaitingForConnect::passcodeSubmitted, q, &CMainWndContentProvider::passcodeSubmitted);
        connect(page, &CPageWaitingForConnect::useExternalStorageClicked, q,
                &CMainWndContentProvider::useExternalStorageSelected);
    }
    if (m_root)
        m_root->setProperty("openOnStartupVisible", true);
    showPageContent(page, GUI::FadeAnimation);
}

void CMainWndContentProviderPrivate::showMigrationProgressPage()
{
    CPageMigrationProgress* page = preparePage(m_progressPage);
    if (m_root)
        m_root->setProperty("openOnStartupVisible", false);
    showPageContent(page, GUI::SlideAnimation);
}

// Needs m_pageArea, which onMainWndContentLoaded creates before it first chooses a page.
void CMainWndContentProviderPrivate::showPageContent(QWidget* page, GUI::ContentAnimationType animation)
{
    auto* info = new CWidgetContentInfo(page, q, QVariantMap());
    CContent* content = m_pageArea->setContent(info, animation);
    if (!content)
        return;
    connect(content, &CContent::contentLoaded, this, &CMainWndContentProviderPrivate::onMainWndPageContentLoaded);
    // An unloaded page deletes itself, which clears its QPointer; the next preparePage then builds
    // a fresh one.
    connect(content, &CContent::contentUnloaded, page, &QObject::deleteLater);
}

void CMainWndContentProviderPrivate::applyZF10Theme(QWidget* widget)
{
    applyMainWindowTheme(widget);
}

void applyMainWindowTheme(QWidget* widget)
{
    // The transparent background is tied to the object name, so child widgets keep their own; a
    // page named p gets "QWidget#p". The name must therefore be set before this call.
    widget->setStyleSheet(QStringLiteral("QWidget#%1 { background-color: transparent; }").arg(widget->objectName()) +
                          QStringLiteral("CProgressIndicator { qproperty-indicatorType: IT_MAC_WHITE; }") +
                          QString::fromUtf8(ID_STYLE_SHEET_ZF10_THEME_FONT) + ZF10_Theme::getStyleSheet());
}

} // namespace Relocor
