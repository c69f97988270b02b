// The themes' joined sheets, the colours the font sheet gives by dynamic property, and that every
// sheet of the table parses and every ZF10 picture it names is there.

#include "agent/app/kit/Themes.h"
#include "agent/app/kit/UiConstants.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Checks the style sheet texts at three levels: how the themes join them, which colours they give
// a real label, and whether Qt parses them and finds their pictures. The joined sheets are
// compared as plain strings, the colours are read from the palette of a label on a small themed
// page, and the last two tests walk through the table kSheets. A new sheet is covered by those two
// only once it has been added to that table.
QString sheet(const char* text)
{
    return QString::fromLatin1(text);
}

// Checks the start, the last three sheets and two sheets that must be absent. The order matters
// because a later rule wins over an earlier one of equal weight.
TEST(Themes, ZF10JoinsItsNineWidgetSheetsInOrder)
{
    const QString joined = ZF10_Theme::getStyleSheet();
    EXPECT_TRUE(joined.startsWith(sheet(ID_STYLE_SHEET_ZF10_THEME_CHECK_BOX)));
    EXPECT_TRUE(joined.endsWith(sheet(ID_STYLE_SHEET_ZF10_THEME_TEXT_EDIT)));
    const int capsLock = joined.indexOf(sheet(ID_STYLE_SHEET_ZF10_THEME_CAPS_LOCK_INDICATOR));
    const int radio = joined.indexOf(sheet(ID_STYLE_SHEET_ZF10_THEME_RADIO_BUTTON));
    const int textEdit = joined.indexOf(sheet(ID_STYLE_SHEET_ZF10_THEME_TEXT_EDIT));
    // The position of one sheet plus its length must be the position of the next, so the sheets
    // follow each other without a separator.
    EXPECT_EQ(capsLock + sheet(ID_STYLE_SHEET_ZF10_THEME_CAPS_LOCK_INDICATOR).size(), radio);
    EXPECT_EQ(radio + sheet(ID_STYLE_SHEET_ZF10_THEME_RADIO_BUTTON).size(), textEdit);
    for (const char* absent : {ID_STYLE_SHEET_ZF10_THEME_FONT, ID_STYLE_SHEET_ZF10_THEME_MENU_COMMON})
        EXPECT_FALSE(joined.contains(sheet(absent)));
}

TEST(Themes, ZB7TakesItsOwnSheetsThenFiveOfTheDarkTheme)
{
    const QString joined = ZB7_Theme::getStyleSheets();
    // The theme's own three sheets come first without anything between them, and the dark check
    // box sheet follows directly.
    EXPECT_TRUE(joined.startsWith(sheet(ZB7_Theme::ID_STYLE_SHEET_COMMON) + sheet(ZB7_Theme::ID_STYLE_SHEET_PUSH_BUTTON) +
                                  sheet(ZB7_Theme::ID_STYLE_SHEET_LINE_EDIT) +
                                  sheet(ID_STYLE_SHEET_ZF7_THEME_DARK_CHECK_BOX)));
    EXPECT_TRUE(joined.endsWith(sheet(ID_STYLE_SHEET_ZF7_THEME_DARK_TEXT_EDIT)));
    // ZB7 has its own push button sheet, so the dark button sheet must stay out here. The next
    // line shows that the full dark theme does contain it, so the check is not empty.
    EXPECT_FALSE(joined.contains(sheet(ID_STYLE_SHEET_ZF7_THEME_DARK_BUTTON)));
    EXPECT_TRUE(ZF7_ThemeDark::getThemeStyleSheet().contains(sheet(ID_STYLE_SHEET_ZF7_THEME_DARK_BUTTON)));
}

// A page as the main window's pages are themed, with one label on it.
struct ThemedPage {
    QWidget page;
    QLabel* label;
    // The font sheet comes before the joined sheet, which does not contain it. The label belongs
    // to the page and goes with it. ensurePolished() applies the sheet now, so that colour() is
    // right without waiting for events.
    ThemedPage()
    {
        page.setObjectName(QStringLiteral("page"));
        page.setStyleSheet(QStringLiteral("QWidget#page { background-color: transparent; }") +
                           sheet(ID_STYLE_SHEET_ZF10_THEME_FONT) + ZF10_Theme::getStyleSheet());
        label = new QLabel(QStringLiteral("text"), &page);
        page.show();
        label->ensurePolished();
    }
    // Qt puts the sheet's text colour into the label's palette when it polishes the label, so the
    // colour can be read without drawing anything.
    QColor colour() const { return label->palette().color(QPalette::WindowText); }
    // Rules that depend on a property are evaluated when a widget is polished, so a changed
    // property shows up only after unpolish() and polish().
    void repolish()
    {
        label->style()->unpolish(label);
        label->style()->polish(label);
        label->update();
    }
};

// Takes each property through plain, set without effect, set and repolished, then cleared and
// repolished. Code that sets one of these properties on a label must repolish it as well.
TEST(Themes, FontSheetColoursLabelsByPropertyOnceRepolished)
{
    struct Row {
        const char* property;
        QColor colour;
    };
    const Row rows[] = {
        {"warningColor", QColor(QStringLiteral("gold"))},
        {"captionColor", QColor(255, 255, 255, 204)},
        {"highlightColor", QColor(255, 255, 255)},
    };
    const QColor plain(255, 255, 255, 115);   // 45 %
    for (const Row& row : rows) {
        SCOPED_TRACE(row.property);
        // A new page for each row, so a property from the row before cannot affect the colour.
        ThemedPage themed;
        EXPECT_EQ(themed.colour(), plain);
        themed.label->setProperty(row.property, true);
        EXPECT_EQ(themed.colour(), plain) << "a property change alone does not restyle";
        themed.repolish();
        EXPECT_EQ(themed.colour(), row.colour);
        // Setting the property to false must bring back the plain colour; it does not have to be
        // removed.
        themed.label->setProperty(row.property, false);
        themed.repolish();
        EXPECT_EQ(themed.colour(), plain);
    }
}

TEST(Themes, DisabledTextIsDimmer)
{
    ThemedPage themed;
    themed.label->setEnabled(false);
    // Alpha 51 of 255 is 20 %, against 115 for enabled text. The colour is read from the palette's
    // Disabled group, so no repolishing is needed after setEnabled().
    EXPECT_EQ(themed.label->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(255, 255, 255, 51));
}

struct NamedSheet {
    const char* name;
    const char* text;
};

// Writes each constant's name and text from one word, so a failure can name the sheet. It is
// undefined after the table because the name is so general.
#define SHEET(name) {#name, name}
const NamedSheet kSheets[] = {
    SHEET(ID_STYLE_SHEET_ZF10_THEME_CHECK_BOX), SHEET(ID_STYLE_SHEET_ZF10_THEME_BUTTON),
    SHEET(ID_STYLE_SHEET_ZF10_THEME_COMBO_BOX), SHEET(ID_STYLE_SHEET_ZF10_THEME_LINE_EDIT),
    SHEET(ID_STYLE_SHEET_ZF10_THEME_TEXT_EDIT), SHEET(ID_STYLE_SHEET_ZF10_THEME_TREE_VIEW),
    SHEET(ID_STYLE_SHEET_ZF10_THEME_HEADER_VIEW), SHEET(ID_STYLE_SHEET_ZF10_THEME_CAPS_LOCK_INDICATOR),
    SHEET(ID_STYLE_SHEET_ZF10_THEME_RADIO_BUTTON), SHEET(ID_STYLE_SHEET_ZF10_THEME_FONT),
    SHEET(ID_STYLE_SHEET_ZF10_THEME_MENU), SHEET(ID_STYLE_SHEET_ZF10_THEME_MENU_COMMON),
    SHEET(ID_STYLE_SHEET_ZF10_THEME_MENU_NO_ICONS), SHEET(ID_STYLE_SHEET_ZF7_THEME_DARK_CHECK_BOX),
    SHEET(ID_STYLE_SHEET_ZF7_THEME_DARK_BUTTON), SHEET(ID_STYLE_SHEET_ZF7_THEME_DARK_COMBO_BOX),
    SHEET(ID_STYLE_SHEET_ZF7_THEME_DARK_LINE_EDIT), SHEET(ID_STYLE_SHEET_ZF7_THEME_DARK_TEXT_EDIT),
    SHEET(ID_STYLE_SHEET_ZF7_THEME_DARK_TREE_VIEW), SHEET(ID_STYLE_SHEET_ZF7_THEME_DARK_HEADER_VIEW),
    SHEET(ID_STYLE_SHEET_ZF7_THEME_DARK_CAPS_LOCK_INDICATOR), SHEET(ID_STYLE_SHEET_ZF7_THEME_DARK_MENU),
    SHEET(ID_STYLE_SHEET_ZF7_THEME_DARK_MENU_NO_ICONS), SHEET(ZB7_Theme::ID_STYLE_SHEET_COMMON),
    SHEET(ZB7_Theme::ID_STYLE_SHEET_PUSH_BUTTON), SHEET(ZB7_Theme::ID_STYLE_SHEET_LINE_EDIT),
    SHEET(ID_STYLE_SHEET_TAB_BAR), SHEET(ID_STYLE_SHEET_PROGRESS_BAR), SHEET(ID_STYLE_SHEET_HIDE_SIDEBAR_BUTTON),
    SHEET(ID_STYLE_SHEET_TEXTURED_CHECK_BOX), SHEET(ID_STYLE_SHEET_WIZARD_COMBOBOX),
    SHEET(ID_STYLE_SHEET_TEXTURED_CHECK_BOX_MARBO), SHEET(ID_STYLE_SHEET_TEXTURED_BUTTON_MARBO),
    SHEET(ID_STYLE_SHEET_AERO_PUSH_BUTTON), SHEET(ID_STYLE_SHEET_AERO_CHECK_BOX),
};
#undef SHEET

// Global because a Qt message handler is a plain function and cannot carry data of its own.
QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Debug output is left out; information, warnings and errors count against the sheet.
    if (type != QtDebugMsg)
        g_warnings << message;
}

TEST(Themes, EverySheetOfTheTableParses)
{
    for (const NamedSheet& entry : kSheets) {
        SCOPED_TRACE(entry.name);
        // Some sheets may hold places for numbers, which must be filled before Qt can parse them.
        // arg() itself warns when a text has no place left, so this line stands before the handler
        // is installed and the list is cleared.
        const QString text = sheet(entry.text).arg(1).arg(6).arg(3);
        g_warnings.clear();
        const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
        {
            // The inner block destroys the page before the old handler returns, so messages from
            // its destruction are collected too.
            QWidget page;
            page.setStyleSheet(text);
            // Gives the sheet's rules a child widget to work on. Polishing is what makes Qt parse
            // the sheet and report errors.
            new QCheckBox(&page);
            page.ensurePolished();
            for (QWidget* child : page.findChildren<QWidget*>())
                child->ensurePolished();
        }
        // Put back before the check, so that the handler does not outlive its sheet and swallow
        // messages from other tests.
        qInstallMessageHandler(previous);
        EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(Themes, EveryZF10PictureIsAResourceOfTheKit)
{
    // These four are listed by hand, so they are checked even if no sheet names them.
    QStringList pictures{QStringLiteral(":/pixmaps/ZF10_Theme/alert_32x32.png"),
                         QStringLiteral(":/pixmaps/ZF10_Theme/alert_64x64.png"),
                         QStringLiteral(":/pixmaps/ZF10_Theme/cross.png"),
                         QStringLiteral(":/pixmaps/ZF10_Theme/Header_divider.png")};
    // Captures the path between the parentheses, so "url(:/pixmaps/ZF10_Theme/x.png)" gives
    // ":/pixmaps/ZF10_Theme/x.png". Pictures from other folders do not match.
    const QRegularExpression url(QStringLiteral("url\\((:/pixmaps/ZF10_Theme/[^)]+)\\)"));
    for (const NamedSheet& entry : kSheets) {
        auto matches = url.globalMatch(sheet(entry.text));
        while (matches.hasNext())
            pictures << matches.next().captured(1);
    }
    // Several sheets may name the same picture, and the count below is of different pictures.
    pictures.removeDuplicates();
    // The total is 25, the four from the list and 21 more from the sheets. It guards against a
    // pattern that stops matching, which would leave the loop below with little to check. It has
    // to be adjusted when a sheet gains or loses a picture.
    EXPECT_EQ(pictures.size(), 4 + 6 + 4 + 3 + 2 + 6);
    for (const QString& picture : pictures)
        EXPECT_FALSE(QPixmap(picture).isNull()) << picture.toStdString();
}

} // namespace
