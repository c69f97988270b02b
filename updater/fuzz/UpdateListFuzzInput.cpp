#include "updater/fuzz/UpdateListFuzzInput.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "updater/CUpdater.h"
#include "updater/CUpdaterCommandLine.h"
#include "updater/UpdaterOptions.h"
#include "http/fuzz/FuzzApplication.h"

namespace {

// Configuration, temporary files and settings of the runs, in memory where the host has /dev/shm.
const QTemporaryDir& Sandbox()
{
    static QTemporaryDir dir(QDir(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm") : QDir::tempPath())
                                 .filePath(QStringLiteral("zlv-fuzz-XXXXXX")));
    static const bool ready = [] {
        const QString root = dir.path();
        for (const char* sub : {"etc", "tmp", "config", "home"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        qputenv("ZOLVANE_CONFIG_DIR", QFile::encodeName(root + QStringLiteral("/etc")));
        qputenv("TMPDIR", QFile::encodeName(root + QStringLiteral("/tmp")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/config")));
        qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
        return true;
    }();
    (void)ready;
    return dir;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What the run prints goes nowhere while it runs.
class QuietOutput {
public:
    QuietOutput() : m_nSaved(dup(STDOUT_FILENO))
    {
        fflush(stdout);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietOutput()
    {
        fflush(stdout);
        if (m_nSaved >= 0) {
            dup2(m_nSaved, STDOUT_FILENO);
            close(m_nSaved);
        }
    }

private:
    int m_nSaved;
};

}  // namespace

void fuzzUpdateListInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    EnsureFuzzApplication();
    if (!Sandbox().isValid())
        return;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    const int split = rest.indexOf('\0');
    const QByteArray config = split < 0 ? rest : rest.left(split);
    const QByteArray list = split < 0 ? QByteArray() : rest.mid(split + 1);
    const QString root = Sandbox().path();
    const QString listPath = root + QStringLiteral("/list.xml");
    QFile::remove(root + QStringLiteral("/etc/.zolvane_updater.xml"));
    if ((!config.isEmpty() && !WriteFile(root + QStringLiteral("/etc/.zolvane_updater.xml"), config)) ||
        !WriteFile(listPath, list))
        return;

    QStringList args{QStringLiteral("patchwarden"), QStringLiteral("check"), QStringLiteral("-u"),
                     QStringLiteral("fennick"), QStringLiteral("-v"),
                     data[0] & 1 ? QStringLiteral("10.0.2") : QStringLiteral("10.0.3"), QStringLiteral("--descr"),
                     listPath};
    if (data[0] & 2)
        args << QStringLiteral("-i") << QStringLiteral("-ud");
    if (data[0] & 4)
        args << QStringLiteral("-ui");
    QuietOutput quiet;
    const UpdaterOptions options = UpdaterOptions::fromCommandLine(CUpdaterCommandLine(args));
    auto updater = std::make_unique<CUpdater>(options);
    QTimer::singleShot(0, updater.get(), SLOT(StateMachine()));
    QCoreApplication::exec();
}
