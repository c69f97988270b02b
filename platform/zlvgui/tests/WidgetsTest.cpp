// The library's widgets: the indicator's type set by name from a style sheet, its animation, and
// the message manager's boxes by kind.

#include "platform/zlvgui/CMessageBox.h"
#include "platform/zlvgui/CMessageManager.h"
#include "platform/zlvgui/CProgressIndicator.h"
#include "platform/zlvgui/ZlvGui.h"
#include "platform/zlvgui/ZlvGuiResult.h"
#include "testsupport/ModalDialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <gtest/gtest.h>

namespace {

// Creates the widgets in C++ and checks their state through getters, child labels and buttons. The
// indicator needs neither a visible window nor an event loop here. The message box is modal, so
// its inspection and its closing click are set up before the call that shows it. What the box
// displayed is copied out during that call and compared afterwards.
TEST(ProgressIndicator, AStyleSheetSetsTheTypeByName)
{
    QWidget page;
    page.setStyleSheet(QStringLiteral("CProgressIndicator { qproperty-indicatorType: IT_MAC_WHITE; }"));
    // The page owns the indicator and passes its style sheet down to it.
    auto* indicator = new CProgressIndicator(&page);
    EXPECT_EQ(indicator->indicatorType(), CProgressIndicator::IT_MAC);
    // Style sheet properties are applied when a widget is polished, normally on first show. Until
    // then the constructor's type holds.
    indicator->ensurePolished();
    EXPECT_EQ(indicator->indicatorType(), CProgressIndicator::IT_MAC_WHITE);
}

TEST(ProgressIndicator, SpinsOnlyWhileAnimationIsOn)
{
    CProgressIndicator indicator(nullptr, CProgressIndicator::IT_MAC_WHITE);
    indicator.setIndicatorSize(21);
    EXPECT_EQ(indicator.sizeHint(), QSize(21, 21));
    EXPECT_FALSE(indicator.isAnimating());
    indicator.toggleAnimation(true);
    EXPECT_TRUE(indicator.isAnimating());
    indicator.toggleAnimation(false);
    EXPECT_FALSE(indicator.isAnimating());
}

TEST(MessageManager, ShowsAnErrorBoxForFailureKinds)
{
    struct Row {
        quint32 kind;
        const char* box;
        QStyle::StandardPixmap icon;
    };
    const Row rows[] = {
        {MESSAGE_KIND_COMPONENTS_MISSING, "CMessageManagerError", QStyle::SP_MessageBoxCritical},
        {MESSAGE_KIND_INFORMATION, "CMessageManagerInfo", QStyle::SP_MessageBoxInformation},
    };
    // The box takes its window title from this name, as checked below.
    ZlvGui::setAppGuiName(QStringLiteral("Zolvane Relocor Agent"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.box);
        QWidget window;
        MessageParams params(row.kind, nullptr);
        params.setParent(&window);
        params.setShortMsg(QStringLiteral("Some of the components required for migration are missing."));
        params.setLongMsg(QStringLiteral("Please reinstall it."));
        QStringList seen;
        QImage icon;
        // Registered first, because showMessageBox() returns only after the box is closed.
        whenModalShown([&](QWidget* modal) {
            auto* box = qobject_cast<CMessageBox*>(modal);
            // Leaves only the lambda, not the test; the strings then stay empty and the comparison
            // below fails as well.
            ASSERT_NE(box, nullptr);
            // Text and picture are copied, since the box no longer exists when they are compared.
            seen << box->objectName() << box->windowTitle() << box->findChild<QLabel*>("m_message")->text()
                 << box->findChild<QLabel*>("m_description")->text() << box->button(1)->text();
            EXPECT_EQ(box->parentWidget(), &window);
            icon = box->findChild<QLabel*>("m_icon")->pixmap(Qt::ReturnByValue).toImage();
            box->button(1)->click();
        });
        EXPECT_EQ(CMessageManager::instance()->showMessageBox(params), MBR_BUTTON1);
        EXPECT_EQ(seen, (QStringList{QString::fromLatin1(row.box), QStringLiteral("Zolvane Relocor Agent"),
                                     params.shortMsg(), params.longMsg(), QStringLiteral("OK")}));
        // Compares pixels with the style's own icon at 64 x 64, so the kind must select the right
        // standard picture.
        EXPECT_EQ(icon, QApplication::style()->standardIcon(row.icon).pixmap(64, 64).toImage());
        // The window was the box's parent, so a box left undeleted would still be found here.
        EXPECT_TRUE(window.findChildren<CMessageBox*>().isEmpty());
    }
}

} // namespace
