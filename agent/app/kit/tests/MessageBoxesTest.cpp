// The message box functions through the box's own modal loop: buttons, Escape and closing, the
// default button, the icon by kind and its size, the translated "OK".

#include "agent/app/kit/MessageBoxes.h"
#include "platform/zlvgui/CMessageBox.h"
#include "testsupport/ModalDialogs.h"
#include "testsupport/TestFiles.h"
#include "testsupport/Tool.h"

#include <QDir>
#include <QIconEngine>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <gtest/gtest.h>

#include <map>

namespace {

// Drives the message box functions through their real modal loop and checks what they show and
// return. runAndAct() registers a callback, makes the blocking call, and the callback records the
// open box in a Seen before it presses a button, sends Escape or closes the window. Other tests
// create a box without showing it, or let a MessageBoxResponder answer in its place. The icon
// tests swap the application's style and window icon, and the fixture puts back a plain Fusion
// style and an empty icon afterwards.
enum class Act { Button1, Button2, Button3, Escape, Close };

// What the box looked like while it was open.
struct Seen {
    QStringList buttons;   // texts of the visible buttons, button 1 first
    // Numbered from 1 like the box's buttons; 0 means that there is no default, and -1 that no box
    // was seen.
    int defaultButton = -1;
    QImage icon;
    bool applicationModal = false;
    // Starts at the value the tests do not expect, as applicationModal does, so a box that was not
    // seen cannot pass.
    bool minimizable = true;
};

// Returns what the call returned. The callback holds the seen pointer, so that object must live
// until the box has closed.
int runAndAct(const std::function<int()>& call, Act act, Seen* seen)
{
    whenModalShown([act, seen](QWidget* widget) {
        auto* box = qobject_cast<CMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        // Hidden buttons are skipped, so a box with one button gives a list of one text.
        for (int id = 1; id <= 3; ++id)
            if (box->button(id)->isVisible())
                seen->buttons << box->button(id)->text();
        // The state is read before the action, as clicking or closing ends the box.
        seen->defaultButton = box->defaultButton();
        seen->icon = box->findChild<QLabel*>(QStringLiteral("m_icon"))->pixmap(Qt::ReturnByValue).toImage();
        seen->applicationModal = box->windowModality() == Qt::ApplicationModal;
        seen->minimizable = box->windowFlags() & Qt::WindowMinimizeButtonHint;
        switch (act) {
        case Act::Button1:
        case Act::Button2:
        case Act::Button3:
            // Turns the action into a button number: Button3 gives 1 + 2 - 0 = 3. This relies on
            // the three button values standing next to each other in the enum.
            box->button(1 + int(act) - int(Act::Button1))->click();
            break;
        case Act::Escape:
            QTest::keyClick(box, Qt::Key_Escape);
            break;
        case Act::Close:
            box->close();
            break;
        }
    });
    return call();
}

class MessageBoxesTest : public ::testing::Test {
protected:
    // A fixed style makes the icons independent of the desktop the tests run on. QApplication
    // takes ownership of the style and deletes the one before it.
    void SetUp() override { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }
    void TearDown() override
    {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setWindowIcon(QIcon());
    }
};

const QString T = QStringLiteral("Title");
const QString M = QStringLiteral("Message");
const QString D = QStringLiteral("Description");

// One table holds each function together with an action and the expected result. Escape and
// closing give MBB_NONE, not the default button, even when a default is set.
TEST_F(MessageBoxesTest, EveryFormReportsThePressedButtonOrNone)
{
    struct Row {
        const char* name;
        std::function<int()> call;
        Act act;
        int result;
        QStringList buttons;
        int kind;
        int defaultButton;
    };
    const QStringList abc{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    const QStringList ok{QStringLiteral("OK")};
    const QStringList question{QStringLiteral("Continue"), QStringLiteral("Cancel")};
    // The default is given as MBB_SECOND and the box reports button 2, as the rows below expect.
    auto three = [] {
        return execMessageBox(MBK_QUESTION, nullptr, T, M, D, QStringLiteral("A"), QStringLiteral("B"),
                              QStringLiteral("C"), MBB_SECOND);
    };
    auto error = [] { return showErrorMessage(nullptr, T, M, D); };
    auto info = [] { return showInfoMessage(nullptr, T, M, D); };
    auto warning = [] { return showWarningMessage(nullptr, T, M, D); };
    // The question shows the warning icon, so its rows expect MBK_WARNING and not MBK_QUESTION.
    auto ask = [] {
        return askWarningQuestion(nullptr, T, M, D, QStringLiteral("Continue"), QStringLiteral("Cancel"));
    };
    const Row rows[] = {
        {"three buttons, the first", three, Act::Button1, MBB_FIRST, abc, MBK_QUESTION, 2},
        {"three buttons, the second", three, Act::Button2, MBB_SECOND, abc, MBK_QUESTION, 2},
        {"three buttons, the third", three, Act::Button3, MBB_THIRD, abc, MBK_QUESTION, 2},
        {"three buttons, Escape", three, Act::Escape, MBB_NONE, abc, MBK_QUESTION, 2},
        {"three buttons, closed", three, Act::Close, MBB_NONE, abc, MBK_QUESTION, 2},
        {"error, OK", error, Act::Button1, MBB_FIRST, ok, MBK_ERROR, 1},
        {"error, Escape", error, Act::Escape, MBB_NONE, ok, MBK_ERROR, 1},
        {"error, closed", error, Act::Close, MBB_NONE, ok, MBK_ERROR, 1},
        {"information, OK", info, Act::Button1, MBB_FIRST, ok, MBK_INFORMATION, 1},
        {"information, closed", info, Act::Close, MBB_NONE, ok, MBK_INFORMATION, 1},
        {"warning, OK", warning, Act::Button1, MBB_FIRST, ok, MBK_WARNING, 1},
        {"warning, Escape", warning, Act::Escape, MBB_NONE, ok, MBK_WARNING, 1},
        {"question, Continue", ask, Act::Button1, MBB_FIRST, question, MBK_WARNING, 1},
        {"question, Cancel", ask, Act::Button2, MBB_SECOND, question, MBK_WARNING, 1},
        {"question, closed", ask, Act::Close, MBB_NONE, question, MBK_WARNING, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Must be new for each row, since runAndAct() appends the button texts to the list.
        Seen seen;
        EXPECT_EQ(runAndAct(row.call, row.act, &seen), row.result);
        EXPECT_EQ(seen.buttons, row.buttons);
        EXPECT_EQ(seen.defaultButton, row.defaultButton);
        // Compares with the picture messageBoxIcon() gives for the same kind; the icon tests below
        // check that function itself.
        EXPECT_EQ(seen.icon, messageBoxIcon(row.kind).toImage());
        EXPECT_TRUE(seen.applicationModal);
        EXPECT_FALSE(seen.minimizable);
    }
}

// The index counts from 0 and the library from 1, so index 1 means button 2. Anything outside 0 to
// 2, here 3 and -1, leaves the box without a default button.
TEST_F(MessageBoxesTest, DefaultIndexNamesTheLibrarysButtonOrNone)
{
    struct Row {
        int index;
        QString button3;
        int defaultButton;   // the library's 1..3, 0 for none
    };
    const Row rows[] = {
        {0, QStringLiteral("C"), 1},
        {1, QStringLiteral("C"), 2},
        {2, QString(), 3},   // names button 3 even without its text
        {3, QStringLiteral("C"), 0},
        {-1, QStringLiteral("C"), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        // The caller owns the box that createMessageBox() returns. It is not shown yet, so its
        // state can be read without a modal loop.
        std::unique_ptr<CMessageBox> box(createMessageBox(MBK_INFORMATION, nullptr, T, M, D, QStringLiteral("A"),
                                                          QStringLiteral("B"), row.button3, row.index));
        EXPECT_FALSE(box->isVisible());
        EXPECT_EQ(box->defaultButton(), row.defaultButton);
        // With no default, row.defaultButton is 0 and matches none of the numbers 1 to 3, so the
        // three buttons must all report false.
        for (int id = 1; id <= 3; ++id)
            EXPECT_EQ(box->button(id)->isDefault(), id == row.defaultButton) << "button " << id;
    }
}

TEST_F(MessageBoxesTest, AResponderAnswersInsteadOfTheUser)
{
    bool shown = false;
    // Stays registered through the block below, where no box may appear, and is then used by the
    // showInfoMessage() call after it.
    whenModalShown([&](QWidget* widget) {
        shown = true;
        widget->close();
    });
    {
        // Two responders are alive at once, and the inner one must take the boxes. Both end with
        // the block, after which boxes are shown again.
        MessageBoxResponder outer;
        MessageBoxResponder responder;
        // Queues a single answer. The first box uses it up, and the next two fall back to their
        // default button: the first for the error box, none for the last one.
        responder.answer(MBB_SECOND);
        EXPECT_EQ(askWarningQuestion(nullptr, T, M, D, QStringLiteral("Yes"), QStringLiteral("No")), MBB_SECOND);
        EXPECT_EQ(showErrorMessage(nullptr, T, M, D), MBB_FIRST) << "no answer left: the default button";
        EXPECT_EQ(execMessageBox(MBK_QUESTION, nullptr, T, M, D, QStringLiteral("A"), QString(), QString(), MBB_NONE),
                  MBB_NONE);
        // An ASSERT, because the lines after it index into the list.
        ASSERT_EQ(responder.boxes().size(), 3);
        const MessageBoxResponder::Box& question = responder.boxes()[0];
        EXPECT_EQ(question.kind, int(MBK_WARNING));
        EXPECT_EQ(question.title, T);
        EXPECT_EQ(question.message, M);
        EXPECT_EQ(question.description, D);
        EXPECT_EQ(question.buttons, QStringList({"Yes", "No"}));
        EXPECT_EQ(responder.boxes()[1].kind, int(MBK_ERROR));
        EXPECT_TRUE(outer.boxes().isEmpty()) << "the newest responder answers";
    }
    EXPECT_FALSE(shown);
    // Without a responder the box shows again.
    EXPECT_EQ(showInfoMessage(nullptr, T, M, D), MBB_NONE);
    EXPECT_TRUE(shown);
}

TEST_F(MessageBoxesTest, TheBoxIsGoneWhenExecReturns)
{
    QWidget parent;
    Seen seen;
    // Looks for the box among the parent's children right after the call, without running the
    // event loop. A box that was merely hidden or waiting for deletion would still be found.
    runAndAct([&parent] { return showInfoMessage(&parent, T, M, D); }, Act::Button1, &seen);
    EXPECT_TRUE(parent.findChildren<CMessageBox*>().isEmpty());
}

// An icon whose pixmap comes out at one size whatever size is asked for.
class FixedSizeIconEngine : public QIconEngine {
public:
    explicit FixedSizeIconEngine(const QPixmap& pixmap) : m_pixmap(pixmap) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        painter->drawPixmap(rect, m_pixmap);
    }
    // Ignores the requested size, so the code under test gets a 128 x 96 picture even if it asks
    // for 64 x 64 and has to scale it itself.
    QPixmap pixmap(const QSize&, QIcon::Mode, QIcon::State) override { return m_pixmap; }
    // QIcon owns its engine and clones it when a shared icon is about to be changed, so the clone
    // has to be a separate object.
    QIconEngine* clone() const override { return new FixedSizeIconEngine(m_pixmap); }

private:
    QPixmap m_pixmap;
};

QPixmap filled(int width, int height, Qt::GlobalColor colour)
{
    QPixmap pixmap(width, height);
    pixmap.fill(colour);
    return pixmap;
}

// A style with the given message icons and none else.
class IconStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of the Fusion style passed to it, which still does the drawing.
    explicit IconStyle(std::map<StandardPixmap, QPixmap> icons)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_icons(std::move(icons))
    {
    }
    QIcon standardIcon(StandardPixmap which, const QStyleOption*, const QWidget*) const override
    {
        const auto it = m_icons.find(which);
        // A null icon for a picture that is not in the map lets the tests see the fallback to the
        // window icon. The new engine belongs to the returned QIcon.
        return it == m_icons.end() ? QIcon() : QIcon(new FixedSizeIconEngine(it->second));
    }

private:
    std::map<StandardPixmap, QPixmap> m_icons;
};

// Each source has its own colour, so the centre pixel tells which picture was used, and the size
// tells whether it was scaled. A picture within 64 x 64 keeps its size; one that is larger in
// either direction becomes exactly 64 x 64, as 32 x 100 does.
TEST_F(MessageBoxesTest, IconsFollowTheKindAndFitIn64Pixels)
{
    QApplication::setStyle(new IconStyle({
        {QStyle::SP_MessageBoxInformation, filled(48, 48, Qt::blue)},
        {QStyle::SP_MessageBoxCritical, filled(128, 96, Qt::red)},
        {QStyle::SP_MessageBoxWarning, filled(64, 64, Qt::yellow)},
        {QStyle::SP_MessageBoxQuestion, filled(32, 100, Qt::green)},
    }));
    // Magenta is in none of the style's pictures, so it marks the fallback for unknown kinds. At
    // 256 x 256 it also has to be scaled down.
    QApplication::setWindowIcon(QIcon(filled(256, 256, Qt::magenta)));

    struct Row {
        int kind;
        QSize size;
        Qt::GlobalColor colour;
    };
    const Row rows[] = {
        {MBK_INFORMATION, QSize(48, 48), Qt::blue},   // small enough: unscaled
        {MBK_ERROR, QSize(64, 64), Qt::red},          // 128 x 96: exactly 64 x 64, aspect ratio dropped
        {MBK_WARNING, QSize(64, 64), Qt::yellow},
        {MBK_QUESTION, QSize(64, 64), Qt::green},     // too high only: 64 x 64 as well
        {5, QSize(64, 64), Qt::magenta},              // no such kind: the window icon
        {-1, QSize(64, 64), Qt::magenta},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        const QImage icon = messageBoxIcon(row.kind).toImage();
        EXPECT_EQ(icon.size(), row.size);
        EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2), QColor(row.colour));
    }
}

TEST_F(MessageBoxesTest, AStyleWithoutTheIconGivesTheWindowIcon)
{
    // An empty map makes the style return a null icon even for a valid kind, and the window icon
    // must then stand in, scaled to 64 x 64.
    QApplication::setStyle(new IconStyle({}));
    QApplication::setWindowIcon(QIcon(filled(256, 256, Qt::magenta)));
    const QImage icon = messageBoxIcon(MBK_ERROR).toImage();
    EXPECT_EQ(icon.size(), QSize(64, 64));
    EXPECT_EQ(icon.pixelColor(32, 32), QColor(Qt::magenta));
}

// The catalogue has "OK" in two contexts with different translations, so the button's text shows
// which context was looked up.
TEST_F(MessageBoxesTest, OkComesFromTheCatalogueUnderTheContextQObject)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString ts = dir.filePath(QStringLiteral("kit_de.ts"));
    const QString qm = dir.filePath(QStringLiteral("kit_de.qm"));
    ASSERT_TRUE(writeFile(ts, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
                                  "<TS version=\"2.1\" language=\"de_DE\">\n"
                                  "<context><name>QObject</name>\n"
                                  "<message><source>OK</source><translation>Jawohl</translation></message>"
                                  "</context>\n<context><name>CMessageBox</name>\n"
                                  "<message><source>OK</source><translation>Falscher Kontext</translation></message>"
                                  "</context>\n</TS>\n"));
    // QTranslator loads the compiled .qm form, so lrelease must be installed where the tests run.
    ASSERT_TRUE(toolSucceeds(QStringLiteral("lrelease"), {QStringLiteral("-silent"), ts, QStringLiteral("-qm"), qm}));

    QTranslator translator;
    ASSERT_TRUE(translator.load(qm));
    QCoreApplication::installTranslator(&translator);
    Seen seen;
    runAndAct([] { return showErrorMessage(nullptr, T, M, D); }, Act::Button1, &seen);
    // Removed right after the call, so that later tests see the untranslated "OK".
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("Jawohl")});
}

} // namespace
