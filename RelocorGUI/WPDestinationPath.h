#pragma once
// The destination page: the name and the folder of the virtual machine (or of the virtual disks)
// the migration makes, the space the computer and its documents need next to the free space of
// their locations, the volume selection, and on Next the hand-over of name and folder, the
// reconfiguration actions of the new machine and the preparation of the migration.
//
// The page's work is told in three files: this page's form, defaults and commit
// (WPDestinationPath.cpp), the space requirements (WPDestinationPathSpace.cpp) and the selection
// kept across a new reading of the source computer (WPDestinationPathSelection.cpp).

#include "RelocorGUI/WPPrepareForMigrate.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

class QEvent;
class QLabel;

namespace Ui {
class WPDestinationPath;
}

class CWPDestinationPath : public IWPPrepareForMigrate {
    Q_OBJECT
public:
    // Calculations still running in the migration-agent library.
    enum RequirementFlag : quint8 {
        REQ_VM_DATA = 0x1,   // the source computer is being read (client notification 5 ends it)
        REQ_DOCS = 0x2,      // the users' documents are being collected (client notification 18)
    };
    // Posted to the page to start a documents collection after the current event.
    static constexpr int kCollectDocsEvent = 1004;

    CWPDestinationPath(CAbstractWizardModel& model, QObject* parent);
    ~CWPDestinationPath() override;

    int getHelpTopicId() override;
    void OnClientNotification(MigrationNotification type, err_status_t error) override;
    int GetNextPageId() override;
    int GetDefNextPageId() override;
    bool IsPresentInTOC(QString& name) override;
    bool IsBackEnabled() const override;
    bool IsDataValid() const override;
    void Initialize() override;
    bool Commit() override;

    // The folder of the list with the most free space (ties keep the earlier one); empty when
    // no folder's free space can be measured or all have none.
    static QString GetMaxFreeSpacePath(const QStringList& paths);
    // False, after the message, when the name holds a character a file name cannot carry.
    static bool CheckVmName(const QString& name);

    bool IsEnoughSpace() const { return m_bEnoughSpace; }
    quint8 PendingRequirements() const { return m_nPendingRequirements; }

public slots:
    void showSelectVolumesDlg();
    void OnVmLocationChanged();
    void OnRefreshClicked();
    void ProcessDisconnectNotify();
    void ProcessInitializeNotify(err_status_t error);
    void ProcessCollectUserDataNotify(err_status_t error);
    void processCollectUserDataError();
    void OnBatteryCheckCompleted();

protected:
    void customEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct LayoutDesc {
        quint8 uSelection = 0;
    };
    struct DiskDesc {
        quint32 number = 0;
        quint64 capacity = 0;
        quint8 uSelection = 0;
        QList<LayoutDesc> layouts;   // layouts of type 1 or 2, in list order
    };
    struct VolDesc {
        quint8 uSelection = 0;
    };

    // What the page shows and does, asked anew at each use.
    bool IsVmDataRequired() const;
    bool IsDocsDataRequired() const;
    bool IsCustomizeAllowed() const;

    bool IsWinActivationPageNeeded();
    QString GenerateVmName();
    void InitVmName();
    QStringList GetDefaultVmPathList();
    void InitVmLocation();
    void RefreshVmLocations();
    void UpdateTitleText();
    void UpdateControlsVisibility();
    void InitPage();
    void SetupReconfigActions();

    // Space requirements.
    void RequestRequirements(quint8 flags);
    bool askAllDocsMigration();
    void UpdateRequirements();
    void enableRefresh(bool on);
    void keepFocusWhereItWent();
    void UpdateRequirementLabels(QLabel* required, quint64 requiredSize, bool calculating, QLabel* available,
                                 quint64 availableSize, bool availableKnown, QLabel* icon);
    bool IsSameMountPoint();
    QString GetDocsLocation() const;

    // The selection kept across a new reading of the source computer.
    void SaveSelection();
    bool RestoreSelection();
    ZRV_HANDLE GetDiskList();
    ZRV_HANDLE GetVolumeList();
    void SaveDiskList();
    void SaveVolumeList();
    void SaveBootableVmFlag();
    bool SyncronizeDiskList();
    bool SyncLayouts(const DiskDesc& oldDiskDesc, ZRV_HANDLE hDisk);
    bool SyncronizeVolumeList();
    void syncBootableVmFlag();

    Ui::WPDestinationPath* m_pUi;
    bool m_bEnoughSpace = false;
    quint8 m_nPendingRequirements = 0;
    QList<DiskDesc> m_savedDisks;
    QList<VolDesc> m_savedVolumes;
    bool m_SavedBootableVmFlag = true;
    // Refresh was turned off under the focus, and where the focus went then; the user has not
    // used that widget since.
    bool m_refreshLostFocus = false;
    QPointer<QWidget> m_focusTakenFromRefresh;
    QMetaObject::Connection m_focusTakerPressed;
};

// The application-lists file "AppLists.xml" of the product's support folder; empty when it does
// not exist.
QString GetAppListsXmlPath();
