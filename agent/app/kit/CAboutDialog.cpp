#include "agent/app/kit/CAboutDialog.h"

#include "agent/app/kit/Branding.h"
#include "agent/app/kit/CUrlLabel.h"

#include "common/Locale.h"
#include "platform/zlvgui/FontUtils.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

const QSize kFormSize(636, 395);
const int kIconSize = 256;
const int kBottomHeight = 52;
const QChar kRegisteredSign(0x00AE);

// Product words that carry the registered sign.
const char* const kTrademarkedWords[] = {"Zolvane Relocor"};

// Looks the text up in the context "AboutDialog" and returns it unchanged when no translation is
// installed. The setters further down use QObject::tr, so their texts are looked up separately, in
// the context "QObject".
QString formText(const char* text)
{
    return QCoreApplication::translate("AboutDialog", text);
}

// The sign after the first case-sensitive occurrence of each trademarked word.
QString withRegisteredSigns(QString name)
{
    // For "Zolvane Relocor 5" the word is found at 0 and is 15 characters long, so the sign goes
    // in at 15: "Zolvane Relocor® 5". A name without the word stays as it is.
    for (const char* word : kTrademarkedWords) {
        const QString entry = QString::fromUtf8(word);
        const int at = name.indexOf(entry);
        if (at >= 0)
            name.insert(at + entry.size(), kRegisteredSign);
    }
    return name;
}

QLabel* textLabel(QWidget* parent, const char* name, bool wordWrap)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(wordWrap);
    return label;
}

} // namespace

// Holds plain pointers and frees nothing: the widgets and layouts belong to the dialog through
// Qt's parent chain and are deleted with it.
struct CAboutDialog::Form {
    QVBoxLayout* verticalLayout = nullptr;
    QFrame* m_content = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;
    QLabel* m_appIcon = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QFrame* m_titleFrame = nullptr;
    QVBoxLayout* verticalLayout_7 = nullptr;
    QLabel* m_logo = nullptr;
    QLabel* m_lblProductName = nullptr;
    QWidget* m_textWidget = nullptr;
    QVBoxLayout* verticalLayout_6 = nullptr;
    QLabel* m_lblBuildNumber = nullptr;
    QLabel* m_lblCopyrightText = nullptr;
    QLabel* m_lblTrademarks = nullptr;
    QVBoxLayout* supportLayout = nullptr;
    QLabel* m_lblSupportInfo = nullptr;
    CUrlLabel* m_lblSupportRef = nullptr;
    QWidget* m_widgetBottom = nullptr;
    QHBoxLayout* bottomLayout = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

// Works from the outside in: the dialog's column takes the content frame and the bottom strip, and
// the content frame takes the icon column and the text column. Call it once per dialog, before any
// other use of the pointers, which are null until then.
void CAboutDialog::Form::setupUi(QDialog* dialog)
{
    if (dialog->objectName().isEmpty())
        dialog->setObjectName(QStringLiteral("AboutDialog"));
    // Only a starting size; showAboutDialog() replaces it with the size the texts need.
    dialog->resize(kFormSize);

    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    m_content = new QFrame(dialog);
    m_content->setObjectName(QStringLiteral("m_content"));
    m_content->setFrameShape(QFrame::NoFrame);
    m_content->setFrameShadow(QFrame::Plain);
    horizontalLayout = new QHBoxLayout(m_content);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(25);
    // The bottom margin is read back and passed on, so the style's own value stays in force there.
    horizontalLayout->setContentsMargins(35, 0, 20, horizontalLayout->contentsMargins().bottom());

    verticalLayout_3 = new QVBoxLayout();
    verticalLayout_3->setObjectName(QStringLiteral("verticalLayout_3"));
    // Margins are read, changed on some sides and written back, here and twice below, so that the
    // untouched sides keep their values.
    QMargins margins = verticalLayout_3->contentsMargins();
    margins.setTop(20);
    verticalLayout_3->setContentsMargins(margins);
    m_appIcon = new QLabel(m_content);
    m_appIcon->setObjectName(QStringLiteral("m_appIcon"));
    // Equal minimum and maximum sizes pin the label, so an icon of another size cannot shift the
    // text column.
    m_appIcon->setMinimumSize(kIconSize, kIconSize);
    m_appIcon->setMaximumSize(kIconSize, kIconSize);
    m_appIcon->setAlignment(Qt::AlignCenter);
    verticalLayout_3->addWidget(m_appIcon);
    horizontalLayout->addLayout(verticalLayout_3);

    verticalLayout_2 = new QVBoxLayout();
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);

    m_titleFrame = new QFrame(m_content);
    m_titleFrame->setObjectName(QStringLiteral("m_titleFrame"));
    m_titleFrame->setFrameShape(QFrame::NoFrame);
    m_titleFrame->setFrameShadow(QFrame::Plain);
    verticalLayout_7 = new QVBoxLayout(m_titleFrame);
    verticalLayout_7->setObjectName(QStringLiteral("verticalLayout_7"));
    margins = verticalLayout_7->contentsMargins();
    margins.setLeft(0);
    margins.setRight(0);
    verticalLayout_7->setContentsMargins(margins);
    m_logo = new QLabel(m_titleFrame);
    m_logo->setObjectName(QStringLiteral("m_logo"));
    m_logo->setPixmap(QPixmap(QStringLiteral(":/Pixmaps/about_logo.png")));
    verticalLayout_7->addWidget(m_logo);
    m_lblProductName = new QLabel(m_titleFrame);
    m_lblProductName->setObjectName(QStringLiteral("m_lblProductName"));
    m_lblProductName->setWordWrap(true);
    verticalLayout_7->addWidget(m_lblProductName);
    verticalLayout_2->addWidget(m_titleFrame);

    m_textWidget = new QWidget(m_content);
    m_textWidget->setObjectName(QStringLiteral("m_textWidget"));
    // Expanding in both directions lets the text block take the spare room beside the icon and
    // below the title. The new policy would lose the height-for-width flag, so that is carried
    // over from the old one.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(m_textWidget->sizePolicy().hasHeightForWidth());
    m_textWidget->setSizePolicy(policy);
    verticalLayout_6 = new QVBoxLayout(m_textWidget);
    verticalLayout_6->setObjectName(QStringLiteral("verticalLayout_6"));
    margins = verticalLayout_6->contentsMargins();
    margins.setLeft(0);
    margins.setTop(0);
    verticalLayout_6->setContentsMargins(margins);
    m_lblBuildNumber = textLabel(m_textWidget, "m_lblBuildNumber", false);
    verticalLayout_6->addWidget(m_lblBuildNumber);
    m_lblCopyrightText = textLabel(m_textWidget, "m_lblCopyrightText", true);
    verticalLayout_6->addWidget(m_lblCopyrightText);
    m_lblTrademarks = textLabel(m_textWidget, "m_lblTrademarks", true);
    // Qt opens a clicked link itself, so no slot is connected for it; the support link below works
    // the same way.
    m_lblTrademarks->setOpenExternalLinks(true);
    verticalLayout_6->addWidget(m_lblTrademarks);
    supportLayout = new QVBoxLayout();
    supportLayout->setObjectName(QStringLiteral("_2"));
    supportLayout->setSpacing(0);
    m_lblSupportInfo = textLabel(m_textWidget, "m_lblSupportInfo", false);
    supportLayout->addWidget(m_lblSupportInfo);
    m_lblSupportRef = new CUrlLabel(m_textWidget);
    m_lblSupportRef->setObjectName(QStringLiteral("m_lblSupportRef"));
    m_lblSupportRef->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
    m_lblSupportRef->setOpenExternalLinks(true);
    supportLayout->addWidget(m_lblSupportRef);
    verticalLayout_6->addLayout(supportLayout);
    // The stretching spacer takes the leftover height and so keeps the texts together at the top.
    verticalLayout_6->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout_2->addWidget(m_textWidget);
    horizontalLayout->addLayout(verticalLayout_2);
    verticalLayout->addWidget(m_content);

    m_widgetBottom = new QWidget(dialog);
    m_widgetBottom->setObjectName(QStringLiteral("m_widgetBottom"));
    // The minimum and maximum heights are equal, so the strip stays 52 high while its width is
    // free.
    m_widgetBottom->setMinimumSize(0, kBottomHeight);
    m_widgetBottom->setMaximumSize(QWIDGETSIZE_MAX, kBottomHeight);
    bottomLayout = new QHBoxLayout(m_widgetBottom);
    bottomLayout->setObjectName(QStringLiteral("_3"));
    buttonBox = new QDialogButtonBox(m_widgetBottom);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);
    bottomLayout->addWidget(buttonBox);
    verticalLayout->addWidget(m_widgetBottom);

    // Must come last, since it writes to labels created above.
    retranslateUi(dialog);
}

void CAboutDialog::Form::retranslateUi(QDialog* dialog)
{
    dialog->setWindowTitle(formText("About %1"));
    m_lblBuildNumber->setText(formText("Build %1"));
    m_lblCopyrightText->setText(formText("Copyright \u00A9 %1 %2. All rights reserved."));
    // The joined literal as a whole is the key for the translation, so a change to either notice
    // needs a matching catalogue entry. %1 stands twice because the address is both the link's
    // target and its visible text.
    m_lblTrademarks->setText(
        formText(ZLV_BRAND_TRADEMARKS_NOTICE " " ZLV_BRAND_OTHER_MARKS_NOTICE " <a href=\"%1\">%1</a>"));
    m_lblSupportInfo->setText(formText("Support Information:"));
    m_lblSupportRef->setText(QStringLiteral(
        "<a href=\"%1\"><span style=\" text-decoration: underline; color:#000000;\">%1</span></a>"));
}

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<Form>())
{
    m_ui->setupUi(this);
    m_ui->m_lblProductName->setFont(FontUtils::getH3Font(true));
    // The list needs a single element type, hence the cast of the CUrlLabel to its base.
    for (QLabel* label : {m_ui->m_lblBuildNumber, m_ui->m_lblCopyrightText, m_ui->m_lblTrademarks,
                          m_ui->m_lblSupportInfo, static_cast<QLabel*>(m_ui->m_lblSupportRef)})
        label->setFont(FontUtils::getNormalFont(false));
    connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);

    // Both values go into one arg() call, so a "%1" or "%2" inside the first would not be taken
    // for a placeholder. The template is used up by this, which is why it happens once, in the
    // constructor.
    m_ui->m_lblCopyrightText->setText(
        m_ui->m_lblCopyrightText->text().arg(QStringLiteral(ZLV_BRAND_COPYRIGHT_YEARS), QStringLiteral(ZLV_BRAND_OWNER)));
    // The address lands in an HTML attribute and in rich text, so it is escaped: "&" becomes
    // "&amp;" and a quote cannot end the attribute.
    const QString trademarks =
        Locale::getLocalizedWebLink(QStringLiteral(ZLV_BRAND_TRADEMARKS_URL), QLocale()).toHtmlEscaped();
    m_ui->m_lblTrademarks->setText(m_ui->m_lblTrademarks->text().arg(trademarks));
}

// Defined here because unique_ptr needs the complete Form to delete it, and the header only
// declares that type.
CAboutDialog::~CAboutDialog() = default;

void CAboutDialog::showAboutDialog(const QPixmap& appIcon, const QString& supportLink, QWidget* parent)
{
    CAboutDialog dialog(parent);
    dialog.setAppIcon(appIcon);
    dialog.setProductName(QCoreApplication::applicationName());
    dialog.setBuildNumber(QCoreApplication::applicationVersion());
    // The locale is resolved here; setSupportLink() shows the link it is given without that step.
    dialog.setSupportLink(Locale::getLocalizedWebLink(supportLink, QLocale()));
    // The size follows the texts set above; the user cannot change it.
    dialog.setFixedSize(dialog.sizeHint());
    dialog.exec();
}

void CAboutDialog::setAppIcon(const QPixmap& icon)
{
    m_ui->m_appIcon->setPixmap(icon);
}

void CAboutDialog::setProductName(const QString& name)
{
    // The title takes the plain name; only the label gets the sign.
    setWindowTitle(QObject::tr("About %1").arg(name));
    m_ui->m_lblProductName->setText(withRegisteredSigns(name));
}

void CAboutDialog::setBuildNumber(const QString& build)
{
    // Starts from the template again and not from the label's current text, so repeated calls
    // work.
    m_ui->m_lblBuildNumber->setText(QObject::tr("Build %1").arg(build));
}

void CAboutDialog::setSupportLink(const QString& link)
{
    // Escaped once for both uses of %1. The whole label text is replaced, so the link can be set
    // again at any time.
    const QString escaped = link.toHtmlEscaped();
    m_ui->m_lblSupportRef->setText(
        QStringLiteral("<a href=\"%1\"><span style=\"text-decoration: underline; color:#000000;\">%1</span></a>")
            .arg(escaped));
}
