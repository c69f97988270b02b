#include "agent/app/kit/CHelpProvider.h"

#include "agent/app/kit/MessageBoxes.h"

#include "common/Logger.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegExp>
#include <QTemporaryFile>
#include <QTextStream>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kLog[] = "Application";
const char kIndexPage[] = "index.htm";
const char kPrivateFolder[] = ".zolvane";
const char kBodyFrame[] = "body";
// Qt's default syntax: the point before "htm" matches any character.
const char kFramePattern[] = "frame\\s+name=\"(\\w+)\"\\s+(src|SRC)=\"(\\w+.htm)\"";

// The user's own folder ".zolvane" in the temporary directory, made when missing. A link planted
// at that name, or a folder of another user, is refused: the copy written there is what the
// browser shows.
bool preparePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const int fd = open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && info.st_uid == geteuid();
    if (ok && (info.st_mode & 07777) != 0700)
        ok = fchmod(fd, 0700) == 0;
    close(fd);
    return ok;
}

} // namespace

CHelpProvider::CHelpProvider(const QString& helpPath, QObject* parent) : QObject(parent), m_helpPath(helpPath)
{
    ZLV_LOG(2, kLog, "Help path is '%s'", qUtf8Printable(m_helpPath));
}

CHelpProvider::~CHelpProvider() = default;

int CHelpProvider::showHelp(unsigned int topic)
{
    if (!QDir(m_helpPath).exists()) {
        ZLV_LOG(1, kLog, "Error: Application help directory '%s' is not found!", qUtf8Printable(m_helpPath));
        return HELP_NO_FOLDER;
    }
    if (topic == 0)
        return showIndex();
    const int result = showTopic(topic);
    if (result == HELP_NO_TOPIC || result == HELP_NO_COPY)
        return showIndex();
    return result;
}

int CHelpProvider::showIndex()
{
    const QString index = QDir(m_helpPath).filePath(QLatin1String(kIndexPage));
    if (!QFile::exists(index)) {
        ZLV_LOG(1, kLog, "Error: Index help file is not found!");
        return HELP_NO_INDEX;
    }
    return openPage(index);
}

int CHelpProvider::showTopic(unsigned int topic)
{
    const QDir help(m_helpPath);
    const QString page = QStringLiteral("%1.htm").arg(topic);
    if (!help.exists(page)) {
        ZLV_LOG(1, kLog, "Error: Topic help file '%s' is not found!", qUtf8Printable(page));
        return HELP_NO_TOPIC;
    }
    if (!help.exists(QLatin1String(kIndexPage))) {
        ZLV_LOG(0, kLog, "Error: Index help file is not found!");
        return HELP_NO_INDEX;
    }
    // Qt gives no temporary directory when TMPDIR names a missing one; the working directory is
    // no place for the copy.
    const QString temp = QDir::tempPath();
    const QString folder = temp + QLatin1Char('/') + QLatin1String(kPrivateFolder);
    if (temp.isEmpty() || !preparePrivateFolder(folder))
        return HELP_NO_COPY;
    const QString copy = QDir(folder).filePath(QCoreApplication::applicationName() + QStringLiteral(".htm"));
    const int written = writeFramesetCopy(help.filePath(QLatin1String(kIndexPage)), help.absoluteFilePath(page), copy);
    if (written != HELP_SHOWN)
        return written;
    return openPage(copy);
}

// Every frame tag of a line takes the name and the source of the line's first frame: the body
// frame shows the topic's page, the others their own pages by absolute address.
int CHelpProvider::writeFramesetCopy(const QString& framesetPath, const QString& bodyPagePath, const QString& copyPath)
{
    QFile frameset(framesetPath);
    if (!frameset.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ZLV_LOG(0, kLog, "Error: unable to open the index help file.");
        return HELP_NO_COPY;
    }
    // A new file beside the copy, renamed over it: a link at the copy's name is replaced, never
    // written through.
    QTemporaryFile copy(QFileInfo(copyPath).absolutePath() + QStringLiteral("/.help-XXXXXX"));
    if (!copy.open()) {
        ZLV_LOG(0, kLog, "Error: unable to open the template help file.");
        return HELP_NO_COPY;
    }
    QTextStream in(&frameset);
    QTextStream out(&copy);
    in.setCodec("ISO-8859-1");
    out.setCodec("ISO-8859-1");

    const QRegExp frame(QLatin1String(kFramePattern), Qt::CaseSensitive);
    const QDir help(m_helpPath);
    QString line;
    while (in.readLineInto(&line)) {
        if (frame.indexIn(line) < 0) {
            out << line << '\n';
            continue;
        }
        const QString name = frame.cap(1);
        const QString source = frame.cap(3);
        const QString target = name.compare(QLatin1String(kBodyFrame), Qt::CaseInsensitive) == 0
                                   ? bodyPagePath
                                   : help.absoluteFilePath(source);
        const QString tag = QStringLiteral("frame name=\"%1\" src=\"%2\"")
                                .arg(name, QStringLiteral("file:///") + QDir::toNativeSeparators(target));
        QString rewritten;
        int from = 0;
        for (int at = frame.indexIn(line, 0); at >= 0; at = frame.indexIn(line, from)) {
            rewritten += line.midRef(from, at - from);
            rewritten += tag;
            from = at + frame.matchedLength();
        }
        rewritten += line.midRef(from);
        out << rewritten << '\n';
    }
    out.flush();
    if (out.status() != QTextStream::Ok || !copy.flush() ||
        std::rename(QFile::encodeName(copy.fileName()).constData(), QFile::encodeName(copyPath).constData()) != 0) {
        ZLV_LOG(0, kLog, "Error: unable to open the template help file.");
        return HELP_NO_COPY;
    }
    copy.setAutoRemove(false);
    return HELP_SHOWN;
}

int CHelpProvider::openPage(const QString& path)
{
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
        ZLV_LOG(0, kLog, "Error: failed to open help file %s", QFile::encodeName(path).constData());
        return HELP_NOT_OPENED;
    }
    return HELP_SHOWN;
}

void showHelpNotFoundMessage(const QString& title, QWidget* parent)
{
    showErrorMessage(parent, title, QObject::tr("Unable to display help for this item."),
                     QObject::tr("The help file associated with this item was not found."));
}
