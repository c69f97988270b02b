// The GUI kit's windows: the message boxes by kind, the ZF10 theme on its widgets and the about box.

#include "agent/app/kit/CAboutDialog.h"
#include "agent/app/kit/MessageBoxes.h"
#include "agent/app/kit/Themes.h"
#include "agent/app/kit/UiConstants.h"
#include "gallery/Gallery.h"
#include "platform/zlvgui/CMessageBox.h"
#include "platform/zlvgui/CProgressIndicator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QTreeWidget>

namespace {

// Builds the kit's pictures: message boxes through one shared helper, a page with themed widgets,
// and the about box. The registrations at the end run before main and only store factories; the
// widgets are made later, when main calls a factory after the application object exists. Each
// factory hands over an unshown top-level widget, which main shows, grabs and deletes. Because the
// pictures are compared with references, texts, sizes, locale and focus are pinned wherever they
// could vary.
const char kTitle[] = "Zolvane Relocor Agent";

// Fixes the title and passes a null parent, so the box is a window of its own. The message is a
// QString because one caller fills in a placeholder first; the other texts are Latin-1 constants.
// Buttons left at their defaults give a single OK.
QWidget* box(int kind, const QString& message, const char* description, const char* button1 = "OK",
             const char* button2 = "", const char* button3 = "")
{
    return createMessageBox(kind, nullptr, QString::fromLatin1(kTitle), message, QString::fromLatin1(description),
                            QString::fromLatin1(button1), QString::fromLatin1(button2), QString::fromLatin1(button3),
                            MBB_FIRST);
}

// Sets the named dynamic property to true, for a style sheet selector to match; null leaves a
// plain label. The property is set before the label joins the page, so it is there when the style
// is first applied.
QLabel* colouredLabel(const char* text, const char* property)
{
    auto* label = new QLabel(QString::fromLatin1(text));
    if (property)
        label->setProperty(property, true);
    return label;
}

// The widgets the ZF10 theme styles, on the dark page background, in every state that has a
// picture of its own.
QWidget* themeWidgets()
{
    auto* page = new QWidget;
    // The id selector in the sheet below needs this name. It keeps the dark background on the page
    // itself instead of on each child widget.
    page->setObjectName(QStringLiteral("themeWidgets"));
    page->setAttribute(Qt::WA_StyledBackground);
    // All the rules go into one string, because a second setStyleSheet call would replace the
    // first.
    page->setStyleSheet(QStringLiteral("QWidget#themeWidgets { background-color: #2b2c30; }"
                                       "CProgressIndicator { qproperty-indicatorType: IT_MAC_WHITE; }") +
                        QString::fromLatin1(ID_STYLE_SHEET_ZF10_THEME_FONT) + ZF10_Theme::getStyleSheet());
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(14);

    grid->addWidget(colouredLabel("Plain text", nullptr), 0, 0);
    grid->addWidget(colouredLabel("Caption", "captionColor"), 0, 1);
    grid->addWidget(colouredLabel("Highlight", "highlightColor"), 0, 2);
    grid->addWidget(colouredLabel("Warning", "warningColor"), 0, 3);

    auto* unchecked = new QCheckBox(QStringLiteral("Unchecked"));
    auto* checked = new QCheckBox(QStringLiteral("Checked"));
    checked->setChecked(true);
    auto* checkedDisabled = new QCheckBox(QStringLiteral("Disabled"));
    checkedDisabled->setChecked(true);
    checkedDisabled->setEnabled(false);
    grid->addWidget(unchecked, 1, 0);
    grid->addWidget(checked, 1, 1);
    grid->addWidget(checkedDisabled, 1, 2);

    auto* radioOn = new QRadioButton(QStringLiteral("Selected"));
    // In the grid all three radio buttons get the page as parent and so exclude each other: only
    // one of them can show the selected state.
    radioOn->setChecked(true);
    auto* radioOff = new QRadioButton(QStringLiteral("Other"));
    auto* radioDisabled = new QRadioButton(QStringLiteral("Disabled"));
    radioDisabled->setEnabled(false);
    grid->addWidget(radioOn, 2, 0);
    grid->addWidget(radioOff, 2, 1);
    grid->addWidget(radioDisabled, 2, 2);

    auto* next = new QPushButton(QString::fromLatin1(ID_TEXT_CMD_BTN_NEXT));
    auto* back = new QPushButton(QString::fromLatin1(ID_TEXT_CMD_BTN_BACK));
    back->setEnabled(false);
    grid->addWidget(next, 3, 0);
    grid->addWidget(back, 3, 1);

    auto* combo = new QComboBox;
    combo->addItem(QStringLiteral("External storage"));
    auto* edit = new QLineEdit(QStringLiteral("/media/backup"));
    auto* editDisabled = new QLineEdit(QStringLiteral("Disabled"));
    editDisabled->setEnabled(false);
    grid->addWidget(combo, 4, 0);
    grid->addWidget(edit, 4, 1);
    grid->addWidget(editDisabled, 4, 2);

    auto* text = new QTextEdit(QStringLiteral("Multi-line text"));
    // Fixed heights here and on the tree keep their much taller default sizes out of the page's
    // size hint.
    text->setFixedHeight(60);
    auto* tree = new QTreeWidget;
    tree->setHeaderLabels({QStringLiteral("Volume"), QStringLiteral("Size")});
    tree->setFixedHeight(90);
    tree->setRootIsDecorated(false);
    for (const char* row : {"sda1", "sda2", "sdb1"})
        tree->addTopLevelItem(new QTreeWidgetItem({QString::fromLatin1(row), QStringLiteral("20 GB")}));
    // Selects "sda2". The rows have to be added first, as topLevelItem returns null for an index
    // that isn't there.
    tree->topLevelItem(1)->setSelected(true);
    // The text and the tree span two columns each, filling the four columns that the labels in row
    // 0 set up.
    grid->addWidget(text, 5, 0, 1, 2);
    grid->addWidget(tree, 5, 2, 1, 2);

    // The page's style sheet asks for IT_MAC_WHITE in place of this type, to suit the dark
    // background. Nothing here starts the indicator: while it turned, the grabs would never be
    // alike.
    auto* indicator = new CProgressIndicator(nullptr, CProgressIndicator::IT_MAC);
    indicator->setIndicatorSize(21);
    indicator->setFixedSize(23, 21);
    auto* alert = new QLabel;
    // A wrong resource path would raise no error, only leave the label empty in the picture.
    alert->setPixmap(QPixmap(QStringLiteral(":/pixmaps/ZF10_Theme/alert_32x32.png")));
    auto* cross = new QLabel;
    cross->setPixmap(QPixmap(QStringLiteral(":/pixmaps/ZF10_Theme/cross.png")));
    grid->addWidget(indicator, 6, 0);
    grid->addWidget(alert, 6, 1);
    grid->addWidget(cross, 6, 2);

    // Nothing takes the focus: a focus frame or a text cursor would differ between runs.
    for (QWidget* child : page->findChildren<QWidget*>())
        child->setFocusPolicy(Qt::NoFocus);
    // Comes last, when the layout holds all the widgets and the hint covers them.
    page->setFixedSize(page->sizeHint());
    return page;
}

// The about box as the application opens it, with fixed texts where the build's would vary.
QWidget* aboutBox()
{
    // The legal link carries the locale; the picture must not depend on the machine's.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The locale set above is the default for the whole process and stays in force for windows
    // built after this one.
    auto* dialog = new CAboutDialog;
    dialog->setAppIcon(QPixmap(QStringLiteral(":/Pixmaps/logo_ZR_256.png")));
    dialog->setProductName(QString::fromLatin1(kTitle));
    dialog->setBuildNumber(QStringLiteral("10.0.2-27712"));
    dialog->setSupportLink(QStringLiteral("http://www.zolvane.invalid/en_US/support/relocor/"));
    // Has to follow the setters, since the icon and the texts can change the size hint.
    dialog->setFixedSize(dialog->sizeHint());
    return dialog;
}

} // namespace

// The report number is a fixed sample, so the text is the same in each run. The macro names its
// object after the source line, so two registrations can't share one.
ZLV_GALLERY_WINDOW("msgbox-kind0", [] {
    return box(MBK_INFORMATION, QString::fromLatin1(ID_TEXT_POST_REPORT_SUCCESS_SHORT).arg(QStringLiteral("A1B2C3")),
               ID_TEXT_POST_REPORT_SUCCESS_LONG);
});
ZLV_GALLERY_WINDOW("msgbox-kind1", [] {
    return box(MBK_ERROR, QString::fromLatin1(ID_TEXT_UNKNOWN_ERROR_SHORT), ID_TEXT_UNKNOWN_ERROR_LONG);
});
ZLV_GALLERY_WINDOW("msgbox-kind2", [] {
    return box(MBK_WARNING, QString::fromLatin1(ID_TEXT_PLUG_POWER_CABLE_HOST_SHORT),
               ID_TEXT_PLUG_POWER_CABLE_HOST_LONG);
});
// Two button texts replace the default OK; the third stays empty.
ZLV_GALLERY_WINDOW("msgbox-kind3", [] {
    return box(MBK_QUESTION, QString::fromLatin1(IDS_MIGRATION_CANCEL_WIN_LIN_QUESTION_SHORT),
               IDS_MIGRATION_CANCEL_WIN_LIN_QUESTION_LONG, ID_TEXT_BTN_YES, ID_TEXT_BTN_NO);
});
// A kind outside 0..3 shows the application's window icon.
ZLV_GALLERY_WINDOW("msgbox-kind5", [] { return box(5, QStringLiteral("Zolvane Relocor Agent is already open."), ""); });
// The one box that fills all three button places.
ZLV_GALLERY_WINDOW("msgbox-three-buttons", [] {
    return box(MBK_ERROR, QString::fromLatin1(ID_TEXT_MIGRATION_NET_CONNECT_ERROR_SHORT),
               ID_TEXT_MIGRATION_NET_CONNECT_ERROR_LONG, ID_TEXT_BTN_RETRY, ID_TEXT_BTN_CANCEL, ID_TEXT_BTN_REPORT);
});
// The order of registrations has no effect on the run, as main sorts the windows by name.
ZLV_GALLERY_WINDOW("theme-widgets", themeWidgets);
ZLV_GALLERY_WINDOW("about", aboutBox);
