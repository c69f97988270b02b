// zlv-zrvcall [--host-root DIR] SCENARIO JOURNAL CALLS.json
//
// Runs calls of the migration-agent library on the scenario backend: makes an agent and a
// migration (named "agent" and "migration"), then each call of CALLS.json, a JSON array of
// ["Function", argument...]. Prints "Function rc=0x%X" per call and " name=value" per out value;
// an out value may be passed to later calls as "$name". Secrets print as "***".
// Exit status: 0 when every call ran, 1 when the agent or the migration could not be made,
// 2 for a wrong command line or calls file.

#include "platform/zragent/tool/CallTable.h"
#include "platform/zragent/testing/zragent_test.h"

#include "common/HostRoot.h"
#include "common/Logger.h"
#include "common/QtMessageLog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

using zrvcall::printLine;

namespace {

int usage()
{
    fputs("usage: zlv-zrvcall [--host-root DIR] SCENARIO JOURNAL CALLS.json\n", stderr);
    return 2;
}

int fail(const QString& message)
{
    fprintf(stderr, "zlv-zrvcall: %s\n", message.toUtf8().constData());
    return 2;
}

QString hex(ZLV_INT32 rc)
{
    return QString::number(quint32(rc), 16).toUpper();
}

} // namespace

int main(int argc, char** argv)
{
    installQtMessageLog();
    SetConsoleLogging(0);
    QStringList args;
    for (int k = 1; k < argc; ++k)
        args << QString::fromLocal8Bit(argv[k]);
    if (args.size() >= 2 && args[0] == "--host-root") {
        setHostRoot(args[1]);
        args = args.mid(2);
    }
    if (args.size() != 3)
        return usage();

    QFile file(args[2]);
    if (!file.open(QIODevice::ReadOnly))
        return fail(args[2] + ": " + file.errorString());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return fail(args[2] + ": " + (doc.isArray() || error.error ? error.errorString() : QString("not a JSON array")));
    const QJsonArray calls = doc.array();
    for (int k = 0; k < calls.size(); ++k) {
        const QJsonArray call = calls[k].toArray();
        if (call.isEmpty() || !zrvcall::findCall(call.first().toString()))
            return fail(QString("call %1: not [\"Function\", argument...] of a known function").arg(k + 1));
    }

    setenv("ZLV_ZRAGENT_BACKEND", ("scenario:" + args[0]).toLocal8Bit().constData(), 1);
    setenv("ZLV_ZRAGENT_JOURNAL", args[1].toLocal8Bit().constData(), 1);

    ZRV_HANDLE hAgent = 0, hMigration = 0;
    ZLV_INT32 rc = ZlvZRVApi_Init(0, 0, nullptr);
    if (rc >= 0)
        rc = ZlvZRAgent_Create(&hAgent);
    if (rc >= 0)
        rc = ZlvZRVMigration_Create(hAgent, 0, ZRV_SIDE_AGENT, &hMigration);
    if (rc < 0) {
        fprintf(stderr, "zlv-zrvcall: the agent and the migration could not be made: 0x%X\n", unsigned(rc));
        if (hAgent)
            ZlvZRVHandle_Free(hAgent);
        return 1;
    }

    zrvcall::Context ctx;
    ctx.names["agent"] = hAgent;
    ctx.names["migration"] = hMigration;
    int status = 0;
    for (int k = 0; k < calls.size() && status == 0; ++k) {
        const QJsonArray call = calls[k].toArray();
        const zrvcall::CallEntry* entry = zrvcall::findCall(call.first().toString());
        QVector<zrvcall::OutValue> outs;
        rc = entry->run(ctx, call, outs);
        if (!ctx.error.isEmpty()) {
            status = fail(QString("call %1 (%2): %3").arg(k + 1).arg(entry->name, ctx.error));
            break;
        }
        printLine(QString("%1 rc=0x%2").arg(entry->name, hex(rc)));
        for (const zrvcall::OutValue& out : outs) {
            printLine(QString(" %1=%2").arg(out.name, out.text));
            ctx.names[out.name] = out.number;
        }
    }

    // Events that the calls set off are printed before the session ends.
    zragent_test_wait_idle(10000);
    ZlvZRVHandle_Free(hMigration);
    ZlvZRVHandle_Free(hAgent);
    ZlvZRVApi_Deinit();
    return status;
}
