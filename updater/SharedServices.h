#pragma once
// The few calls this program makes into shared helpers that live in common/.
// TODO(lead): once the argument-list and locale helpers are merged, forward these to
// CommandLine::toStringList/hasKey/getValueByKey, setDefaultLocale and getLocalizedResourcesDir.

#include <QString>
#include <QStringList>

namespace UpdaterShared {

QStringList argumentList(int argc, char** argv);
bool hasKey(const QStringList& args, const QString& key);
QString valueByKey(const QStringList& args, const QString& key);

void setDefaultLocale();
QString localizedResourcesDir();

} // namespace UpdaterShared

namespace UpdaterShared {
// The product configuration directory (ZOLVANE_CONFIG_DIR, else the built-in default).
QString dispatcherConfigDir();
} // namespace UpdaterShared
