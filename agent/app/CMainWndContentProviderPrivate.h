/*
 * Holds what the provider needs between signals: the outer area and model it was given, the
 * frame's root and inner area once loaded, and the page now chosen. Model changes enter through
 * the slots, which end in showPageContent.
 */
#pragma once
// The inner part of the main window's content provider: the loaded frame, its page area and the
// two lazily made pages.

#include "platform/communication/IOChannelTypes.h"
#include "platform/zlvgui/GuiTypes.h"

#include <QObject>
#include <QPointer>

class CContentArea;
class QWidget;

namespace Relocor {

class CMainWndContentProvider;
class CPageMigrationProgress;
class CPageWaitingForConnect;
class CServerModel;

class CMainWndContentProviderPrivate : public QObject {
    Q_OBJECT
public:
    enum PageType {
        NoPage = -1,
        WaitForConnectPage = 0,
        MigrationProgressPage = 1,
    };

    CMainWndContentProviderPrivate(CMainWndContentProvider* provider, CContentArea* area, CServerModel* model);

    CMainWndContentProvider* const q;
    // Areas, model, root and pages can be destroyed elsewhere; QPointer turns each into null then,
    // so code tests them before use.
    QPointer<CContentArea> m_area;
    QPointer<CServerModel> m_model;
    QPointer<QObject> m_root;
    QPointer<CContentArea> m_pageArea;
    QPointer<CPageWaitingForConnect> m_waitingPage;
    QPointer<CPageMigrationProgress> m_progressPage;
    // NoPage differs from both real pages, so the first choice always gets past setCurrentPage's
    // check for an unchanged page.
    int m_currentPage = NoPage;

    QWidget* currentPage() const;

private slots:
    void onMainWndContentLoaded(QObject* root);
    void onMainWndPageContentLoaded(QObject* root);
    void onNetworkStateChanged(IOChannel::StateDesc state);
    void updateCurrentPage();
    void setCurrentPage(int page);
    void showPageContent(QWidget* page, GUI::ContentAnimationType animation);
    void showWaitForConnectPage();
    void showMigrationProgressPage();
    void applyZF10Theme(QWidget* widget);

private:
    friend class CMainWndContentProvider;
    template <typename Page>
    Page* preparePage(QPointer<Page>& page);
};

} // namespace Relocor
