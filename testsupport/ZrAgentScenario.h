#pragma once
// The migration-agent library's scenario backend for one test: the scenario and the journal in a
// private folder, named by the library's settings until the end of the test. The library reads
// the scenario at its next first initialisation.

#include "testsupport/EnvGuard.h"
#include "testsupport/TestFiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

class ZrAgentScenario {
public:
    explicit ZrAgentScenario(const QByteArray& scenario = "{}") { use(scenario); }

    // Replaces the scenario; the journal goes on.
    void use(const QByteArray& scenario)
    {
        const QString path = m_dir.filePath(QStringLiteral("scenario-%1.json").arg(++m_count));
        writeFile(path, scenario);
        m_env.set("ZLV_ZRAGENT_BACKEND", "scenario:" + QFile::encodeName(path));
        m_env.set("ZLV_ZRAGENT_JOURNAL", QFile::encodeName(journalPath()));
    }

    QString dir() const { return m_dir.path(); }
    QString journalPath() const { return m_dir.filePath(QStringLiteral("journal.jsonl")); }
    // The journal's lines; a line that is no JSON object shows as an empty one.
    QList<QJsonObject> journal() const
    {
        QList<QJsonObject> lines;
        for (const QByteArray& line : readFile(journalPath()).split('\n')) {
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        }
        return lines;
    }
    // The calls of one function, in order.
    QList<QJsonObject> calls(const QString& name) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject& line : journal()) {
            if (line.value(QStringLiteral("call")).toString() == name)
                found << line;
        }
        return found;
    }

private:
    QTemporaryDir m_dir;
    EnvGuard m_env;
    int m_count = 0;
};
