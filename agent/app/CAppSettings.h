#pragma once
// The agent's settings store: native format, user scope, under the organisation and application
// names.

#include <QSettings>

class CAppSettings : public QSettings {
public:
    explicit CAppSettings(QObject* parent = nullptr);
};
