#pragma once
// The network connection page of a client wizard with its view loaded from the product's QML, and
// a stand-in for the user at its credentials dialogs: the page tests over the scenario backend and
// those against a real agent share them.

#include "RelocorGUI/CClientAuthDlg.h"
#include "RelocorGUI/CRelocorWizardLogic.h"
#include "RelocorGUI/CRelocorWizardModel.h"
#include "RelocorGUI/WPConnectViaNetwork.h"
#include "RelocorGUI/WizardPageId.h"

#include "platform/zlvgui/CWizardController.h"
#include "platform/zlvgui/DeclarativeWidgets.h"
#include "testsupport/Settle.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>

#include <functional>
#include <memory>

// The view of the network page of `model`'s wizard, once the method page (the network chosen) has
// moved on to it.
class NetworkPageView {
public:
    explicit NetworkPageView(CRelocorWizardModel* model)
    {
        DeclarativeWidgets::initialize();
        ZlvZRVMigration_SetType(model->getZRLogic()->GetMigrationHandle(), MT_P2V_WITHIN_NET);
        CWizardController* ctrl = model->wizardCtrl();
        ctrl->start();
        ctrl->goNext();
        settle([&] { return ctrl->currentPageId() == WP_CONNECT_VIA_NETWORK; });
        page = qobject_cast<CWPConnectViaNetwork*>(model->page(WP_CONNECT_VIA_NETWORK));
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/relocorwizard/qml/WPConnectViaNetwork.qml")));
        view.reset(qobject_cast<QQuickItem*>(component.create()));
        if (!view)
            qWarning("%s", qPrintable(component.errorString()));
        if (page && view)
            page->processPageContentChange(view.get());
    }
    ~NetworkPageView()
    {
        // The view goes before the page that points at it.
        view.reset();
    }

    bool ready() const { return page && view; }
    // The user types an address and presses Enter.
    void submit(const char* text)
    {
        view->setProperty("state", QStringLiteral("useIPAddress"));
        QMetaObject::invokeMethod(view.get(), "agentSubmitted", Q_ARG(QString, QString::fromLatin1(text)));
    }

    QQmlEngine engine;
    std::unique_ptr<QQuickItem> view;
    CWPConnectViaNetwork* page = nullptr;
};

// Stands in for the user at the credentials dialogs: each answer fills the dialog it meets (null:
// Cancel), at once or, for a user who takes a while, once its `typed` holds. What each dialog
// showed when it opened is kept.
class DialogResponder {
public:
    struct Shown {
        QString title;
        QString entry;
        bool okEnabled;
        QString focus;
        bool passwordSelected;
    };
    using Answer = std::function<void(QLineEdit* user, QLineEdit* password)>;

    DialogResponder()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start(20);
    }
    void answer(Answer a, std::function<bool()> typed = nullptr) { m_answers.append({std::move(a), std::move(typed)}); }
    void cancel() { m_answers.append({nullptr, nullptr}); }
    static Answer credentials(const char* entry, const char* password)
    {
        return [=](QLineEdit* user, QLineEdit* pass) {
            user->setText(QString::fromLatin1(entry));
            pass->setText(QString::fromLatin1(password));
        };
    }
    QList<Shown> shown;

private:
    struct Pending {
        Answer answer;
        std::function<bool()> typed;
    };

    void poll()
    {
        auto* dialog = qobject_cast<CClientAuthDlg*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (dialog != m_last) {
            m_last = dialog;
            auto* label = dialog->findChild<QLabel*>("m_lblTitle");
            auto* box = dialog->findChild<QDialogButtonBox*>("m_dlgButtonBox");
            QWidget* focus = dialog->focusWidget();
            shown.append({label->text(), userField(dialog)->text(), box->button(QDialogButtonBox::Ok)->isEnabled(),
                          focus ? focus->objectName() : QString(), passwordField(dialog)->hasSelectedText()});
            m_current = m_answers.isEmpty() ? Pending() : m_answers.takeFirst();
            m_answering = true;
        }
        if (!m_answering || (m_current.typed && !m_current.typed()))
            return;
        m_answering = false;
        if (!m_current.answer) {
            dialog->reject();
            return;
        }
        m_current.answer(userField(dialog), passwordField(dialog));
        dialog->accept();
    }
    static QLineEdit* userField(CClientAuthDlg* dialog) { return dialog->findChild<QLineEdit*>("m_lnUsername"); }
    static QLineEdit* passwordField(CClientAuthDlg* dialog) { return dialog->findChild<QLineEdit*>("m_lnPassword"); }

    QTimer m_timer;
    QList<Pending> m_answers;
    Pending m_current;
    bool m_answering = false;
    QPointer<CClientAuthDlg> m_last;
};
