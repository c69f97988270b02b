// The passcode entry fed key by key: what it holds, which box is active, and which signals it gave.

#include "agent/app/CDigitEdit.h"
#include "agent/app/CPasscodeEdit.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Qt's key codes for these two do not fit 16 bits; the mask keeps the low half, so Key_Backspace,
// 0x01000003, becomes 3 and cannot be taken for a digit's character code.
constexpr quint16 kBackspace = Qt::Key_Backspace & 0xFFFF;
constexpr quint16 kDelete = Qt::Key_Delete & 0xFFFF;

struct KeyCase {
    const char* name;
    QString typed;              // one key per character; '<' is Backspace, '~' is Delete
    QString passcode;           // what the boxes hold afterwards
    int changed;                // passcodeChanged() count
    // The texts entered() is to carry, in order; empty when six digits are never reached.
    std::vector<QString> entered;
};

// Calls handleKey directly, so no window, focus or event loop is needed.
void type(CPasscodeEdit& edit, const QString& keys)
{
    for (QChar c : keys) {
        if (c == '<')
            edit.handleKey(kBackspace);
        else if (c == '~')
            edit.handleKey(kDelete);
        else
            edit.handleKey(c.unicode());
    }
}

// Exactly one box is active, the one the next digit goes to; none after six digits.
void expectActiveBox(const CPasscodeEdit& edit)
{
    for (int i = 0; i < CPasscodeEdit::kDigits; ++i)
        EXPECT_EQ(edit.box(i)->isActive(), i == edit.currentIndex()) << "box " << i;
}

class PasscodeKeys : public testing::TestWithParam<KeyCase> {};

// Each row starts with a new, empty entry. In "123456<9" the six digits give six changes,
// Backspace gives none and the 9 gives the seventh, while entered() comes once at each filling.
TEST_P(PasscodeKeys, HoldsTheDigitsAndSignalsEachAddition)
{
    const KeyCase& c = GetParam();
    CPasscodeEdit edit;
    QSignalSpy changed(&edit, &CPasscodeEdit::passcodeChanged);
    QSignalSpy entered(&edit, &CPasscodeEdit::entered);

    type(edit, c.typed);

    EXPECT_EQ(edit.passcode(), c.passcode);
    // The index equals the number of digits held, so with six digits it is 6, one past the last
    // box, and expectActiveBox then wants every box inactive.
    EXPECT_EQ(edit.currentIndex(), c.passcode.size());
    EXPECT_EQ(changed.count(), c.changed);
    // Has to stop the test on a mismatch, because the loop below indexes the spy by the expected
    // count.
    ASSERT_EQ(size_t(entered.count()), c.entered.size());
    for (size_t i = 0; i < c.entered.size(); ++i)
        EXPECT_EQ(entered.at(int(i)).at(0).toString(), c.entered[i]);
    expectActiveBox(edit);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PasscodeKeys,
    testing::Values(KeyCase{"SixDigits", "123456", "123456", 6, {"123456"}},
                    KeyCase{"SeventhDigitIgnored", "1234567", "123456", 6, {"123456"}},
                    KeyCase{"BackspaceAtFirstBox", "<<1", "1", 1, {}},
                    KeyCase{"LettersAndDeleteIgnored", "1a~Z2", "12", 2, {}},
                    KeyCase{"BackspaceMidway", "123<4", "124", 4, {}},
                    KeyCase{"BackspaceAfterSixThenDigit", "123456<9", "123459", 7, {"123456", "123459"}},
                    KeyCase{"BackspaceToEmpty", "12<<<", "", 2, {}}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

TEST(PasscodeEdit, EnteredFollowsTheSixthChange)
{
    CPasscodeEdit edit;
    QStringList order;
    QObject::connect(&edit, &CPasscodeEdit::passcodeChanged, [&] { order << "changed"; });
    QObject::connect(&edit, &CPasscodeEdit::entered, [&](const QString&) { order << "entered"; });
    type(edit, "000000");
    // Six changes and one entered() make seven entries; mid(4) leaves the fifth and sixth change
    // and the signal that must close the list.
    EXPECT_EQ(order.mid(4), (QStringList{"changed", "changed", "entered"}));
}

TEST(PasscodeEdit, ResetEmptiesWithoutSignals)
{
    CPasscodeEdit edit;
    type(edit, "123456");
    // The spies are made after the typing, so they count only what reset() gives.
    QSignalSpy changed(&edit, &CPasscodeEdit::passcodeChanged);
    QSignalSpy entered(&edit, &CPasscodeEdit::entered);
    edit.reset();
    EXPECT_EQ(edit.passcode(), QString());
    EXPECT_EQ(edit.currentIndex(), 0);
    expectActiveBox(edit);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(entered.count(), 0);
}

TEST(PasscodeEdit, LockedInputChangesNothing)
{
    CPasscodeEdit edit;
    type(edit, "12");
    // Locked through the property's name and unlocked below through the setter, so both ways must
    // reach the same lock.
    edit.setProperty("inputLocked", true);
    QSignalSpy changed(&edit, &CPasscodeEdit::passcodeChanged);
    type(edit, "3456<<");
    EXPECT_EQ(edit.passcode(), QStringLiteral("12"));
    EXPECT_EQ(changed.count(), 0);
    edit.setInputLocked(false);
    // One Backspace takes "12" to "1", which also shows that the keys typed under the lock were
    // dropped and not kept for later.
    type(edit, "<");
    EXPECT_EQ(edit.passcode(), QStringLiteral("1"));
}

TEST(PasscodeEdit, BoxesKeepTheirSize)
{
    CPasscodeEdit edit;
    EXPECT_EQ(edit.box(0)->size(), QSize(36, 52));
    EXPECT_EQ(edit.size(), edit.sizeHint());
    // Six boxes of 36 and five gaps of 8 make 256, with no margin at either side.
    EXPECT_EQ(edit.size().width(), 6 * 36 + 5 * 8);
}

} // namespace
