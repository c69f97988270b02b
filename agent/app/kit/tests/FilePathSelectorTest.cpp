// The path selector: its one item, the recent and offered paths, the popup menu, the file and
// folder dialogs (answered in-process); and the link label's presses.

#include "agent/app/kit/CFilePathSelector.h"
#include "agent/app/kit/CUrlLabel.h"
#include "agent/app/kit/Themes.h"
#include "agent/app/kit/UiConstants.h"

#include "testsupport/ModalDialogs.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The first argument of each recorded signal, in order of emission, so a test can compare the
// whole history at once.
QStringList emitted(const QSignalSpy& spy)
{
    QStringList paths;
    for (const QList<QVariant>& call : spy)
        paths << call.at(0).toString();
    return paths;
}

// The paths of the items the selector owns, in the order they were made.
QStringList ownedPaths(const CFilePathSelector& selector)
{
    QStringList paths;
    // Only direct children count, which leaves out actions that belong to a menu or another child
    // widget. The property name must match the one the selector gives its items, or the paths come
    // out empty.
    for (const QAction* action : selector.findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly))
        paths << action->property("AbsolutePath").toString();
    return paths;
}

// The one item of the closed combo box: its text.
QString shown(const CFilePathSelector& selector)
{
    // EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile in a
    // function that returns one.
    EXPECT_EQ(selector.count(), 1);
    return selector.itemText(0);
}

TEST(FilePathSelector, ShowsThePlaceholderOfItsModeUntilSomethingIsChosen)
{
    CFilePathSelector selector;
    EXPECT_EQ(shown(selector), QStringLiteral("- Choose a file path -"));
    EXPECT_TRUE(selector.path().isEmpty());
    selector.setSelectionMode(CFilePathSelector::FolderSelection);
    EXPECT_EQ(shown(selector), QStringLiteral("- Choose a folder path -"));
    // The value 7 is neither of the two modes: the item then has an empty text instead of a
    // placeholder.
    selector.setSelectionMode(7);
    EXPECT_EQ(shown(selector), QString());

    // Back in a valid mode, a path is chosen and the mode switched once more: the placeholder must
    // not replace a chosen path.
    selector.setSelectionMode(CFilePathSelector::FolderSelection);
    selector.setPath(QStringLiteral("/srv"));
    selector.setSelectionMode(CFilePathSelector::FileSelection);
    EXPECT_EQ(shown(selector), QStringLiteral("/srv"));
}

TEST(FilePathSelector, KeepsTheFiveLatestRecentPathsAndReusesKnownOnes)
{
    CFilePathSelector selector;
    QSignalSpy changes(&selector, &CFilePathSelector::pathChanged);
    const QStringList six = {"/p1", "/p2", "/p3", "/p4", "/p5", "/p6"};
    for (const QString& path : six)
        selector.setPath(path);
    // Six paths went in and five remain: "/p1", the oldest, is gone, and mid(1) is "/p2" to "/p6".
    EXPECT_EQ(ownedPaths(selector), six.mid(1));
    // Every call was reported, including the one for the path dropped since.
    EXPECT_EQ(emitted(changes), six);
    EXPECT_EQ(selector.path(), QStringLiteral("/p6"));

    selector.setPathList({QStringLiteral("/offered")});
    changes.clear();
    selector.setPath(QStringLiteral("/p3"));
    selector.setPath(QStringLiteral("/offered"));
    selector.setPath(QStringLiteral("/offered"));
    // Choosing the current path again is reported again, so "/offered" appears twice.
    EXPECT_EQ(emitted(changes), QStringList({"/p3", "/offered", "/offered"}));
    // Five recent items and one offered item make six.
    EXPECT_EQ(ownedPaths(selector).size(), 6) << "a known path made a new item";
}

TEST(FilePathSelector, OfferedPathsSelectTheirFirstOnlyWhenNothingIsChosen)
{
    CFilePathSelector selector;
    // Needed for the tool tip checked below: an item made with its full name has none, as the test
    // of short names shows.
    selector.setShortDisplayNames(true);
    QSignalSpy changes(&selector, &CFilePathSelector::pathChanged);

    selector.setPathList({QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c")});
    EXPECT_EQ(emitted(changes), QStringList({"/a"}));
    // The current item goes with its list: the first of the new one takes its place.
    selector.setPathList({QStringLiteral("/d"), QStringLiteral("/a")});
    // "/a" is in the new list as well, yet "/d" is chosen: the choice is not carried over by
    // comparing paths.
    EXPECT_EQ(emitted(changes), QStringList({"/a", "/d"}));

    // Emptied: the placeholder, an empty path, and the last tool tip stays.
    selector.setPathList({});
    EXPECT_EQ(emitted(changes), QStringList({"/a", "/d", ""}));
    EXPECT_EQ(shown(selector), QStringLiteral("- Choose a file path -"));
    EXPECT_EQ(selector.toolTip(), QStringLiteral("/d"));

    // A recent path stays chosen through a new list, and nothing is emitted.
    selector.setPath(QStringLiteral("/recent"));
    // Drops the signal of setPath, so that the next check sees only what the new list causes.
    changes.clear();
    selector.setPathList({QStringLiteral("/e")});
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(selector.path(), QStringLiteral("/recent"));
}

TEST(FilePathSelector, ShortNamesShowTheLastComponentAndKeepRootsWhole)
{
    CFilePathSelector selector;
    selector.setSelectionMode(CFilePathSelector::FolderSelection);
    selector.setShortDisplayNames(true);
    selector.setPath(QStringLiteral("/home/user/VMs"));
    EXPECT_EQ(shown(selector), QStringLiteral("VMs"));
    EXPECT_EQ(selector.toolTip(), QStringLiteral("/home/user/VMs"));
    // A root has no last component, so cutting it down would leave an empty name.
    selector.setPath(QStringLiteral("/"));
    EXPECT_EQ(shown(selector), QStringLiteral("/"));
    EXPECT_EQ(selector.path(), QStringLiteral("/"));

    // Items keep the names they were made with; new ones follow the flag.
    selector.setShortDisplayNames(false);
    // This path is known from above, so its item is reused together with its short name.
    selector.setPath(QStringLiteral("/home/user/VMs"));
    EXPECT_EQ(shown(selector), QStringLiteral("VMs"));
    selector.setPath(QStringLiteral("/home/user/Other"));
    EXPECT_EQ(shown(selector), QStringLiteral("/home/user/Other"));
    // The text already shows the whole path, so the tool tip is empty.
    EXPECT_TRUE(selector.toolTip().isEmpty());
}

TEST(FilePathSelector, AMissingPathShowsTheGenericIconOfTheMode)
{
    const QFileIconProvider icons;
    // Icons cannot be compared directly, so both sides are drawn at 16 pixels and compared as
    // images.
    const QImage folder = icons.icon(QFileIconProvider::Folder).pixmap(16).toImage();
    const QImage file = icons.icon(QFileIconProvider::File).pixmap(16).toImage();
    // Precondition: with equal generic icons the checks below could not tell the modes apart.
    ASSERT_NE(folder, file);
    CFilePathSelector selector;
    selector.setPath(QStringLiteral("/no/such/file"));
    EXPECT_EQ(selector.itemIcon(0).pixmap(16).toImage(), file);
    // The mode has to be set before the path, since the icon checked next is that of an item made
    // in folder mode.
    selector.setSelectionMode(CFilePathSelector::FolderSelection);
    selector.setPath(QStringLiteral("/no/such/folder"));
    EXPECT_EQ(selector.itemIcon(0).pixmap(16).toImage(), folder);
}

TEST(FilePathSelector, ThePopupListsRecentThenOfferedPathsWithTheCurrentOneChecked)
{
    // The width of the combo box's edit field, as the popup sees it.
    struct Selector : CFilePathSelector {
        using CFilePathSelector::CFilePathSelector;
        // Lives in a derived class because initStyleOption is protected in QComboBox.
        int editFieldWidth()
        {
            QStyleOptionComboBox option;
            initStyleOption(&option);
            return style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
        }
    };
    QWidget window;
    auto* selector = new Selector(&window);
    // Wide enough that the padding computed below comes to more than 20 blanks.
    selector->setMinimumWidth(400);
    selector->setMenuStyleSheet(QStringLiteral("QMenu { color: red; }"));
    new QVBoxLayout(&window);
    window.layout()->addWidget(selector);
    // Shown before anything is measured, so that the layout has given the selector its final size.
    window.show();
    selector->setPathList({QStringLiteral("/offered")});
    selector->setPath(QStringLiteral("/recent"));

    // The call returns with the menu still open, so the test can look at it from outside.
    selector->showPopup();
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> entries = menu->actions();
    // The recent path, a separator, the offered path, one more entry and the one that opens the
    // dialog. ASSERT, because the indices below would otherwise run past the end.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("/recent"));
    EXPECT_TRUE(entries[0]->isChecked());
    EXPECT_TRUE(entries[1]->isSeparator());
    EXPECT_EQ(entries[2]->text(), QStringLiteral("/offered"));
    EXPECT_FALSE(entries[2]->isChecked());
    EXPECT_EQ(entries[4]->text().trimmed(), QStringLiteral("Choose a file..."));
    EXPECT_EQ(menu->activeAction(), entries[0]);
    EXPECT_EQ(menu->styleSheet(), QStringLiteral("QMenu { color: red; }"));
    // The widest entry is padded with as many blanks as fit into the rest of the edit field's width
    // less 24.
    const int target = selector->editFieldWidth() - 24;
    // The blanks are measured in the menu's font, which may differ from the selector's.
    const QFontMetrics metrics = menu->fontMetrics();
    const QString text = entries[4]->text().trimmed();
    const int blanks = entries[4]->text().size() - text.size();
    // Integer division rounds down. With a target of 340, a text 100 wide and blanks of 4, for
    // example, (340 - 100) / 4 gives 60 blanks.
    EXPECT_EQ(blanks, (target - metrics.horizontalAdvance(text)) / metrics.horizontalAdvance(QLatin1Char(' ')));
    // Makes sure that padding took place at all; the formula alone would also hold for 0 blanks.
    EXPECT_GT(blanks, 20);

    QSignalSpy changes(selector, &CFilePathSelector::pathChanged);
    // Triggering the action from code does not close the menu, hence the explicit close below.
    entries[2]->trigger();
    EXPECT_EQ(emitted(changes), QStringList({"/offered"}));
    menu->close();

    // The next popup is built anew: the same entries, the new current one checked.
    selector->showPopup();
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 5);
    // The order has not changed: the recent path still comes first, though the offered one is now
    // checked.
    EXPECT_FALSE(menu->actions()[0]->isChecked());
    EXPECT_TRUE(menu->actions()[2]->isChecked());
    EXPECT_EQ(menu->actions()[4]->text().trimmed(), QStringLiteral("Choose a file..."));
    menu->close();
}

// Answers the next file dialog with `path` (typed into its name field), or cancels it.
void answerFileDialog(const QString& path, QString* caption = nullptr, QWidget** parent = nullptr)
{
    // Must be set up before the call that opens the dialog, since that call returns only when the
    // dialog is closed. The pointers are copied into the callback, so what they point to has to
    // live until then.
    whenModalShown([path, caption, parent](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        ASSERT_NE(dialog, nullptr);
        if (caption)
            *caption = dialog->windowTitle();
        if (parent)
            *parent = dialog->parentWidget();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // The object name belongs to Qt's own file dialog; a native dialog has no such child.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(path);
        // QFileDialog makes accept() protected, while it is public in QDialog. As it is virtual,
        // the call through the base still runs the file dialog's own checks.
        static_cast<QDialog*>(dialog)->accept();
    });
}

// The contrast ratio of text in `text` (its alpha over the ground) on `ground`, 1 to 21.
double contrast(const QColor& text, const QColor& ground)
{
    // The relative luminance of the WCAG: each channel is first turned from sRGB into linear
    // light, then weighted by how bright the eye sees it.
    const auto luminance = [](double r, double g, double b) {
        const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    // Blends the text with the ground channel by channel before measuring. White at 45% on black,
    // for example, becomes 0.45 in each channel and gives a ratio of about 4.4.
    const double a = text.alphaF();
    const double fg = luminance(text.redF() * a + ground.redF() * (1 - a), text.greenF() * a + ground.greenF() * (1 - a),
                                text.blueF() * a + ground.blueF() * (1 - a));
    const double bg = luminance(ground.redF(), ground.greenF(), ground.blueF());
    // The lighter colour is always on top, so the result does not depend on which of the two is
    // the text. White on black gives 1.05 / 0.05 = 21.
    return (qMax(fg, bg) + 0.05) / (qMin(fg, bg) + 0.05);
}

// Gives each test a fresh temporary folder holding disks/vm1, deleted together with the fixture.
class SelectionDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test's body from running, so no test works in a folder
        // that was not made.
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("disks/vm1")));
    }
    QTemporaryDir m_dir;
};

TEST_F(SelectionDialog, EmptyListsOpenTheDialogAtOnceAndCancellingChangesNothing)
{
    QWidget window;
    auto* selector = new CFilePathSelector(&window);
    selector->setSelectionMode(CFilePathSelector::FolderSelection);
    QSignalSpy changes(selector, &CFilePathSelector::pathChanged);
    QString caption;
    QWidget* parent = nullptr;
    // An empty path makes the helper cancel the dialog.
    answerFileDialog(QString(), &caption, &parent);
    // With no recent or offered path there is nothing to list, so the dialog comes up instead of
    // the menu. The call returns after the cancel, and the caption and parent are filled in by
    // then.
    selector->showPopup();
    EXPECT_EQ(caption, QStringLiteral("Choose a folder..."));
    // No dialog parent was set: the window that holds the selector is used.
    EXPECT_EQ(parent, &window);
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_EQ(shown(*selector), QStringLiteral("- Choose a folder path -"));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

// A page of the dark theme passes its light text on to its children: the folder dialog stands
// over the page's window instead, and its labels and places read.
TEST_F(SelectionDialog, TheDialogOfADarkPageReads)
{
    QWidget window;
    auto* page = new QWidget(&window);
    // The font sheet colours every QWidget below the page in white at 45%, hard to read on a light
    // dialog.
    page->setStyleSheet(QString::fromUtf8(ID_STYLE_SHEET_ZF10_THEME_FONT) + ZF10_Theme::getStyleSheet());
    auto* selector = new CFilePathSelector(page);
    // The page itself is named as the parent, yet the dialog is expected over its window, which
    // lies outside the reach of the page's sheet.
    selector->setDialogParent(page);
    selector->setSelectionMode(CFilePathSelector::FolderSelection);
    QWidget* parent = nullptr;
    QMap<QString, double> contrasts;
    // Capturing by reference works because the dialog opens and closes within openSelectionDialog,
    // while the locals are still alive.
    whenModalShown([&](QWidget* widget) {
        parent = widget->parentWidget();
        const QColor ground = widget->palette().color(QPalette::Window);
        // Object names of the labels in Qt's own file dialog, as is "sidebar" for the list of
        // places below.
        for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
            auto* label = widget->findChild<QLabel*>(QLatin1String(name));
            ASSERT_NE(label, nullptr) << name;
            contrasts[QLatin1String(name)] = contrast(label->palette().color(label->foregroundRole()), ground);
        }
        auto* places = widget->findChild<QAbstractItemView*>(QStringLiteral("sidebar"));
        ASSERT_NE(places, nullptr);
        contrasts[QStringLiteral("sidebar")] =
            contrast(places->palette().color(QPalette::Text), places->palette().color(QPalette::Base));
        static_cast<QDialog*>(widget)->reject();
    });
    selector->openSelectionDialog();
    EXPECT_EQ(parent, &window);
    // Three labels and the sidebar. Without this check, a callback that never ran would leave the
    // map empty and the loop would pass.
    ASSERT_EQ(contrasts.size(), 4);
    // The WCAG asks for at least 4.5 for text of normal size; the key in the message names the
    // part that fails.
    for (auto it = contrasts.cbegin(); it != contrasts.cend(); ++it)
        EXPECT_GE(it.value(), 4.5) << qPrintable(it.key());
}

TEST_F(SelectionDialog, AChosenFolderBecomesRecentOrSelectsTheOfferedItem)
{
    CFilePathSelector selector;
    QWidget dialogParent;
    selector.setDialogParent(&dialogParent);
    selector.setSelectionMode(CFilePathSelector::FolderSelection);
    selector.setDialogDirectory(m_dir.path());
    const QString vm1 = m_dir.filePath(QStringLiteral("disks/vm1"));
    QSignalSpy changes(&selector, &CFilePathSelector::pathChanged);

    QWidget* parent = nullptr;
    answerFileDialog(vm1, nullptr, &parent);
    selector.openSelectionDialog();
    EXPECT_EQ(parent, &dialogParent);
    EXPECT_EQ(selector.path(), vm1);
    // The next dialog starts in the folder that contains the chosen one, not in the chosen one
    // itself.
    EXPECT_EQ(selector.dialogDirectory(), m_dir.filePath(QStringLiteral("disks")));
    EXPECT_EQ(ownedPaths(selector), QStringList({vm1}));

    selector.setPathList({m_dir.path()});
    // Moves the choice away from vm1 and adds a second recent item, so that picking the offered
    // folder is a real change.
    selector.setPath(QStringLiteral("/elsewhere"));
    answerFileDialog(m_dir.path());
    selector.openSelectionDialog();
    EXPECT_EQ(selector.path(), m_dir.path());
    // The recent vm1 and "/elsewhere", plus the one offered folder.
    EXPECT_EQ(ownedPaths(selector).size(), 3) << "an offered folder was added as a recent one";
    EXPECT_EQ(emitted(changes).last(), m_dir.path());
}

TEST_F(SelectionDialog, FileModeOpensAnOpenOrSaveDialogWithTheFilter)
{
    CFilePathSelector selector;
    selector.setDialogDirectory(m_dir.path());
    selector.setNameFilter(QStringLiteral("Images (*.hdd)"));
    const QString image = m_dir.filePath(QStringLiteral("disks/new.hdd"));

    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "open");
        selector.setSaveMode(save);
        // Reset in each round, so that in the save round only the callback can have set
        // AcceptSave. In the open round the value equals the expected one from the start, and the
        // filters show that the callback ran.
        QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
        QStringList filters;
        whenModalShown([&](QWidget* widget) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            ASSERT_NE(dialog, nullptr);
            mode = dialog->acceptMode();
            filters = dialog->nameFilters();
            // Cancelled in both rounds, so no path is chosen before the last part of the test.
            dialog->reject();
        });
        selector.openSelectionDialog();
        EXPECT_EQ(mode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        EXPECT_EQ(filters, QStringList({"Images (*.hdd)"}));
    }
    // Save mode is still on from the loop's last round, which suits a name whose file does not
    // exist yet.
    answerFileDialog(image);
    selector.openSelectionDialog();
    EXPECT_EQ(selector.path(), image);
}

TEST(UrlLabel, ALeftPressClicksAndOtherButtonsReachTheParent)
{
    // Counts the presses that reach the parent. Qt passes a mouse press on to the parent widget
    // when the child ignores it.
    struct Parent : QWidget {
        int presses = 0;
        void mousePressEvent(QMouseEvent*) override { ++presses; }
    } parent;
    auto* label = new CUrlLabel(&parent);
    QSignalSpy clicks(label, &CUrlLabel::clicked);
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);

    QTest::mousePress(label, Qt::RightButton);
    EXPECT_EQ(clicks.count(), 0);
    // The label left the right press unhandled, so it went on to the parent.
    EXPECT_EQ(parent.presses, 1);
    QTest::mousePress(label, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
    // Still 1: the left press was taken by the label and did not travel further.
    EXPECT_EQ(parent.presses, 1);
}

} // namespace
