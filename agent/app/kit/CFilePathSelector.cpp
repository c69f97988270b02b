/*
 * A combo box that shows one current path and opens a menu in place of the usual list. Each path
 * is a QAction carrying its path, caption and tip as properties; the menu offers the recent ones,
 * then the fixed ones, then an entry that opens a file dialog. setPath(), a click in the menu and
 * the dialog all end in setCurrentAction(), which updates the box and emits pathChanged. The
 * selection mode and the short-name setting shape an action when it is created, so set them before
 * adding paths.
 */
#include "agent/app/kit/CFilePathSelector.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolTip>

namespace {

// Names of the dynamic properties that createAction() writes and the other methods read back. The
// caption is kept here because padWidestEntry() changes the action's visible text.
const char kAbsolutePath[] = "AbsolutePath";
const char kDisplayName[] = "DisplayName";
const char kToolTip[] = "ToolTip";
// The menu is a little narrower than the edit field, so that it stays clear of the arrow.
const int kMenuWidthReduction = 24;

QString absolutePathOf(const QAction* action)
{
    return action->property(kAbsolutePath).toString();
}

// A root of the file system keeps its whole name; anything else shows its last component.
QString shortName(const QString& path)
{
    // The roots are listed with forward slashes, so a native "C:\" has to become "C:/" to match. A
    // root has no last component to show, whereas "/home/docs" gives "docs".
    const QString generic = QDir::fromNativeSeparators(path);
    for (const QFileInfo& root : QDir::drives())
        if (root.filePath() == generic)
            return QDir::toNativeSeparators(path);
    return QDir(path).dirName();
}

} // namespace

CFilePathSelector::CFilePathSelector(QWidget* parent) : QComboBox(parent)
{
    // No path exists yet, so this puts the placeholder into the box.
    ensureCurrentAction();
}

CFilePathSelector::~CFilePathSelector() = default;

void CFilePathSelector::setSelectionMode(int mode)
{
    m_nSelectionMode = mode;
    // Without a current path this refreshes the placeholder for the new mode and emits pathChanged
    // with an empty string. A current path stays, and existing actions keep their icons.
    ensureCurrentAction();
}

int CFilePathSelector::selectionMode() const
{
    return m_nSelectionMode;
}

void CFilePathSelector::setPathList(const QStringList& paths)
{
    qDeleteAll(m_fixed);
    m_fixed.clear();
    for (const QString& path : paths)
        m_fixed.append(createAction(path));
    // When no entry is current, the first fixed path becomes current, or the placeholder is shown
    // if the list is empty.
    ensureCurrentAction();
}

QStringList CFilePathSelector::pathList() const
{
    QStringList paths;
    for (const QAction* action : m_fixed)
        paths << absolutePathOf(action);
    return paths;
}

void CFilePathSelector::setPath(const QString& path)
{
    // A known path reuses its action, so it is not listed twice, and it keeps its place among the
    // recent ones.
    QAction* action = findAction(path);
    if (!action) {
        action = createAction(path);
        m_recent.append(action);
        // New paths join at the end, so the oldest are at the front and are deleted first once the
        // limit is passed.
        while (m_recent.size() > kMaxRecentPaths)
            delete m_recent.takeFirst();
    }
    setCurrentAction(action);
}

QString CFilePathSelector::path() const
{
    return m_current ? absolutePathOf(m_current) : QString();
}

void CFilePathSelector::setShortDisplayNames(bool on)
{
    // Affects only actions created from now on; existing captions and tips stay.
    m_bShortDisplayNames = on;
}

bool CFilePathSelector::shortDisplayNames() const
{
    return m_bShortDisplayNames;
}

void CFilePathSelector::setSaveMode(bool on)
{
    m_bSaveMode = on;
}

bool CFilePathSelector::saveMode() const
{
    return m_bSaveMode;
}

void CFilePathSelector::setNameFilter(const QString& filter)
{
    m_nameFilter = filter;
}

QString CFilePathSelector::nameFilter() const
{
    return m_nameFilter;
}

void CFilePathSelector::setDialogDirectory(const QString& directory)
{
    // Only the starting folder: openSelectionDialog() overwrites it after each successful choice.
    m_dialogDirectory = directory;
}

QString CFilePathSelector::dialogDirectory() const
{
    return m_dialogDirectory;
}

void CFilePathSelector::setMenuStyleSheet(const QString& styleSheet)
{
    m_menuStyleSheet = styleSheet;
}

QString CFilePathSelector::menuStyleSheet() const
{
    return m_menuStyleSheet;
}

void CFilePathSelector::setDialogParent(QWidget* parent)
{
    m_dialogParent = parent;
}

QString CFilePathSelector::chooseText() const
{
    // Serves as both the menu's last entry and the dialog's title; empty for any other mode.
    switch (m_nSelectionMode) {
    case FileSelection:
        return QObject::tr("Choose a file...");
    case FolderSelection:
        return QObject::tr("Choose a folder...");
    default:
        return QString();
    }
}

QString CFilePathSelector::placeholderText() const
{
    switch (m_nSelectionMode) {
    case FileSelection:
        return QObject::tr("- Choose a file path -");
    case FolderSelection:
        return QObject::tr("- Choose a folder path -");
    default:
        return QString();
    }
}

// The combo box holds exactly the one item that stands for the current path.
void CFilePathSelector::setCurrentAction(QAction* action)
{
    // Set before the signal goes out, so that a slot calling path() sees the same value. The
    // signal is emitted even when the same action is chosen again.
    m_current = action;
    clear();
    if (action) {
        addItem(action->icon(), action->property(kDisplayName).toString());
        setToolTip(action->property(kToolTip).toString());
        emit pathChanged(absolutePathOf(action));
        return;
    }
    addItem(placeholderText());
    emit pathChanged(QString());
}

void CFilePathSelector::ensureCurrentAction()
{
    if (m_current)
        return;
    setCurrentAction(m_fixed.isEmpty() ? nullptr : m_fixed.first());
}

QAction* CFilePathSelector::createAction(const QString& path)
{
    // Owned by the selector and not by the menu, so the action outlives each clearing of the menu.
    auto* action = new QAction(this);
    action->setCheckable(true);
    action->setProperty(kAbsolutePath, path);
    // With short names on, "/home/docs" shows as "docs" and the full path becomes the tip; with
    // them off, the caption is the path and the tip is empty.
    action->setProperty(kDisplayName, m_bShortDisplayNames ? shortName(path) : path);
    action->setProperty(kToolTip, m_bShortDisplayNames ? path : QString());

    QFileIconProvider icons;
    const QFileInfo info(path);
    // An existing path gets its real icon, a missing one the generic icon of the mode, and none in
    // any other mode.
    if (info.exists())
        action->setIcon(icons.icon(info));
    else if (m_nSelectionMode == FileSelection)
        action->setIcon(icons.icon(QFileIconProvider::File));
    else if (m_nSelectionMode == FolderSelection)
        action->setIcon(icons.icon(QFileIconProvider::Folder));
    return action;
}

QAction* CFilePathSelector::findAction(const QString& path) const
{
    // Paths are compared as exact text, so "/data" and "/data/" count as two entries.
    for (const QList<QAction*>* list : {&m_recent, &m_fixed})
        for (QAction* action : *list)
            if (absolutePathOf(action) == path)
                return action;
    return nullptr;
}

void CFilePathSelector::rebuildMenu()
{
    // Deleting the group leaves its actions alive. The disconnect is needed because the menu
    // object is reused: without it, each rebuild would add one more call of onMenuAboutToHide().
    // clear() deletes the menu's own separators and chooser entry, but only detaches the path
    // actions.
    delete m_group;
    m_menu.disconnect(this);
    m_menu.clear();
    m_group = new QActionGroup(this);
    m_menu.setProperty("macNoSubpixelAA", true);
    // With no recent paths the first separator would lead the menu; collapsing hides it.
    m_menu.setSeparatorsCollapsible(true);
    connect(m_group, &QActionGroup::triggered, this, &CFilePathSelector::onActionTriggered);
    connect(m_group, &QActionGroup::hovered, this, &CFilePathSelector::onActionHovered);
    connect(&m_menu, &QMenu::aboutToHide, this, &CFilePathSelector::onMenuAboutToHide);

    for (QAction* action : m_recent) {
        m_menu.addAction(action);
        m_group->addAction(action);
    }
    m_menu.addSeparator();
    for (QAction* action : m_fixed) {
        m_menu.addAction(action);
        m_group->addAction(action);
    }
    m_menu.addSeparator();
    // Kept out of the group, so a click opens the dialog without reaching onActionTriggered(), and
    // showPopup() does not count it as a path.
    QAction* choose = m_menu.addAction(chooseText());
    connect(choose, &QAction::triggered, this, &CFilePathSelector::openSelectionDialog);
}

// Blanks after the widest entry bring the menu to the width of the edit field.
void CFilePathSelector::padWidestEntry(int targetWidth)
{
    const QFontMetrics metrics(m_menu.font());
    QAction* widest = nullptr;
    int widestWidth = 0;
    for (QAction* action : m_menu.actions()) {
        const int width = action->text().isEmpty() ? 0 : metrics.horizontalAdvance(action->text());
        if (!widest || width > widestWidth) {
            widest = action;
            widestWidth = width;
        }
    }
    if (!widest || widestWidth == 0 || targetWidth <= widestWidth)
        return;
    const int blank = metrics.horizontalAdvance(QLatin1Char(' '));
    // The division rounds down, so the text does not pass the target: with a target of 200, a
    // width of 80 and a blank of 4, 30 blanks are added.
    if (blank > 0)
        widest->setText(widest->text() + QString((targetWidth - widestWidth) / blank, QLatin1Char(' ')));
}

void CFilePathSelector::showPopup()
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect editField = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    const int targetWidth = editField.width() - kMenuWidthReduction;
    const QPoint position = mapToGlobal(QPoint(0, 0));

    rebuildMenu();
    const QList<QAction*> items = m_group->actions();
    // With no paths to offer, the dialog opens at once without a menu.
    if (items.isEmpty()) {
        openSelectionDialog();
        return;
    }
    const QString current = path();
    for (QAction* action : items) {
        action->setChecked(m_current && absolutePathOf(action) == current);
        // The actions are reused between popups, so the caption is restored first; otherwise the
        // blanks of earlier popups would pile up.
        action->setText(action->property(kDisplayName).toString());
    }
    padWidestEntry(targetWidth);

    m_menu.setStyleSheet(m_menuStyleSheet);
    // Given the current action, Qt places the menu so that this entry lies at the box's top left
    // corner.
    m_menu.popup(position, m_current);
    if (m_current)
        m_menu.setActiveAction(m_current);
}

void CFilePathSelector::onMenuAboutToHide()
{
    hidePopup();
}

void CFilePathSelector::onActionTriggered(QAction* action)
{
    if (action)
        setCurrentAction(action);
}

void CFilePathSelector::onActionHovered(QAction* action)
{
    // Menus do not show action tips by default, so the full path is shown by hand. The tip is
    // empty when the caption was already the full path.
    const QString tip = action ? action->property(kToolTip).toString() : QString();
    if (!tip.isEmpty())
        QToolTip::showText(QCursor::pos(), tip);
}

QWidget* CFilePathSelector::dialogParent() const
{
    if (m_dialogParent)
        return m_dialogParent;
    return qobject_cast<QWidget*>(parent());
}

void CFilePathSelector::openSelectionDialog()
{
    // The dialog belongs to the dialog parent's window but not to the parent itself: a child takes
    // its parent's style sheet, and a page's dark theme would put the light text of its labels
    // and places on the dialog's light ground.
    QWidget* parent = dialogParent();
    if (parent)
        parent = parent->window();
    QString chosen;
    switch (m_nSelectionMode) {
    case FileSelection:
        chosen = m_bSaveMode ? QFileDialog::getSaveFileName(parent, chooseText(), m_dialogDirectory, m_nameFilter)
                             : QFileDialog::getOpenFileName(parent, chooseText(), m_dialogDirectory, m_nameFilter);
        break;
    case FolderSelection:
        // Keeps a symbolic link as the user chose it, without replacing it by its target.
        chosen = QFileDialog::getExistingDirectory(parent, chooseText(), m_dialogDirectory,
                                                   QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        break;
    default:
        return;
    }
    // Empty means the user cancelled: the current path and the remembered folder stay.
    if (chosen.isEmpty())
        return;
    chosen = QDir::toNativeSeparators(chosen);
    // Remembers the folder that holds the choice: "/data/in/a.txt" gives "/data/in", and a chosen
    // folder "/data/in" gives "/data".
    m_dialogDirectory = QFileInfo(chosen).absolutePath();
    setPath(chosen);
}
