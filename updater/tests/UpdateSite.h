/*
 * Lets a test put updates on a local server, run the updater against them and look at what it did.
 * prepare() has to run first, since it starts the server and fills in the paths and the key that
 * the other methods use. The publish methods write files and sign them; publishList() then reads
 * those files back for their size and MD5, so it belongs after them. run() hands the list's
 * address to the binary in the sandbox. The outcome is read from the order file the scripts append
 * to, from nginx's access log and from the configuration saved in etc.
 */
#pragma once
// An update site for runs of the real binary: a private nginx serving a generated update list,
// installer scripts, hotfix archives (GNU tar) and their signatures (openssl), with the signing
// key's public half installed as the computer's trust anchor.
#include "testsupport/Tool.h"
#include "testsupport/peers/NginxServer.h"
#include "updater/tests/PatchwardenSandbox.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

// run() passes this as the installed version, and publishList() spells out the same version in its
// XML, so the two must change together.
const QString kVersion = "10.0.2";
const QString kKey = "fennick.10.0.2.en_US.zolvane.lin";

// The constructor takes what usually differs between updates; a test assigns the remaining fields
// afterwards when its case needs other values.
struct UpdateSpec {
    UpdateSpec(const QString& u, const QString& n, const QString& f, uint sn = 0)
        : uuid(u), name(n), file(f), hotfixSn(sn) {}
    QString uuid;
    QString name;
    QString file;    // name under /files/ on the site
    uint hotfixSn = 0;
    int updateType = 0;
    QString ancestor = kKey;
    QString locale = "en_US";
    QString checkSum; // empty: the served file's MD5
    // False leaves the CheckSum element empty and takes precedence over checkSum.
    bool listsCheckSum = true;
    QString filePath; // what the list names instead of the file's address on the site
    int status = 0;
};

class UpdateSiteTest : public PatchwardenTest
{
public:
    void prepare() override
    {
        ASSERT_TRUE(nginx.start()) << nginx.diagnostics().toStdString();
        etc = box.root() + "/etc";
        markers = box.root() + "/markers";
        work = box.root() + "/work";
        for (const QString& d : {etc, markers, work})
            ASSERT_TRUE(QDir().mkpath(d));
        signingKey = box.root() + "/signing.pem";
        ASSERT_TRUE(toolSucceeds("openssl", {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                                        signingKey}));
        // Only the public half goes into etc, under the name UpdateSignature::configured() uses by
        // default; the private key stays outside it for sign().
        ASSERT_TRUE(toolSucceeds("openssl", {"pkey", "-in", signingKey, "-pubout", "-out", etc + "/update_signing_key.pem"}));
    }

    // Signs the file with the update server's key into "<file>.sig" beside it.
    void sign(const QString& path)
    {
        // A failed ASSERT returns from this helper only. The test is marked as failed, but the
        // caller carries on.
        ASSERT_TRUE(toolSucceeds("openssl", {"dgst", "-sha256", "-sign", signingKey, "-out", path + ".sig", path}));
    }
    // Publishes the file and its signature under /files/.
    void publish(const QString& name, const QByteArray& content, bool signed_ = true)
    {
        const QString path = nginx.writeFile("files/" + name, content);
        // Without signing, a ".sig" left by an earlier publish of the same name would remain, so
        // an unsigned case needs a name of its own.
        if (signed_)
            sign(path);
    }
    void publishInstaller(const QString& name, int exitCode = 0)
    {
        // The script records its name before it exits, so a failing installer shows up in order()
        // too. With "a.sh" and 3 it appends "a.sh" and ends with "exit 3".
        publish(name, QString("echo %1 >> '%2/order'\nexit %3\n").arg(name, markers).arg(exitCode).toUtf8());
    }
    // A hotfix archive: one folder named like the file, holding its install script.
    void publishHotfix(const QString& base, int exitCode = 0)
    {
        publishHotfixScript(base, QString("echo %1 >> '%2/order'\nexit %3\n").arg(base, markers).arg(exitCode).toUtf8());
    }
    void publishHotfixScript(const QString& base, const QByteArray& install)
    {
        const QString dir = work + "/" + base;
        ASSERT_TRUE(QDir().mkpath(dir));
        QFile script(dir + "/install");
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(install);
        // Closing flushes the buffered script to disk before tar reads it.
        script.close();
        // -C makes the archive's entries start at the folder, as in "base/install", instead of
        // carrying the path of the work directory.
        ASSERT_TRUE(toolSucceeds("tar", {"-C", work, "-czf", work + "/" + base + ".tar.gz", base}));
        publish(base + ".tar.gz", readFile(work + "/" + base + ".tar.gz"));
    }

    // The signed update list of the site, with each update's size and MD5 as served.
    void publishList(const QList<UpdateSpec>& updates)
    {
        QString text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZolvaneUpdates>"
                       "<Product id=\"0\"><ProductName>Zolvane Fennick</ProductName><UpdateEnabled>1</UpdateEnabled>"
                       "<Version id=\"0\"><Major>10</Major><Minor>0</Minor><SubMinor>2</SubMinor>"
                       "<SubSubMinor>0</SubSubMinor><StringRepresentation>10.0.2</StringRepresentation>";
        int id = 0;
        for (const UpdateSpec& u : updates) {
            const QByteArray served = readFile(nginx.root() + "/files/" + u.file);
            // Three cases: no checksum listed, the real MD5 of the served bytes, or the given
            // value, which lets a test list a checksum that does not match.
            const QString md5 = !u.listsCheckSum       ? QString()
                                : u.checkSum.isEmpty() ? QString::fromLatin1(
                                                             QCryptographicHash::hash(served, QCryptographicHash::Md5).toHex())
                                                       : u.checkSum;
            const QString address = u.filePath.isEmpty() ? nginx.baseUrl() + "/files/" + u.file : u.filePath;
            // Each arg() call fills the lowest markers left, so the calls must keep the order of
            // %1 to %8. FileSize is in units of 1024 bytes, rounded up: 1 and 1024 bytes both give
            // 1, 1025 gives 2.
            text += QString("<Update id=\"%1\" dyn_lists=\"UpdateName UpdateDescription\">"
                            "<Uuid>%2</Uuid><UpdateType>" + QString::number(u.updateType) + "</UpdateType>"
                            "<UpdateName>en_US#%3</UpdateName><UpdateName>de_DE#%3 (de)</UpdateName>"
                            "<UpdateDescription>en_US#First line of %3\n\nLast line</UpdateDescription>"
                            "<FilePath>%4</FilePath><FileSize>%5</FileSize><CheckSum>%6</CheckSum>"
                            "<Status>" + QString::number(u.status) + "</Status>"
                            "<DateTime>2014-09-04 10:39:05</DateTime><Chargeable>0</Chargeable>"
                            "<LocaleName>%7</LocaleName><DistributorName>zolvane</DistributorName><OsType>lin</OsType>"
                            "<Ancestry dyn_lists=\"Ancestor\"><Ancestor>%8</Ancestor></Ancestry>")
                        .arg(id++)
                        .arg(u.uuid, u.name, address)
                        .arg((served.size() + 1023) / 1024)
                        .arg(md5, u.locale, u.ancestor) +
                    QString("<HotfixSN>%1</HotfixSN></Update>").arg(u.hotfixSn);
        }
        text += "</Version></Product></ZolvaneUpdates>\n";
        // The list is signed once complete, since any later change to its text would invalidate
        // the signature.
        sign(nginx.writeFile("zolvane_updates.xml", text.toUtf8()));
    }

    RunResult run(const QString& command, const QStringList& extra = {})
    {
        return box.run(QStringList{command, "-u", "fennick", "-v", kVersion, "--url",
                                   nginx.baseUrl() + "/zolvane_updates.xml"} +
                       extra);
    }
    // simplified() joins the lines with single spaces: "a.sh\nb.sh\n" becomes "a.sh b.sh". The
    // scripts append, so several runs in one test add up.
    QString order() const { return QString::fromUtf8(readFile(markers + "/order")).simplified(); }
    // Requests nginx answered for a file under /files/.
    int requestsFor(const QString& name) const
    {
        int count = 0;
        // The whole URI must match, so fetching "a.sh.sig" does not count towards "a.sh"; pass the
        // signature's own name to count it.
        for (const NginxServer::LogEntry& e : nginx.accessLog())
            count += e.uri == "/files/" + name ? 1 : 0;
        return count;
    }
    QString savedConfig() const { return QString::fromUtf8(readFile(etc + "/.zolvane_updater.xml")); }
    // The path is joined from adjacent string literals at compile time, so ZLV_SOURCE_DIR must be
    // defined as a quoted string.
    static QByteArray golden(const QString& name) { return readFile(ZLV_SOURCE_DIR "/updater/tests/golden/" + name); }

    NginxServer nginx;
    QString etc, markers, work, signingKey;
};

