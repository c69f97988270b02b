#pragma once
// An id of --uuid-list. An update's id is a GUID: "{5E1F0C2A-...}", "5e1f0c2a-..." and the same
// with blanks around the separator name one update, so ids are compared as GUIDs; an id that is no
// GUID is compared as its text. A refused id is named as it was typed.

#include <QList>
#include <QString>

struct UpdateId {
    QString typed; // as it stood between the separators, blanks around it dropped
    QString key;   // what is compared

    // The ids of the option's value, split at the separator; empty parts name nothing.
    static QList<UpdateId> listOf(const QString& value);
    // What an update's id is compared by: its GUID in one form, or its text.
    static QString keyOf(const QString& uuid);

    bool names(const QString& uuid) const { return !key.isEmpty() && key == keyOf(uuid); }
};
