#pragma once
// A combo box for choosing a file or folder path. Closed, it shows exactly one item: the chosen
// path with its file-type icon, or a placeholder. Opened, it shows a menu instead of a list: the
// recently chosen paths, the offered paths and "Choose..." for the platform's file or folder
// dialog. GUI thread only.

#include <QComboBox>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAction;
class QActionGroup;

class CFilePathSelector : public QComboBox {
    Q_OBJECT
    Q_PROPERTY(QString menuStyleSheet READ menuStyleSheet WRITE setMenuStyleSheet DESIGNABLE true SCRIPTABLE true
                   STORED true)
public:
    enum SelectionMode { FileSelection = 0, FolderSelection = 1 };

    // At most this many paths of setPath() and of the dialog are kept, the oldest dropped first.
    static const int kMaxRecentPaths = 5;

    explicit CFilePathSelector(QWidget* parent = nullptr);
    ~CFilePathSelector() override;

    void setSelectionMode(int mode);
    int selectionMode() const;

    // The offered paths, in order; the items of the previous list go.
    void setPathList(const QStringList& paths);
    QStringList pathList() const;
    // Selects the path, adding it to the recent paths when no item has it.
    void setPath(const QString& path);
    // The chosen path; empty when nothing is chosen.
    QString path() const;

    // Items made from now on show the last component of their path and carry the whole path as
    // their tool tip.
    void setShortDisplayNames(bool on);
    bool shortDisplayNames() const;

    // Dialog settings: a save-file dialog in file mode, the name filter, the start folder (then the
    // folder of the last choice).
    void setSaveMode(bool on);
    bool saveMode() const;
    void setNameFilter(const QString& filter);
    QString nameFilter() const;
    void setDialogDirectory(const QString& directory);
    QString dialogDirectory() const;

    // Put on the menu at each popup.
    void setMenuStyleSheet(const QString& styleSheet);
    QString menuStyleSheet() const;

    // The widget that parents the dialogs while it exists; else the selector's parent widget.
    void setDialogParent(QWidget* parent);

    void showPopup() override;

signals:
    // Whenever the current item is set, with its path (empty for none), also when it is the same.
    void pathChanged(const QString& path);

public slots:
    void openSelectionDialog();

protected slots:
    void onMenuAboutToHide();
    void onActionTriggered(QAction* action);
    void onActionHovered(QAction* action);

private:
    void setCurrentAction(QAction* action);
    void ensureCurrentAction();
    QAction* createAction(const QString& path);
    QAction* findAction(const QString& path) const;
    void rebuildMenu();
    void padWidestEntry(int targetWidth);
    QWidget* dialogParent() const;
    QString chooseText() const;
    QString placeholderText() const;

    QPointer<QWidget> m_dialogParent;
    int m_nSelectionMode = FileSelection;
    bool m_bShortDisplayNames = false;
    bool m_bSaveMode = false;
    QString m_nameFilter;
    QString m_dialogDirectory;
    QMenu m_menu;
    QPointer<QAction> m_current;
    QPointer<QActionGroup> m_group;
    QList<QAction*> m_recent;   // oldest first
    QList<QAction*> m_fixed;
    QString m_menuStyleSheet;
};
