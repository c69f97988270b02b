#pragma once
// Every function of zragent.h, callable by name with its input values as JSON: the table behind
// the zlv-zrvcall tool. Handles, integers and booleans are JSON numbers (or "$name" of a value
// named before); texts and data are strings; a callback is "print" (prints each event) or null.

#include "platform/zragent/zragent.h"

#include <QJsonArray>
#include <QMap>
#include <QString>
#include <QVector>

#include <functional>

namespace zrvcall {

struct OutValue {
    QString name;
    QString text;       // as printed
    quint64 number = 0; // what "$name" stands for afterwards
};

struct Context {
    QMap<QString, quint64> names;   // "agent", "migration", then each out value by name
    QString error;                  // set when an argument cannot be read
};

struct CallEntry {
    const char* name;
    // Runs the function with the JSON arguments; the out values are filled on success.
    std::function<ZLV_INT32(Context&, const QJsonArray&, QVector<OutValue>&)> run;
};

const QVector<CallEntry>& callTable();
const CallEntry* findCall(const QString& name);

// One line on standard output; the library's thread prints events through it too.
void printLine(const QString& line);

} // namespace zrvcall
