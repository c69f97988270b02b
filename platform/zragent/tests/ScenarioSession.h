#pragma once
// A session of the migration-agent library on the scenario backend, for tests: the scenario and
// the journal in a private folder, the library initialised, an agent and a migration made. The
// end frees both and ends the library, so that a test can count what it leaked.

#include "platform/zragent/zragent.h"
#include "platform/zragent/testing/zragent_test.h"

#include "testsupport/EnvGuard.h"
#include "testsupport/TestFiles.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

class ScenarioSession {
public:
    explicit ScenarioSession(const QByteArray& scenario, ZLV_INT32 side = ZRV_SIDE_AGENT)
    {
        const QString path = m_dir.filePath("scenario.json");
        writeFile(path, scenario);
        m_env.set("ZLV_ZRAGENT_BACKEND", "scenario:" + QFile::encodeName(path));
        m_env.set("ZLV_ZRAGENT_JOURNAL", QFile::encodeName(journalPath()));
        rc = ZlvZRVApi_Init(0, 0, nullptr);
        if (rc >= 0)
            rc = ZlvZRAgent_Create(&agent);
        if (rc >= 0)
            rc = ZlvZRVMigration_Create(agent, 0, side, &migration);
    }
    ~ScenarioSession() { end(); }
    ScenarioSession(const ScenarioSession&) = delete;
    ScenarioSession& operator=(const ScenarioSession&) = delete;

    // Frees the agent and the migration and ends the library; events still pending are dropped.
    void end()
    {
        if (m_ended)
            return;
        m_ended = true;
        if (migration)
            ZlvZRVHandle_Free(migration);
        if (agent)
            ZlvZRVHandle_Free(agent);
        migration = agent = 0;
        if (rc >= 0)
            ZlvZRVApi_Deinit();
    }

    QString dir() const { return m_dir.path(); }
    QString journalPath() const { return m_dir.filePath("journal.jsonl"); }
    QByteArray journalBytes() const { return readFile(journalPath()); }
    // The journal's lines; a line that is no JSON object shows as an empty one.
    QList<QJsonObject> journal() const
    {
        QList<QJsonObject> lines;
        for (const QByteArray& line : journalBytes().split('\n')) {
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        }
        return lines;
    }
    // The journal lines of one function.
    QList<QJsonObject> calls(const QString& name) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject& line : journal()) {
            if (line.value("call").toString() == name)
                found << line;
        }
        return found;
    }

    ZLV_INT32 rc = ZRV_E_FAIL;
    ZRV_HANDLE agent = 0;
    ZRV_HANDLE migration = 0;

private:
    QTemporaryDir m_dir;
    EnvGuard m_env;
    bool m_ended = false;
};
