#include "agent/app/Translations.h"

#include "common/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTranslator>

namespace {

const char kLog[] = "ZlvLocale";

QPointer<QTranslator> g_agentTranslator;
QPointer<QTranslator> g_qtTranslator;

// The canonical path of the catalogue; empty when it does not exist (or no folder is given: an
// empty folder must not mean the working directory).
QString cataloguePath(const QString& folder, const char* name)
{
    return folder.isEmpty() ? QString() : QFileInfo(QDir(folder), QLatin1String(name)).canonicalFilePath();
}

// Exactly that file: without a suffix Qt would try "<path>.qm" first.
bool loadFile(QTranslator& translator, const QString& path)
{
    return !path.isEmpty() && translator.load(path, QString(), QString(), QString::fromLatin1(""));
}

void drop(QPointer<QTranslator>& translator)
{
    QCoreApplication::removeTranslator(translator);
    delete translator.data();
}

} // namespace

bool loadTranslations(const QString& folder)
{
    ZLV_LOG(2, kLog, "Load the translation files from '%s'", qUtf8Printable(folder));
    for (QPointer<QTranslator>* translator : {&g_agentTranslator, &g_qtTranslator}) {
        if (!*translator)
            *translator = new QTranslator(QCoreApplication::instance());
    }
    const bool loaded = loadFile(*g_agentTranslator, cataloguePath(folder, "zolvane.qm")) &&
                        loadFile(*g_qtTranslator, cataloguePath(folder, "qt.qm"));
    if (loaded) {
        for (QTranslator* translator : {g_agentTranslator.data(), g_qtTranslator.data()}) {
            QCoreApplication::removeTranslator(translator);
            QCoreApplication::installTranslator(translator);
        }
        return true;
    }
    drop(g_agentTranslator);
    drop(g_qtTranslator);
    ZLV_LOG(2, kLog, "Failed to load the translation files");
    return false;
}
