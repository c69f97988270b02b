#include "problemreport/fuzz/ReportXmlFuzzInput.h"

#include "common/SmartPtr.h"
#include "problemreport/CPackedProblemReport.h"
#include "problemreport/fuzz/FuzzSandbox.h"

#include <QDir>
#include <QFile>

#include <stdlib.h>

void fuzzReportXml(const uint8_t* data, size_t size)
{
    const QString root = ReportFuzz::sandbox();
    if (root.isEmpty())
        return;
    const QString folder = root + QStringLiteral("/Report");
    const QString canary = root + QStringLiteral("/canary");
    QDir(root + QStringLiteral("/Problem Reports")).removeRecursively();
    const QByteArray text(reinterpret_cast<const char*>(data), int(size));
    if (!QDir().mkpath(folder) || !ReportFuzz::writeBytes(folder + QStringLiteral("/Report.xml"), text) ||
        !ReportFuzz::writeBytes(folder + QStringLiteral("/HostInfo.xml"), "host") ||
        !ReportFuzz::writeBytes(canary, "canary"))
        return;

    // The client side with the virtual-machine folder in the sandbox keeps the report off the
    // system's temporary folder; its reports folder is the only other entry made.
    qputenv("ZOLVANE_CONFIG_DIR", QFile::encodeName(root));
    CPackedProblemReport* raw = nullptr;
    if (CPackedProblemReport::createInstance(CPackedProblemReport::ClientSide, &raw, folder) == ReportResult::Ok) {
        SmartPtr<CPackedProblemReport> report(raw);
        for (const QString& path : report->createReportFilesList()) {
            if (!path.startsWith(folder + QLatin1Char('/')) || path.mid(folder.size() + 1).contains(QLatin1Char('/')))
                abort();
        }
        report->convertToProblemReportOldFormat();
        // A text that does not load leaves the report as it was: the clearing below runs on either.
        static_cast<void>(report->fromBaseReport(QString::fromUtf8(text)));
        report->clearSystemLogs();
        report->clearCrashDumps();
    }
    const QStringList beside = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    QFile check(canary);
    const QStringList expected = {QStringLiteral("Problem Reports"), QStringLiteral("Report"), QStringLiteral("canary")};
    if (beside != expected ||
        !check.open(QIODevice::ReadOnly) || check.readAll() != "canary")
        abort();
    ReportFuzz::requireOnlyFilesAndFolders(QFile::encodeName(folder));
    ReportFuzz::removeTree(QFile::encodeName(folder));
}
