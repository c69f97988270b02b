/*
 * Opens the per-user settings store located by the organization and application names, which must
 * therefore be set beforehand.
 */
#include "agent/app/CAppSettings.h"

#include "common/Logger.h"

#include <QCoreApplication>

CAppSettings::CAppSettings(QObject* parent)
    : QSettings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                QCoreApplication::applicationName(), parent)
{
    ZLV_LOG(3, "hostshifter", "Agent settings storage path is '%s'", qUtf8Printable(fileName()));
}
