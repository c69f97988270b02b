#include "updater/ProxyPasswordCipher.h"
#include "testsupport/peers/NginxServer.h"
#include "updater/tests/PatchwardenSandbox.h"
#include "updater/tests/TmuxSession.h"
#include "testsupport/peers/SquidProxy.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString ALICE_PASSWORD = QStringLiteral("Sq1d-alice-pw");

// Downloads through a real squid that asks for basic authentication, with nginx as the origin.
class ProxyDownloadTest : public PatchwardenTest
{
protected:
    void prepare() override
    {
        ASSERT_TRUE(nginx.start()) << nginx.diagnostics().toStdString();
        ASSERT_TRUE(squid.start({{"alice", ALICE_PASSWORD}, {"carol", "carol pw"}, {"dave", "dave-pw"}}))
            << squid.diagnostics().toStdString();
        content = readFile(nginx.makeFile("update.bin", 300 * 1024, 5));
        url = nginx.baseUrl() + "/update.bin";
    }

    QStringList download(const QStringList& extra = {}) const
    {
        return QStringList{"download", "-u", "file", "-f", url, "-p", out} + extra;
    }
    QStringList viaSquid(const QStringList& extra = {}) const
    {
        return download(QStringList{"-ps", "127.0.0.1", "--proxy-port", QString::number(squid.port())} + extra);
    }

    // The store patchwarden reads in update mode "file" (no application name).
    std::unique_ptr<QSettings> store() const
    {
        return std::make_unique<QSettings>(box.root() + "/config/Zolvane Software.conf", QSettings::IniFormat);
    }

    // The distinct users squid saw on requests it answered with the file.
    QStringList servedUsers() const
    {
        QStringList users;
        for (const SquidProxy::LogEntry& e : squid.accessLog())
            if (e.status == 200 || e.status == 206)
                users << e.user;
        users.removeDuplicates();
        return users;
    }

    void expectNoSecret(const QByteArray& text, const QString& password) const
    {
        EXPECT_FALSE(text.contains(password.toUtf8())) << text.toStdString();
        EXPECT_FALSE(box.readLog().contains(password.toUtf8()));
    }

    NginxServer nginx;
    SquidProxy squid;
    QByteArray content;
    QString url;
};

TEST_F(ProxyDownloadTest, PromptedPasswordCarriesTheDownload)
{
    TmuxSession tmux(box, viaSquid({"-pu", "alice"}));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.waitFor("Password:")) << tmux.pane().toStdString();
    tmux.type(ALICE_PASSWORD);
    ASSERT_EQ(tmux.exitCode(), 0) << tmux.pane().toStdString() << squid.diagnostics().toStdString();
    EXPECT_EQ(readFile(out + "/update.bin"), content);
    EXPECT_EQ(tmux.pane().count("Password:"), 1);
    expectNoSecret(tmux.pane().toUtf8(), ALICE_PASSWORD); // no echo
    EXPECT_EQ(servedUsers(), QStringList{"alice"});
    // The signature is asked for through the same proxy, with the same credentials.
    QStringList signatureUsers;
    for (const SquidProxy::LogEntry& e : squid.accessLog())
        if (e.url.endsWith(".sig") && e.user != "-")
            signatureUsers << e.user;
    EXPECT_EQ(signatureUsers, QStringList{"alice"}) << squid.diagnostics().toStdString();
}

TEST_F(ProxyDownloadTest, WrongPasswordsSpendTheTryCount)
{
    TmuxSession tmux(box, viaSquid({"-pu", "alice", "--proxy-try-count", "2"}));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.waitFor("Password:")) << tmux.pane().toStdString();
    tmux.type("wrong-1");
    ASSERT_TRUE(tmux.waitFor("Password:", 2)) << tmux.pane().toStdString();
    tmux.type("wrong-2");
    ASSERT_EQ(tmux.exitCode(), 5) << tmux.pane().toStdString();
    const QString pane = tmux.pane();
    EXPECT_EQ(pane.count("Password:"), 2);
    EXPECT_TRUE(pane.contains("Proxy authentication failed.")) << pane.toStdString();
    EXPECT_FALSE(QFile::exists(out + "/update.bin"));
    EXPECT_TRUE(servedUsers().isEmpty());
}

// The network layer keeps a refused pair and would stop asking when the same one is typed again:
// every prompt must reach the proxy, and the spent tries end the run as authentication failure.
TEST_F(ProxyDownloadTest, SameWrongPasswordTypedAgainIsTriedEachTime)
{
    box.setInput("wrong\nwrong\nwrong\n" + ALICE_PASSWORD.toUtf8() + "\n");
    const RunResult r = box.run(viaSquid({"-pu", "alice"}));
    EXPECT_EQ(r.exitCode, 5) << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(r.out.count("Password:"), 3) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("Proxy authentication failed.\n")) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains("Unable to connect")) << r.err.toStdString();
    int refused = 0;
    for (const SquidProxy::LogEntry& e : squid.accessLog())
        refused += e.status == 407 ? 1 : 0;
    EXPECT_EQ(refused, 4) << "the first request, then one per prompt" << squid.diagnostics().toStdString();
    EXPECT_TRUE(servedUsers().isEmpty());
    EXPECT_FALSE(QFile::exists(out + "/update.bin"));
}

// From cron or a unit nothing answers the prompt: one prompt, a line that says why, exit 5.
TEST_F(ProxyDownloadTest, NoPasswordOnStandardInputEndsAfterOnePrompt)
{
    const RunResult r = box.run(viaSquid({"-pu", "alice"}));
    EXPECT_EQ(r.exitCode, 5) << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(r.out.count("Password:"), 1) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains("No password for the proxy user alice: standard input ended without one.\n"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Proxy authentication failed.\n")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(out + "/update.bin"));
}

// Why a proxy authentication failed is said before the failure: a password given on a pipe that
// the proxy refused, prompts that the try count does not allow, no proxy user at all.
TEST_F(ProxyDownloadTest, FailedProxyAuthenticationSaysWhy)
{
    const struct Row {
        const char* name;
        QByteArray input;
        QStringList options;
        int prompts;
        QByteArray reason;
    } rows[] = {
        {"wrong password on a pipe", "wrong\n", {"-pu", "alice"}, 2,
         "The proxy 127.0.0.1 refused the password of the proxy user alice.\n"},
        {"no try allowed", "", {"-pu", "alice", "-pc", "0"}, 0,
         "No password is asked for the proxy user alice: the proxy try count (-pc) allows 0, and none is left.\n"},
        {"no proxy user", "", {}, 0,
         "The proxy 127.0.0.1 asks for a user name and password: none is cached for it, and no proxy user is given "
         "(-pu).\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        box.setInput(row.input);
        const RunResult r = box.run(viaSquid(row.options));
        EXPECT_EQ(r.exitCode, 5) << r.err.toStdString() << r.out.toStdString();
        EXPECT_EQ(r.out.count("Password:"), row.prompts) << r.out.toStdString();
        EXPECT_TRUE(r.err.endsWith(row.reason + "Proxy authentication failed.\n")) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains("standard input ended")) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(out + "/update.bin"));
    }
}

// A user and password in the proxy URL are the proxy's credentials, and show nowhere.
TEST_F(ProxyDownloadTest, CredentialsInTheProxyUrlAreUsedAndShownNowhere)
{
    const QString proxy = "http://alice:" + ALICE_PASSWORD + "@127.0.0.1";
    const RunResult r = box.run(download({"-ps", proxy, "--proxy-port", QString::number(squid.port())}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(readFile(out + "/update.bin"), content);
    EXPECT_FALSE(r.out.contains("Password:"));
    EXPECT_EQ(servedUsers(), QStringList{"alice"});
    expectNoSecret(r.out + r.err, ALICE_PASSWORD);
}

TEST_F(ProxyDownloadTest, InstallationUpdateIgnoresTheCacheAndPromptsOnce)
{
    auto s = store();
    s->beginWriteArray("User Preferences/Proxy/Cashed Data");
    s->setArrayIndex(0);
    s->setValue("Proxy Server Name", "127.0.0.1");
    s->setValue("Proxy User Name", "alice");
    s->setValue("Proxy User Password", QString::fromLatin1(ALICE_PASSWORD.toUtf8().toBase64()));
    s->endArray();
    s->sync();

    TmuxSession tmux(box, viaSquid({"-ui", "-pu", "alice", "--proxy-try-count", "5"}));
    ASSERT_TRUE(tmux.started());
    ASSERT_TRUE(tmux.waitFor("Password:")) << tmux.pane().toStdString();
    tmux.type("wrong");
    ASSERT_EQ(tmux.exitCode(), 5) << tmux.pane().toStdString();
    EXPECT_EQ(tmux.pane().count("Password:"), 1);
    EXPECT_TRUE(servedUsers().isEmpty());
}

TEST_F(ProxyDownloadTest, StoredProxyWithEncipheredPasswordIsUsedBeforeAnyPrompt)
{
    // A site secret of its own, so the stored password only opens with the secret file's key.
    const ProxyCipherSecret secret{QStringLiteral("site key for this test"), QByteArray::fromHex("0f1e2d3c4b5a6978")};
    {
        QFile file(box.root() + "/etc/proxy-cipher.conf");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nKey=" + secret.keyText.toUtf8() + "\nIV=" + secret.iv.toHex() + "\n");
    }
    {
        auto s = store();
        s->setValue("User Preferences/Proxy/Proxy Enabled", true);
        s->setValue("User Preferences/Proxy/Proxy Http Host", "127.0.0.1");
        s->setValue("User Preferences/Proxy/Proxy Http Port", QString::number(squid.port()));
        s->setValue("User Preferences/Proxy/Proxy Http Autorization Enabled", true);
        s->setValue("User Preferences/Proxy/Proxy Http Username", "carol");
        s->setValue("User Preferences/Proxy/Proxy Http Password",
                    BfEncrypt(secret.keyText, QStringLiteral("carol pw"), secret.iv));
    }
    // The store comes before the environment.
    box.setEnvironmentOverrides({"http_proxy=http://127.0.0.1:1"});
    const RunResult r = box.run(download({"-pu", "alice"}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(readFile(out + "/update.bin"), content);
    EXPECT_FALSE(r.out.contains("Password:"));
    EXPECT_EQ(servedUsers(), QStringList{"carol"});
    expectNoSecret(r.out + r.err, QStringLiteral("carol pw"));
}

TEST_F(ProxyDownloadTest, EnvironmentProxyWhenNeitherOptionNorStoreNamesOne)
{
    // Disabled in the store: the environment's proxy, with its trailing "/", is used.
    store()->setValue("User Preferences/Proxy/Proxy Http Host", "127.0.0.1");
    const QString proxy = QStringLiteral("http_proxy=http://dave:dave-pw@127.0.0.1:%1/").arg(squid.port());
    box.setEnvironmentOverrides({proxy.toUtf8()});
    const RunResult r = box.run(download());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(readFile(out + "/update.bin"), content);
    EXPECT_EQ(servedUsers(), QStringList{"dave"});
    expectNoSecret(r.out + r.err, QStringLiteral("dave-pw"));
}

// https goes through the proxy as a tunnel (CONNECT) that carries the proxy's credentials, with
// TLS end to end inside it: the proxy sees the tunnel, never the request.
TEST_F(ProxyDownloadTest, HttpsTunnelsThroughTheProxyWithItsCredentials)
{
    QString certificate, key;
    ASSERT_TRUE(NginxServer::makeCertificate(box.root(), "127.0.0.1", &certificate, &key));
    NginxServer tls;
    ASSERT_TRUE(tls.start(QString(), certificate, key)) << tls.diagnostics().toStdString();
    const QByteArray secure = readFile(tls.makeFile("secure.bin", 300 * 1024, 8));
    box.setEnvironmentOverrides({"SSL_CERT_FILE=" + certificate.toUtf8()});
    box.setInput(ALICE_PASSWORD.toUtf8() + "\n");
    const QString secureUrl = QString("https://127.0.0.1:%1/secure.bin").arg(tls.port());
    const RunResult r = box.run(QStringList{"download", "-u", "file", "-f", secureUrl, "-p", out, "-ps", "127.0.0.1",
                                            "--proxy-port", QString::number(squid.port()), "-pu", "alice"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << squid.diagnostics().toStdString();
    EXPECT_EQ(readFile(out + "/secure.bin"), secure);
    EXPECT_EQ(r.out.count("Password:"), 1) << "the answered credentials serve the later tunnels";
    QStringList tunnels;
    for (const SquidProxy::LogEntry& e : squid.accessLog()) {
        if (e.method == "-")
            continue; // the start's probe of the port
        EXPECT_EQ(e.method, "CONNECT") << e.url.toStdString();
        if (e.status == 200)
            tunnels << e.user + " " + e.url;
    }
    EXPECT_TRUE(tunnels.contains(QString("alice 127.0.0.1:%1").arg(tls.port()))) << tunnels.join(", ").toStdString();
    for (const NginxServer::LogEntry& e : tls.accessLog())
        EXPECT_NE(e.status, 400) << "a request in clear reached the TLS port";
}

TEST_F(ProxyDownloadTest, CachedCredentialsAnswerTheChallenge)
{
    // A stored proxy that would fail: the command line's proxy wins over it.
    auto s = store();
    s->setValue("User Preferences/Proxy/Proxy Enabled", true);
    s->setValue("User Preferences/Proxy/Proxy Http Host", "127.0.0.1");
    s->setValue("User Preferences/Proxy/Proxy Http Port", "1");
    s->beginWriteArray("User Preferences/Proxy/Cashed Data");
    s->setArrayIndex(0);
    s->setValue("Proxy Server Name", "other.example");
    s->setValue("Proxy User Name", "nobody");
    s->setValue("Proxy User Password", "eA==");
    s->setArrayIndex(1);
    s->setValue("Proxy Server Name", "127.0.0.1");
    s->setValue("Proxy User Name", "carol");
    s->setValue("Proxy User Password", QString::fromLatin1(QStringLiteral("carol pw").toUtf8().toBase64()));
    s->endArray();
    s->sync();

    // A URL given to -ps contributes its host.
    QStringList args = download(
        {"-ps", "http://127.0.0.1", "--proxy-port", QString::number(squid.port()), "--proxy-try-count", "0"});
    RunResult r = box.run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.out.toStdString();
    EXPECT_EQ(readFile(out + "/update.bin"), content);
    EXPECT_EQ(servedUsers(), QStringList{"carol"});

    // A refused cached pair is offered once; with no prompt left the run fails.
    QFile::remove(out + "/update.bin");
    s->setValue("User Preferences/Proxy/Cashed Data/2/Proxy User Password", "d3Jvbmc=");
    s->sync();
    r = box.run(args << "-pu" << "alice");
    EXPECT_EQ(r.exitCode, 5) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Proxy authentication failed.")) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains("Password:"));
    EXPECT_FALSE(QFile::exists(out + "/update.bin"));
}

} // namespace
