#pragma once
// First page of the wizard on the client: how the data of the source computer travel (network or
// external storage; the USB cable is kept in the view but refused). The page forwards its
// operations by name to an implementation object that drives the QML view and owns the work, and
// answers with the wizard's defaults where the implementation lacks an operation.

#include "RelocorGUI/CRelocorWizardPageLogicWrap.h"
#include "RelocorGUI/ZRVCallUtils.h"

#include <QPointer>
#include <QUrl>
#include <QVariantMap>

class CBatteryCheckHelper;
class CContentInfo;
class CDeclarativeWizardContentProvider;
class QQuickItem;

class CWPMigrationMode : public CRelocorWizardPageLogicWrap {
    Q_OBJECT
public:
    CWPMigrationMode(CAbstractWizardModel& model, int pageId, QObject* parent);

    int getHelpTopicId() override;
    QUrl pageQml() const override;
    CContentInfo* createContentInfo(CDeclarativeWizardContentProvider* provider, const QVariantMap& properties) override;
    void processPageContentChange(QQuickItem* item) override;
    int GetDefNextPageId() override;
    bool IsPresentInTOC(QString& name) override;
    bool Commit() override;
    bool Revert() override;

protected:
    // The page takes `implementation` as its child.
    CWPMigrationMode(CAbstractWizardModel& model, int pageId, QObject* parent, QObject* implementation);

private:
    QObject* m_pPrivate;
};

// What every implementation of the page shares: the page, the local battery check and undoing
// the connection set up on Next.
class CWPMigrationModePrivateBase : public QObject {
    Q_OBJECT
public:
    explicit CWPMigrationModePrivateBase(CWPMigrationMode* page);
    ~CWPMigrationModePrivateBase() override;

public slots:
    void onBatteryCheckCompleted();

public:
    // True: Next may leave the page now; false: it stays executing until the battery check ends.
    Q_INVOKABLE virtual bool Commit();
    Q_INVOKABLE virtual bool Revert();

protected:
    CWPMigrationMode* page() const { return m_page; }
    ZrvHandleWrap migrationHandle() const;

private:
    CWPMigrationMode* m_page;
    QPointer<CBatteryCheckHelper> m_batteryCheckHelper;
};

class CWPMigrationModePrivate : public CWPMigrationModePrivateBase {
    Q_OBJECT
public:
    explicit CWPMigrationModePrivate(CWPMigrationMode* page);

    // Checks the button of that name when `selected` and connects its toggled(bool) to `slot_method`.
    Q_INVOKABLE void processButtonState(QQuickItem* pageItem, QString objectName, const char* slot_method, bool selected);

public slots:
    void onButtonWithinUsbToggled(bool checked);
    void onButtonWithinNetToggled(bool checked);
    void onButtonWithinExtStorToggled(bool checked);

public:
    Q_INVOKABLE QUrl pageQml();
    Q_INVOKABLE CContentInfo* createContentInfo(CDeclarativeWizardContentProvider* provider, QVariantMap properties);
    Q_INVOKABLE void processPageContentChange(QQuickItem* item);
    Q_INVOKABLE int GetDefNextPageId();
    Q_INVOKABLE bool IsPresentInTOC(QString& name);
    Q_INVOKABLE int helpTopic();
    Q_INVOKABLE bool Commit() override;

private:
    // The flow reads this page's default next page again.
    void announceNextPage();
};
