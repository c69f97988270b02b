// The about box as the application opens it, its product name with the registered sign, and the
// error box for help that is not there.

#include "agent/app/kit/Branding.h"
#include "agent/app/kit/CAboutDialog.h"
#include "agent/app/kit/CHelpProvider.h"

#include "platform/zlvgui/CMessageBox.h"
#include "testsupport/ModalDialogs.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Opens the real dialogs and compares their texts with the expected ones. Labels are found by
// object name, so renaming one in a dialog breaks these tests. For a dialog that blocks its
// caller, a callback is registered with whenModalShown() first; it copies what it sees into local
// variables and presses a button, and the comparisons follow once the call has returned. The about
// box tests also change the application's name, version and default locale, which their fixture
// puts back.
QString labelText(const QWidget* dialog, const char* name)
{
    const auto* label = dialog->findChild<QLabel*>(QLatin1String(name));
    EXPECT_NE(label, nullptr) << name;
    return label ? label->text() : QString();
}

class AboutDialogTest : public ::testing::Test {
protected:
    // Name, version and default locale belong to the whole process, so they are saved here and
    // restored in TearDown(); otherwise later tests would run under a German locale.
    void SetUp() override
    {
        m_name = QCoreApplication::applicationName();
        m_version = QCoreApplication::applicationVersion();
        m_locale = QLocale();
        // A fixed locale makes the links predictable: @LOCALE@ becomes de_DE on any machine.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    void TearDown() override
    {
        QCoreApplication::setApplicationName(m_name);
        QCoreApplication::setApplicationVersion(m_version);
        QLocale::setDefault(m_locale);
    }

    QLocale m_locale;
    QString m_name;
    QString m_version;
};

TEST_F(AboutDialogTest, ShowsTheApplicationWithItsSignBuildNoticesAndLocalizedLinks)
{
    QCoreApplication::setApplicationName(QStringLiteral("Zolvane Relocor Agent"));
    QCoreApplication::setApplicationVersion(QStringLiteral("10.0.2-27712"));
    QPixmap icon(256, 256);
    icon.fill(Qt::darkBlue);

    QMap<QString, QString> seen;
    bool fixedSize = false;
    QImage shownIcon;
    // Has to be registered before the dialog opens, because showAboutDialog() does not return
    // until the button is clicked. The values are copied out since the dialog may be gone by the
    // time they are compared.
    whenModalShown([&](QWidget* dialog) {
        seen[QStringLiteral("title")] = dialog->windowTitle();
        for (const char* name : {"m_lblProductName", "m_lblBuildNumber", "m_lblCopyrightText", "m_lblTrademarks",
                                 "m_lblSupportRef", "m_lblSupportInfo"})
            seen[QLatin1String(name)] = labelText(dialog, name);
        // Equal minimum and maximum sizes leave the user no way to resize the window; the actual
        // size must match them too.
        fixedSize = dialog->minimumSize() == dialog->maximumSize() && dialog->size() == dialog->minimumSize();
        shownIcon = dialog->findChild<QLabel*>(QStringLiteral("m_appIcon"))->pixmap(Qt::ReturnByValue).toImage();
        // Ends the modal loop; without the click the call below would keep waiting.
        dialog->findChild<QPushButton*>()->click();
    });
    CAboutDialog::showAboutDialog(icon, QStringLiteral("http://support.invalid/@LOCALE@/relocor"), nullptr);

    // The window title carries the plain name, while the product label has the registered sign
    // after "Relocor".
    EXPECT_EQ(seen[QStringLiteral("title")], QStringLiteral("About Zolvane Relocor Agent"));
    EXPECT_EQ(seen[QStringLiteral("m_lblProductName")], QStringLiteral("Zolvane Relocor\u00AE Agent"));
    EXPECT_EQ(seen[QStringLiteral("m_lblBuildNumber")], QStringLiteral("Build 10.0.2-27712"));
    EXPECT_EQ(seen[QStringLiteral("m_lblSupportInfo")], QStringLiteral("Support Information:"));
    // The locale is replaced in both places, the link's target and its visible text.
    EXPECT_EQ(seen[QStringLiteral("m_lblSupportRef")],
              QStringLiteral("<a href=\"http://support.invalid/de_DE/relocor\"><span style=\"text-decoration: "
                             "underline; color:#000000;\">http://support.invalid/de_DE/relocor</span></a>"));
    EXPECT_EQ(seen[QStringLiteral("m_lblCopyrightText")],
              QStringLiteral("Copyright \u00A9 " ZLV_BRAND_COPYRIGHT_YEARS " " ZLV_BRAND_OWNER ". All rights reserved."));
    // Makes the same replacement on the branding address, so the expected link follows a change of
    // that constant.
    const QString trademarks = QString::fromUtf8(ZLV_BRAND_TRADEMARKS_URL).replace(QLatin1String("@LOCALE@"), QLatin1String("de_DE"));
    // Just the end of the text is compared; the wording before the link is free to change.
    EXPECT_TRUE(seen[QStringLiteral("m_lblTrademarks")].endsWith(
        QStringLiteral("<a href=\"%1\">%1</a>").arg(trademarks)))
        << seen[QStringLiteral("m_lblTrademarks")].toStdString();
    EXPECT_TRUE(fixedSize);
    // Equal images have equal sizes, so the 256 x 256 icon must be shown without scaling.
    EXPECT_EQ(shownIcon, icon.toImage());
}

// Uses the dialog directly, without showing it, so no callback is needed.
TEST_F(AboutDialogTest, TheRegisteredSignFollowsTheFirstExactOccurrence)
{
    // The rows cover the sign in the middle of a name, a repeated name where just the first gets
    // it, a name in lower case, which gets none, and a name without the brand.
    const struct {
        const char* name;
        const char* shown;
    } rows[] = {
        {"Zolvane Relocor Agent", "Zolvane Relocor\u00AE Agent"},
        {"Zolvane Relocor to Zolvane Relocor", "Zolvane Relocor\u00AE to Zolvane Relocor"},
        {"zolvane relocor agent", "zolvane relocor agent"},
        {"Other Agent", "Other Agent"},
    };
    for (const auto& row : rows) {
        CAboutDialog dialog;
        dialog.setProductName(QString::fromUtf8(row.name));
        EXPECT_EQ(labelText(&dialog, "m_lblProductName"), QString::fromUtf8(row.shown));
        // The title takes the name as given, without the sign, in these cases as well.
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("About %1").arg(QString::fromUtf8(row.name)));
    }
}

TEST(HelpNotFoundMessage, IsAnErrorBoxWithTheCallersTitle)
{
    QString title, message, description;
    // The ASSERT inside the lambda leaves the lambda alone, not the test. The strings start empty,
    // so the comparisons below fail if the callback did not get to fill them.
    whenModalShown([&](QWidget* widget) {
        auto* box = qobject_cast<CMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        message = labelText(box, "m_message");
        description = labelText(box, "m_description");
        // Buttons are numbered from 1, and this click lets showHelpNotFoundMessage() return.
        box->button(1)->click();
    });
    showHelpNotFoundMessage(QStringLiteral("Zolvane Relocor Agent"), nullptr);
    EXPECT_EQ(title, QStringLiteral("Zolvane Relocor Agent"));
    EXPECT_EQ(message, QStringLiteral("Unable to display help for this item."));
    EXPECT_EQ(description, QStringLiteral("The help file associated with this item was not found."));
}

} // namespace
