// The status box: its form, which buttons show, what a press emits, and how it grows with its
// texts.

#include "RelocorGUI/CStatusCheckMessageBox.h"

#include "platform/zlvgui/CProgressIndicator.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Finds the button box by its object name, so the name is part of what these tests rely on. The
// result is null when the box has no such standard button.
QPushButton* button(CStatusCheckMessageBox& box, QDialogButtonBox::StandardButton which)
{
    return box.findChild<QDialogButtonBox*>("m_wgtButtons")->button(which);
}

TEST(StatusCheckMessageBox, Form)
{
    CStatusCheckMessageBox box;
    EXPECT_EQ("StatusCheckMessageBox", box.objectName());
    EXPECT_EQ(Qt::WindowModal, box.windowModality());
    EXPECT_EQ("*{color:palette(text)}", box.styleSheet());
    EXPECT_TRUE(box.windowTitle().isEmpty());
    EXPECT_TRUE(box.messageText().isEmpty());
    EXPECT_TRUE(box.descriptionText().isEmpty());

    auto* icon = box.findChild<QLabel*>("m_lblIcon");
    ASSERT_NE(nullptr, icon);
    // Equal minimum and maximum pin the icon to 64 by 64 pixels whatever the layout does.
    EXPECT_EQ(QSize(64, 64), icon->minimumSize());
    EXPECT_EQ(QSize(64, 64), icon->maximumSize());
    // With ReturnByValue the label hands back a null pixmap, not a null pointer, when it has no
    // picture.
    EXPECT_FALSE(icon->pixmap(Qt::ReturnByValue).isNull()) << "the product logo is missing";

    auto* message = box.findChild<QLabel*>("m_lblShortMsg");
    ASSERT_NE(nullptr, message);
    EXPECT_TRUE(message->wordWrap());
    // 75 is QFont::Bold on the Qt 5 weight scale.
    EXPECT_EQ(75, message->font().weight());
    ASSERT_NE(nullptr, box.findChild<QLabel*>("m_lblLongMsg"));

    auto* progress = box.findChild<CProgressIndicator*>("m_wgtProgress");
    ASSERT_NE(nullptr, progress);
    EXPECT_EQ(CProgressIndicator::IT_MAC_WHITE, progress->indicatorType());
    // The animation already runs after construction, with no call to start it.
    EXPECT_TRUE(box.isAnimating());
    box.setAnimation(false);
    // Read from the indicator itself, to show that the box passed the call on.
    EXPECT_FALSE(progress->isAnimating());
    box.setStatusText("Waiting...");
    EXPECT_EQ("Waiting...", progress->text());
}

// The texts stand in the order of setButtons: Yes, No, Cancel. An empty string asks for a hidden
// button.
struct ButtonsCase {
    const char* name;
    const char* texts[3];
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ButtonsCase.
void PrintTo(const ButtonsCase& c, std::ostream* os)
{
    *os << c.name;
}

class StatusCheckMessageBoxButtons : public testing::TestWithParam<ButtonsCase> {};

// A text shows its button with the plain style; an empty one hides it. Each shown button emits
// its own signal once, and the box stays.
TEST_P(StatusCheckMessageBoxButtons, ShowAndReport)
{
    const ButtonsCase& c = GetParam();
    CStatusCheckMessageBox box;
    box.setButtons(c.texts[0], c.texts[1], c.texts[2]);
    // A child of a window that is not shown reports isVisible() as false, so the checks below need
    // the box on screen.
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

    // The index ties the arrays together: which[i] shows texts[i] and reports through spies[i].
    const QDialogButtonBox::StandardButton which[] = {QDialogButtonBox::Yes, QDialogButtonBox::No,
                                                      QDialogButtonBox::Cancel};
    // QSignalSpy cannot be copied; the array compiles because C++17 builds each element in place.
    QSignalSpy spies[] = {QSignalSpy(&box, &CStatusCheckMessageBox::button1Clicked),
                          QSignalSpy(&box, &CStatusCheckMessageBox::button2Clicked),
                          QSignalSpy(&box, &CStatusCheckMessageBox::button3Clicked)};
    for (int i = 0; i < 3; ++i) {
        QPushButton* b = button(box, which[i]);
        const bool shown = *c.texts[i] != '\0';
        EXPECT_EQ(shown, b->isVisible()) << "button " << i + 1;
        if (!shown)
            continue;
        EXPECT_EQ(c.texts[i], b->text());
        EXPECT_EQ("QPushButton { border-image: url(none); }QPushButton:pressed { border-image: url(none); }"
                  "QPushButton:!enabled { border-image: url(none); }",
                  b->styleSheet());
        QTest::mouseClick(b, Qt::LeftButton);
        // All three counters are checked, so crossed signals are caught: after the second button
        // they must read 0, 1, 0.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(k == i ? 1 : 0, spies[k].count()) << "after pressing button " << i + 1 << ", signal " << k + 1;
        EXPECT_TRUE(box.isVisible());
        // Without this, the "All" case would still see the first button's signal when it presses
        // the second.
        for (QSignalSpy& spy : spies)
            spy.clear();
    }
}

const ButtonsCase kButtonsCases[] = {
    {"None", {"", "", ""}},
    {"FirstOnly", {"Continue anyway", "", ""}},
    {"SecondOnly", {"", "Skip", ""}},
    {"All", {"One", "Two", "Three"}},
};

// The name becomes the test's suffix, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, StatusCheckMessageBoxButtons, testing::ValuesIn(kButtonsCases),
                         [](const testing::TestParamInfo<ButtonsCase>& info) { return std::string(info.param.name); });

// The labels keep 400 pixels and wrap; a longer text makes a taller box of the same width, and
// the box cannot be resized.
TEST(StatusCheckMessageBox, GrowsWithItsTexts)
{
    CStatusCheckMessageBox box;
    box.setTexts("Short.", "Also short.");
    // The size is read before the box is shown, so setTexts has to lay it out at once.
    const QSize small = box.size();
    // Equal limits are what make the box fixed in size.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());

    const QString sentence = "Please plug the power cable into your computer to avoid power failure. ";
    box.setTexts(sentence.repeated(4), sentence.repeated(6));
    EXPECT_EQ(sentence.repeated(4), box.messageText());
    EXPECT_EQ(sentence.repeated(6), box.descriptionText());
    for (const char* name : {"m_lblShortMsg", "m_lblLongMsg"}) {
        auto* label = box.findChild<QLabel*>(name);
        EXPECT_EQ(400, label->minimumWidth()) << name;
        // The minimum height is exactly what the wrapped text needs at 400 pixels, so no line is
        // cut off.
        EXPECT_EQ(label->heightForWidth(400), label->minimumHeight()) << name;
        // Four copies of the 71-character sentence make 284 characters, enough for more than three
        // lines.
        EXPECT_GT(label->minimumHeight(), 3 * label->fontMetrics().height()) << name << " does not wrap";
    }
    EXPECT_EQ(small.width(), box.width());
    EXPECT_GT(box.height(), small.height());
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    box.setStatusText("Checking the battery charge...");
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // Qt clamps the request to the limits, so the size must come out unchanged.
    box.resize(box.width() + 200, box.height() + 200);
    EXPECT_EQ(box.minimumSize(), box.size());
    auto* progress = box.findChild<CProgressIndicator*>("m_wgtProgress");
    // The status text was set after the texts, so the fixed height must leave room for it too.
    EXPECT_GE(progress->height(), progress->sizeHint().height()) << "the status line is squeezed";
}

} // namespace
