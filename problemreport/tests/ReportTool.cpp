// zlv-reporttool COMMAND ...: packed problem reports from the command line, for the shell tests
// and the benchmarks (filling a report from the host is zlv-reportruns fill). The trace log goes to standard error; results go to standard output.
// Exit status 0 success, 1 failure ("result 0x%08X"), 2 bad command line.
//
//   create [--side N] [--text ITEM=FILE]... [--log PATH=NAME]... [--dump PATH]... [--pack]
//          [--out FILE] [--keep]
//   import FILE [--side N] [--keep]
//   pack FOLDER [--side N] [--out FILE] [--keep]
//   post FILE [--type N] [--cancel-after BYTES] [--ignore-cert-errors] [--timeouts L,R,P]
//          posts the file's bytes to the report server (of report type N, default none) and
//          prints "progress <sent> <total>", "answer <item>" and the result; --cancel-after
//          cancels once that many bytes went out; --timeouts shortens the watchdog (ms).
//   form-post FILE [--type N] [--product NAME] [--multipart] [--ca PEM]
//          posts over the HTTP client: the file as the report XML of the form fields, or with
//          --multipart as the one multipart part; --ca adds a CA to the trusted ones. Prints
//          "status <HTTP status>" and "error <text>" when the request failed.
//
// Without --keep the report's folder (one the tool made, not the folder given to pack) and its
// archive (on the temporary sides 2 and 3) go when the tool ends; --out keeps a copy of the archive.

#include "common/Logger.h"
#include "common/QtMessageLog.h"
#include "http/CHttpClient.h"
#include "problemreport/CPackedProblemReport.h"
#include "problemreport/CProblemReportPostWrap.h"
#include "problemreport/CProblemReportUtils.h"

#include <QCoreApplication>

#include <QEventLoop>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QStringList>

#include <stdio.h>
#include <string.h>

#include <climits>
#include <functional>

namespace {

enum Exit { ExitOk = 0, ExitFailed = 1, ExitUsage = 2 };

// A report that outlives the tool's end: its destructor would remove what --keep keeps.
CPackedProblemReport* g_kept = nullptr;

struct Options {
    CPackedProblemReport::packedReportSide side = CPackedProblemReport::AgentSide;
    QStringList positional;
    QList<QPair<QString, QString>> texts; // item, file
    QList<QPair<QString, QString>> logs;  // path, name
    QStringList dumps;
    QString out;
    bool pack = false;
    bool keep = false;
    int type = -1;
    qint64 cancelAfter = -1;
    bool ignoreCertErrors = false;
    QList<int> timeouts;
    QString product;
    bool multipart = false;
    QString ca;
};

bool splitPair(const QString& text, QPair<QString, QString>* pair)
{
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals <= 0)
        return false;
    *pair = {text.left(equals), text.mid(equals + 1)};
    return true;
}

bool parse(int argc, char** argv, Options* options)
{
    for (int i = 0; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const bool hasValue = i + 1 < argc;
        const QString value = hasValue ? QString::fromLocal8Bit(argv[i + 1]) : QString();
        QPair<QString, QString> pair;
        if (arg == QLatin1String("--pack")) {
            options->pack = true;
        } else if (arg == QLatin1String("--keep")) {
            options->keep = true;
        } else if (arg == QLatin1String("--ignore-cert-errors")) {
            options->ignoreCertErrors = true;
        } else if (arg == QLatin1String("--multipart")) {
            options->multipart = true;
        } else if (!arg.startsWith(QLatin1String("--"))) {
            options->positional << arg;
        } else if (!hasValue) {
            return false;
        } else if (arg == QLatin1String("--side")) {
            bool ok = false;
            options->side = CPackedProblemReport::packedReportSide(value.toInt(&ok));
            if (!ok)
                return false;
            ++i;
        } else if (arg == QLatin1String("--product")) {
            options->product = value;
            ++i;
        } else if (arg == QLatin1String("--ca")) {
            options->ca = value;
            ++i;
        } else if (arg == QLatin1String("--type")) {
            bool ok = false;
            options->type = value.toInt(&ok);
            if (!ok)
                return false;
            ++i;
        } else if (arg == QLatin1String("--cancel-after")) {
            bool ok = false;
            options->cancelAfter = value.toLongLong(&ok);
            if (!ok || options->cancelAfter < 0)
                return false;
            ++i;
        } else if (arg == QLatin1String("--timeouts")) {
            for (const QString& part : value.split(QLatin1Char(','))) {
                bool ok = false;
                options->timeouts << part.toInt(&ok);
                if (!ok || options->timeouts.last() <= 0)
                    return false;
            }
            if (options->timeouts.size() != 3)
                return false;
            ++i;
        } else if (arg == QLatin1String("--out")) {
            options->out = value;
            ++i;
        } else if (arg == QLatin1String("--dump")) {
            options->dumps << value;
            ++i;
        } else if ((arg == QLatin1String("--text") || arg == QLatin1String("--log")) && splitPair(value, &pair)) {
            (arg == QLatin1String("--text") ? options->texts : options->logs) << pair;
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

int exitFailed(ReportResult result)
{
    printf("result 0x%08X\n", toZlvResult(result));
    return ExitFailed;
}

// The document items take the item's XML text.
template <class Item>
std::function<void(CPackedProblemReport&, const QString&)> document(void (CPackedProblemReport::*set)(Item*))
{
    return [set](CPackedProblemReport& report, const QString& text) {
        auto* item = new Item;
        item->fromString(text, false);
        (report.*set)(item);
    };
}

std::function<void(CPackedProblemReport&, const QString&)> text(void (CPackedProblemReport::*set)(const QString&))
{
    return [set](CPackedProblemReport& report, const QString& value) { (report.*set)(value); };
}

const struct {
    const char* item;
    std::function<void(CPackedProblemReport&, const QString&)> set;
} kItems[] = {
    {"QxReport",
     [](CPackedProblemReport& report, const QString& value) {
         auto* item = new CRepQxReport;
         item->setReport(value);
         report.setQxReport(item);
     }},
    {"AdvancedVmInfo", document(&CPackedProblemReport::setAdvancedVmInfo)},
    {"KeyboardMouseProfiles", document(&CPackedProblemReport::setKeyboardMouseProfiles)},
    {"ClientInfo", document(&CPackedProblemReport::setClientInfo)},
    {"HostStatistic", text(&CPackedProblemReport::setHostStatistic)},
    {"HostInfo", text(&CPackedProblemReport::setHostInfo)},
    {"MoreHostInfo", text(&CPackedProblemReport::setMoreHostInfo)},
    {"AllProcesses", text(&CPackedProblemReport::setAllProcesses)},
    {"AllProcessesSamples", text(&CPackedProblemReport::setAllProcessesSamples)},
    {"LoadedDrivers", text(&CPackedProblemReport::setLoadedDrivers)},
    {"ClientProxyInfo", text(&CPackedProblemReport::setClientProxyInfo)},
    {"AppConfig", text(&CPackedProblemReport::setAppConfig)},
    {"NetConfig", text(&CPackedProblemReport::setNetConfig)},
    {"MonitorData", text(&CPackedProblemReport::setMonitorData)},
    {"PerformanceCounters", text(&CPackedProblemReport::setPerformanceCounters)},
    {"VmConfig", text(&CPackedProblemReport::setVmConfig)},
    {"VmUpdaterInfo", text(&CPackedProblemReport::setVmUpdaterInfo)},
    {"GuestOs", text(&CPackedProblemReport::setGuestOs)},
    {"VmDirectory", text(&CPackedProblemReport::setVmDirectory)},
    {"InstalledSoftware", text(&CPackedProblemReport::setInstalledSoftware)},
    {"AppSwitchPackages", text(&CPackedProblemReport::setAppSwitchPackages)},
    {"LaunchdInfo", text(&CPackedProblemReport::setLaunchdInfo)},
    {"FilesMd5InProductBundle", text(&CPackedProblemReport::setFilesMd5InProductBundle)},
};

bool readText(const QString& path, QString* text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *text = QString::fromUtf8(file.readAll());
    return true;
}

bool fill(CPackedProblemReport& report, const Options& options)
{
    for (const auto& entry : options.texts) {
        const auto* row = std::find_if(std::begin(kItems), std::end(kItems),
                                       [&](const auto& r) { return entry.first == QLatin1String(r.item); });
        QString value;
        if (row == std::end(kItems) || !readText(entry.second, &value)) {
            fprintf(stderr, "zlv-reporttool: no item %s, or %s does not read\n", qPrintable(entry.first),
                    qPrintable(entry.second));
            return false;
        }
        row->set(report, value);
    }
    for (const auto& log : options.logs)
        report.appendSystemLog(log.first, log.second);
    for (const QString& path : options.dumps) {
        auto* dump = new CRepCrashDump;
        dump->setPath(path);
        report.appendCrashDump(dump);
    }
    return true;
}

// Packs when asked, copies the archive, prints the paths and lets the report go (with its folder
// when the tool made it) or keeps it.
int finish(CPackedProblemReport* report, const Options& options, bool pack, bool ownFolder)
{
    ReportResult result = ReportResult::Ok;
    if (pack)
        result = report->packReport();
    if (result == ReportResult::Ok && !options.out.isEmpty()) {
        QFile::remove(options.out);
        if (!QFile::copy(report->getArchivePath(), options.out))
            result = ReportResult::PackedReport;
    }
    printf("folder: %s\narchive: %s\n", qPrintable(report->getTempDirPath()), qPrintable(report->getArchivePath()));
    if (options.keep) {
        report->setCleanupTempDir(false);
        g_kept = report;
    } else {
        report->setCleanupTempDir(ownFolder);
        delete report;
    }
    return result == ReportResult::Ok ? ExitOk : exitFailed(result);
}

int create(const Options& options)
{
    if (!options.positional.isEmpty())
        return ExitUsage;
    CPackedProblemReport* report = nullptr;
    const ReportResult result = CPackedProblemReport::createInstance(options.side, &report, QByteArray(), QString());
    if (result != ReportResult::Ok)
        return exitFailed(result);
    if (!fill(*report, options)) {
        report->setCleanupTempDir(true);
        delete report;
        return ExitUsage;
    }
    return finish(report, options, options.pack, true);
}

int import(const Options& options)
{
    if (options.positional.size() != 1)
        return ExitUsage;
    QFile file(options.positional.first());
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "zlv-reporttool: %s does not read\n", qPrintable(file.fileName()));
        return ExitFailed;
    }
    CPackedProblemReport* report = nullptr;
    const ReportResult result = CPackedProblemReport::createInstance(options.side, &report, file.readAll(), file.fileName());
    if (result != ReportResult::Ok)
        return exitFailed(result);
    return finish(report, options, false, true);
}

int pack(const Options& options)
{
    if (options.positional.size() != 1)
        return ExitUsage;
    CPackedProblemReport* report = nullptr;
    const ReportResult result = CPackedProblemReport::createInstance(options.side, &report, options.positional.first());
    if (result != ReportResult::Ok)
        return exitFailed(result);
    return finish(report, options, true, false);
}

// The network layer closes its connections in its own thread after their manager goes.
void settleNetwork()
{
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
}

int post(const Options& options)
{
    if (options.positional.size() != 1)
        return ExitUsage;
    QFile file(options.positional.first());
    if (!file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "cannot read %s\n", QFile::encodeName(file.fileName()).constData());
        return ExitFailed;
    }
    SmartPtr<CPackedProblemReport> report;
    if (options.type != -1) {
        CPackedProblemReport* made = nullptr;
        const ReportResult result =
            CPackedProblemReport::createInstance(CPackedProblemReport::AgentSide, &made, QByteArray(), QString());
        if (result != ReportResult::Ok)
            return exitFailed(result);
        report.reset(made);
        report->setReportType(_ZLV_PROBLEM_REPORT_TYPE(options.type));
    }
    ReportResult outcome = asReportResult(ZLV_E_FAIL);   // no answer came
    QStringList answer;
    {
        CProblemReportPostWrap poster;
        if (report)
            poster.initProblemReport(report);
        // Streamed: the poster reads the file while it sends it, a piece at a time.
        if (file.size() > 0)
            poster.setArchive(file.fileName());
        poster.setIgnoreCertifErrors(options.ignoreCertErrors);
        if (options.timeouts.size() == 3) {
            poster.m_nLookupTimeoutMs = options.timeouts[0];
            poster.m_nRequestTimeoutMs = options.timeouts[1];
            poster.m_nProgressTimeoutMs = options.timeouts[2];
        }
        QObject::connect(&poster, &CProblemReportPostWrap::uploadProgress, [&](qint64 sent, qint64 total) {
            printf("progress %lld %lld\n", static_cast<long long>(sent), static_cast<long long>(total));
            if (options.cancelAfter >= 0 && sent >= options.cancelAfter)
                QMetaObject::invokeMethod(&poster, "cancel", Qt::QueuedConnection);
        });
        QObject::connect(&poster, &CProblemReportPostWrap::complete, [&](ReportResult result, const QStringList& items) {
            outcome = result;
            answer = items;
            QCoreApplication::exit(0);
        });
        poster.start();
        if (!poster.isFinished())
            QCoreApplication::exec();
    }
    // The poster's connection lives in this thread: what it left for deletion goes now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (report)
        report->setCleanupTempDir(true);
    for (const QString& item : answer)
        printf("answer %s\n", item.toUtf8().constData());
    printf("result 0x%08X\n", toZlvResult(outcome));
    return outcome == ReportResult::Ok ? ExitOk : ExitFailed;
}

int formPost(const Options& options)
{
    if (options.positional.size() != 1)
        return ExitUsage;
    // The multipart road reads the file itself, and posts nothing but the wrapping when it cannot.
    QFile file(options.positional.first());
    if (!options.multipart && !file.open(QIODevice::ReadOnly)) {
        fprintf(stderr, "cannot read %s\n", QFile::encodeName(file.fileName()).constData());
        return ExitFailed;
    }
    if (!options.ca.isEmpty()) {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(config.caCertificates() + QSslCertificate::fromPath(options.ca));
        QSslConfiguration::setDefaultConfiguration(config);
    }
    const auto type = _ZLV_PROBLEM_REPORT_TYPE(options.type);
    int status = 0;
    bool failed = true;
    QString error;
    {
        CHttpClient http;
        QObject::connect(&http, &CHttpClient::responseHeaderReceived,
                         [&](const CHttpResponseHeader& response) { status = response.statusCode(); });
        const int id = options.multipart
                           ? CProblemReportUtils::postReport(options.positional.first(), http, type)
                           : CProblemReportUtils::postReport(file.readAll(), http, options.product, type);
        QObject::connect(&http, &CHttpClient::requestFinished, [&](int finished, bool hasError) {
            if (finished != id)
                return;
            failed = hasError;
            error = http.errorString();
            QCoreApplication::exit(0);
        });
        QCoreApplication::exec();
    }
    settleNetwork();
    printf("status %d\n", status);
    if (failed)
        printf("error %s\n", error.toUtf8().constData());
    return !failed && status == 200 ? ExitOk : ExitFailed;
}

const struct {
    const char* name;
    const char* usage;
    int (*run)(const Options&);
} kCommands[] = {
    {"create", "[--side N] [--text ITEM=FILE]... [--log PATH=NAME]... [--dump PATH]... [--pack] [--out FILE] [--keep]",
     create},
    {"import", "FILE [--side N] [--keep]", import},
    {"pack", "FOLDER [--side N] [--out FILE] [--keep]", pack},
    {"post", "FILE [--type N] [--cancel-after BYTES] [--ignore-cert-errors] [--timeouts L,R,P]", post},
    {"form-post", "FILE [--type N] [--product NAME] [--multipart] [--ca PEM]", formPost},
};

int usage()
{
    fputs("usage: zlv-reporttool COMMAND ...\n", stderr);
    for (const auto& command : kCommands)
        fprintf(stderr, "  %s %s\n", command.name, command.usage);
    return ExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    // The client settings are read from the application's settings store.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zolvane Software"));
    installQtMessageLog();
    // Its lines go to standard error only.
    SetConsoleLogging(1);
    log_set_file("/dev", "null");
    if (argc < 2)
        return usage();
    for (const auto& command : kCommands) {
        if (strcmp(argv[1], command.name) != 0)
            continue;
        Options options;
        if (!parse(argc - 2, argv + 2, &options))
            return usage();
        const int status = command.run(options);
        return status == ExitUsage ? usage() : status;
    }
    return usage();
}
