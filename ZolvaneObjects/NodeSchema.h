#pragma once
// The one implementation of the generated document classes. A class describes its members once
// (tag, value type, default, occurrence, attribute form, check order); the tables below carry
// typed accessors for each member, and CNodeSchema reads, writes, copies and resets any class
// from its table. Classes are produced from compact descriptions by NodeGenerator.py.

#include "ZolvaneObjects/CBaseNode.h"
#include "ZolvaneObjects/NodeListMerge.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QUrl>
#include <QUuid>

#include <vector>

enum class Occurs : unsigned char {
    Required, // absent: the read fails with the minOccurs message
    Expected, // absent: a warning
    Optional, // absent: nothing
};

// Text forms of the value types.
struct BoolCodec {
    using Value = bool;
    using Arg = bool;
    static bool fromText(const QString& s) { return s.toLongLong() != 0; }
    static QString toText(bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); }
    static QVariant toVariant(bool v) { return v; }
    static bool fromVariant(const QVariant& v) { return v.toBool(); }
};

// Signed 32-bit values (and enumerations stored as them): read as 64-bit, low 32 bits kept.
template <class E = qint32>
struct IntCodec {
    using Value = E;
    using Arg = E;
    static E fromText(const QString& s) { return E(qint32(quint32(quint64(s.toLongLong())))); }
    static QString toText(E v) { return QString::number(qint32(v)); }
    static QVariant toVariant(E v) { return qint32(v); }
    static E fromVariant(const QVariant& v) { return E(qint32(quint32(quint64(v.toLongLong())))); }
};

struct UIntCodec {
    using Value = quint32;
    using Arg = quint32;
    static quint32 fromText(const QString& s) { return s.toUInt(); }
    static QString toText(quint32 v) { return QString::number(v); }
    static QVariant toVariant(quint32 v) { return v; }
    static quint32 fromVariant(const QVariant& v) { return v.toUInt(); }
};

struct UInt64Codec {
    using Value = quint64;
    using Arg = quint64;
    static quint64 fromText(const QString& s) { return s.toULongLong(); }
    static QString toText(quint64 v) { return QString::number(v); }
    static QVariant toVariant(quint64 v) { return qulonglong(v); }
    static quint64 fromVariant(const QVariant& v) { return v.toULongLong(); }
};

struct Int64Codec {
    using Value = qint64;
    using Arg = qint64;
    static qint64 fromText(const QString& s) { return s.toLongLong(); }
    static QString toText(qint64 v) { return QString::number(v); }
    static QVariant toVariant(qint64 v) { return qlonglong(v); }
    static qint64 fromVariant(const QVariant& v) { return v.toLongLong(); }
};

struct StringCodec {
    using Value = QString;
    using Arg = const QString&;
    static QString fromText(const QString& s) { return s; }
    static QString toText(const QString& v) { return v; }
    static QVariant toVariant(const QString& v) { return v; }
    static QString fromVariant(const QVariant& v) { return v.toString(); }
};

struct UrlCodec {
    using Value = QUrl;
    using Arg = const QUrl&;
    static QUrl fromText(const QString& s) { return QUrl(s); }
    static QString toText(const QUrl& v) { return v.toString(); }
    static QVariant toVariant(const QUrl& v) { return v; }
    static QUrl fromVariant(const QVariant& v) { return v.toUrl(); }
};

// Bytes written as base64 text; the text is read as Latin-1.
struct Base64Codec {
    using Value = QByteArray;
    using Arg = const QByteArray&;
    static QByteArray fromText(const QString& s) { return QByteArray::fromBase64(s.toLatin1()); }
    static QString toText(const QByteArray& v) { return QString::fromLatin1(v.toBase64()); }
    static QVariant toVariant(const QByteArray& v) { return v; }
    static QByteArray fromVariant(const QVariant& v) { return v.toByteArray(); }
};

// Date and time kept in local time and written as UTC text, to the second. Each local-time
// conversion costs a look-up of the time zone; documents repeat their few times over thousands
// of records, so the conversions are remembered for a moment: a change of the TZ variable is
// seen at once, a changed zone file within a second.
struct UtcDateTimeCodec {
    using Value = QDateTime;
    using Arg = const QDateTime&;
    static QDateTime fromText(const QString& s);
    static QString toText(const QDateTime& v);
    static QVariant toVariant(const QDateTime& v) { return v; }
    static QDateTime fromVariant(const QVariant& v) { return v.toDateTime(); }
};

// A UUID in braces; a text that is no UUID reads as the null UUID.
struct UuidCodec {
    using Value = QUuid;
    using Arg = const QUuid&;
    static QUuid fromText(const QString& s) { return QUuid(s); }
    static QString toText(const QUuid& v) { return v.toString(); }
    static QVariant toVariant(const QUuid& v) { return v; }
    static QUuid fromVariant(const QVariant& v) { return v.toUuid(); }
};

using NodeOp = void (*)(CBaseNode*);

// Selects the constructor of an object that is about to be read in full: its lists exist, its
// fields are left for the read's own defaults.
struct NodeForFullRead {};

struct NodeField {
    const char* tag;
    const char* attribute; // name of the attribute form; null for repeated fields
    Occurs occurs;
    bool repeated;         // a string list, one element per value
    NodeOp setDefault;
    void (*readText)(CBaseNode*, const QString&); // scalar: convert and set; repeated: append
    NodeOp clear;                                 // repeated only: empty the list
    QString (*text)(const CBaseNode*);            // scalar only
    QStringList (*texts)(const CBaseNode*);       // repeated only
    void (*copy)(CBaseNode*, const CBaseNode*);
    bool (*equal)(const CBaseNode*, const CBaseNode*);
    QVariant (*get)(const CBaseNode*);
    void (*set)(CBaseNode*, const QVariant&, bool* changed);
    // Optional: the field is written only while this holds (given the getXml flag, true when
    // the element goes to a saved file).
    bool (*written)(const CBaseNode*, bool forFile);
};

struct NodeList {
    const char* tag;
    Occurs occurs;
    bool single; // a child document (always one object) rather than a list of items
    int (*count)(const CBaseNode*);
    CBaseNode* (*at)(const CBaseNode*, int);
    CBaseNode* (*make)(const CBaseNode* source); // a copy of source, or a default object for null
    CBaseNode* (*makeForRead)();
    void (*append)(CBaseNode*, CBaseNode*);
    NodeOp clear; // deletes every object once, even one that stands in the list twice
    // The rest is optional (null when unused).
    bool (*written)(const CBaseNode*); // the list is written only while this holds
    // Classes with property paths: the list part of the comparison and the merge, and the
    // object's own list-item editing.
    void (*diff)(const CBaseNode* node, const CBaseNode* other, QStringList* paths);
    bool (*merge)(CBaseNode* node, const CBaseNode* other, const CBaseNode* base,
                  const QString& name, bool flag);
    int (*addListItem)(CBaseNode* object, const QString& path);
    bool (*deleteListItem)(CBaseNode* object, const QString& path);
    void (*remove)(CBaseNode* node, CBaseNode* object); // takes the object out and deletes it
};

// A list whose items are made by a function of their own: a copy of the source (which may be
// of a derived class), or a default item for null.
inline NodeList withItemMaker(NodeList list, CBaseNode* (*make)(const CBaseNode*))
{
    list.make = make;
    return list;
}

struct NodeMember {
    bool isList;
    unsigned short index;
};

class CNodeSchema {
public:
    CNodeSchema(const char* className, const char* tag, bool propertyPaths,
                std::vector<NodeField> fields, std::vector<NodeList> lists,
                std::vector<NodeMember> order, std::vector<NodeMember> checks);

    const char* className() const { return m_className; }
    const char* tag() const { return m_tag; }
    bool hasPropertyPaths() const { return m_paths; }
    const std::vector<NodeField>& fields() const { return m_fields; }
    const std::vector<NodeList>& lists() const { return m_lists; }

    QDomElement getXml(const CBaseNode* node, QDomDocument* document, bool withoutRootId) const;
    ZLV_RESULT readXml(CBaseNode* node, QDomElement* element, const QString& elementName,
                       bool patch) const;
    ZLV_RESULT readStream(CBaseNode* node, NodeStreamReader& in, const QString& elementName) const;
    void writeXml(const CBaseNode* node, DomWriter::Utf8Text& out, const XmlPlacement& at,
                  bool withoutRootId) const;
    void refreshPaths(CBaseNode* node) const;
    void setDefaults(CBaseNode* node, QDomElement* element) const;
    void initLists(CBaseNode* node) const;
    void clearLists(CBaseNode* node) const;
    void clearListsInReadXml(CBaseNode* node, bool patch, const QStringList& words,
                             bool hasDynLists) const;
    void syncItemIds(CBaseNode* node) const;
    // Copies the base state, every member, then calls the CustomCopy hook.
    void copy(CBaseNode* target, const CBaseNode* source) const;

    // Property paths, comparison, merge and list-item editing of the classes with property
    // paths (NodePaths.cpp).
    QVariant getPropertyValue(const CBaseNode* node, const QString& path) const;
    bool setPropertyValue(CBaseNode* node, const QString& path, const QVariant& value,
                          bool* changed) const;
    void diffFields(const CBaseNode* node, const CBaseNode* other, QStringList* paths) const;
    bool mergeFields(CBaseNode* node, const CBaseNode* other, const CBaseNode* base,
                     bool flag) const;
    int addListItem(CBaseNode* node, const QString& path) const;
    bool deleteListItem(CBaseNode* node, const QString& path) const;

private:
    bool streamable() const;

    const char* m_className;
    const char* m_tag;
    bool m_paths;
    std::vector<NodeField> m_fields;
    std::vector<NodeList> m_lists;
    std::vector<NodeMember> m_order;
    std::vector<NodeMember> m_checks;
    bool m_streamable;
    QString m_tagText;
    std::vector<QString> m_listTags;
    std::vector<QString> m_fieldTags;
    // The same tags measured once: a list's every element is matched against them.
    std::vector<QLatin1String> m_listNames;
    std::vector<QLatin1String> m_fieldNames;
    std::vector<std::vector<size_t>> m_sameTag; // per field, every field of its tag, in order
    std::vector<size_t> m_attributeFields;      // scalar fields with an attribute form
};

// Accessors of a scalar field of class O, stored in member M and set through setter S (which
// may emit a change signal).
template <class O, class Codec, typename Codec::Value O::*M, void (O::*S)(typename Codec::Arg)>
struct ScalarField {
    static const O* self(const CBaseNode* n) { return static_cast<const O*>(n); }
    static O* self(CBaseNode* n) { return static_cast<O*>(n); }
    static void readText(CBaseNode* n, const QString& t) { (self(n)->*S)(Codec::fromText(t)); }
    static QString text(const CBaseNode* n) { return Codec::toText(self(n)->*M); }
    static void copy(CBaseNode* d, const CBaseNode* s) { (self(d)->*S)(self(s)->*M); }
    static bool equal(const CBaseNode* a, const CBaseNode* b) { return self(a)->*M == self(b)->*M; }
    static QVariant get(const CBaseNode* n) { return Codec::toVariant(self(n)->*M); }
    static void set(CBaseNode* n, const QVariant& v, bool* changed)
    {
        const typename Codec::Value value = Codec::fromVariant(v);
        if (changed)
            *changed = !(value == self(n)->*M);
        (self(n)->*S)(value);
    }
    static NodeField make(const char* tag, const char* attribute, Occurs occurs, NodeOp setDefault,
                          bool (*written)(const CBaseNode*, bool) = nullptr)
    {
        return {tag, attribute, occurs, false, setDefault, readText, nullptr, text, nullptr,
                copy, equal, get, set, written};
    }
};

// A repeated string field held as QStringList takes any value QVariant turns into a string
// list; one held as QList<QString> is its own registered type and takes only that type.
inline QVariant stringListVariant(const QStringList& v) { return v; }
inline QVariant stringListVariant(const QList<QString>& v) { return QVariant::fromValue(v); }
template <class L>
L stringListFromVariant(const QVariant& v);
template <>
inline QStringList stringListFromVariant<QStringList>(const QVariant& v) { return v.toStringList(); }
template <>
inline QList<QString> stringListFromVariant<QList<QString>>(const QVariant& v)
{
    return v.userType() == qMetaTypeId<QList<QString>>() ? v.value<QList<QString>>() : QList<QString>();
}

// Accessors of a repeated string field.
template <class O, class L, L O::*M, void (O::*S)(const L&)>
struct RepeatedField {
    static const O* self(const CBaseNode* n) { return static_cast<const O*>(n); }
    static O* self(CBaseNode* n) { return static_cast<O*>(n); }
    static void readText(CBaseNode* n, const QString& t) { (self(n)->*M).append(t); }
    static void clear(CBaseNode* n) { (self(n)->*S)(L()); }
    static QStringList texts(const CBaseNode* n) { return QStringList(self(n)->*M); }
    static void copy(CBaseNode* d, const CBaseNode* s) { (self(d)->*S)(self(s)->*M); }
    static bool equal(const CBaseNode* a, const CBaseNode* b) { return self(a)->*M == self(b)->*M; }
    static QVariant get(const CBaseNode* n) { return stringListVariant(self(n)->*M); }
    static void set(CBaseNode* n, const QVariant& v, bool* changed)
    {
        const L value = stringListFromVariant<L>(v);
        if (changed)
            *changed = value != self(n)->*M;
        (self(n)->*S)(value);
    }
    static NodeField make(const char* tag, Occurs occurs)
    {
        return {tag, nullptr, occurs, true, clear, readText, clear, nullptr, texts,
                copy, equal, get, set, nullptr};
    }
};

// Accessors of a list of owned objects of class I.
template <class O, class I, QList<I*> O::*L>
struct ObjectList {
    static const O* self(const CBaseNode* n) { return static_cast<const O*>(n); }
    static O* self(CBaseNode* n) { return static_cast<O*>(n); }
    static int count(const CBaseNode* n) { return (self(n)->*L).size(); }
    static CBaseNode* at(const CBaseNode* n, int i) { return (self(n)->*L).at(i); }
    static CBaseNode* make(const CBaseNode* source) { return new I(static_cast<const I*>(source)); }
    static CBaseNode* makeForRead() { return new I(NodeForFullRead()); }
    static void append(CBaseNode* n, CBaseNode* item) { (self(n)->*L).append(static_cast<I*>(item)); }
    static void clear(CBaseNode* n)
    {
        QList<I*>& list = self(n)->*L;
        while (!list.isEmpty()) {
            I* item = list.takeFirst();
            list.removeAll(item);
            delete item;
        }
    }
    static NodeList describe(const char* tag, Occurs occurs, bool single,
                             bool (*written)(const CBaseNode*) = nullptr)
    {
        return {tag, occurs, single, count, at, make, makeForRead, append, clear, written,
                nullptr, nullptr, nullptr, nullptr, nullptr};
    }
    // For classes with property paths; I has diffFields, mergeFields, addListItem and
    // deleteListItem of its own.
    static NodeList describeWithPaths(const char* tag, Occurs occurs, bool single,
                                      bool (*written)(const CBaseNode*) = nullptr)
    {
        return {tag, occurs, single, count, at, make, makeForRead, append, clear, written,
                single ? diffChildren : diffItems, single ? mergeChildren : mergeItems,
                addListItem, deleteListItem, remove};
    }

private:
    static void diffChildren(const CBaseNode* n, const CBaseNode* o, QStringList* paths)
    {
        const QList<I*>& own = self(n)->*L;
        const QList<I*>& other = self(o)->*L;
        for (int i = 0, k = qMin(own.size(), other.size()); i < k; ++i)
            own.at(i)->diffFields(other.at(i), paths);
    }
    static void diffItems(const CBaseNode* n, const CBaseNode* o, QStringList* paths)
    {
        diffNodeLists(n, self(n)->*L, self(o)->*L, paths);
    }
    static bool mergeChildren(CBaseNode* n, const CBaseNode* o, const CBaseNode* b, const QString&,
                              bool flag)
    {
        const QList<I*>& own = self(n)->*L;
        const QList<I*>& other = self(o)->*L;
        const QList<I*>& base = self(b)->*L;
        for (int i = 0, k = qMin(own.size(), qMin(other.size(), base.size())); i < k; ++i) {
            if (own.at(i)->mergeFields(other.at(i), base.at(i), flag))
                continue;
            QString suffix = QStringLiteral(".");
            if (own.size() >= 2)
                suffix += QLatin1Char('[') + QString::number(i) + QLatin1Char(']');
            n->setErrorMessage(n->GetErrorMessage() + suffix + own.at(i)->GetErrorMessage());
            return false;
        }
        return true;
    }
    static bool mergeItems(CBaseNode* n, const CBaseNode* o, const CBaseNode* b,
                           const QString& name, bool flag)
    {
        return mergeNodeLists(n, self(n)->*L, self(o)->*L, self(b)->*L, name, flag);
    }
    static int addListItem(CBaseNode* object, const QString& path) { return static_cast<I*>(object)->addListItem(path); }
    static bool deleteListItem(CBaseNode* object, const QString& path) { return static_cast<I*>(object)->deleteListItem(path); }
    static void remove(CBaseNode* n, CBaseNode* object)
    {
        I* item = static_cast<I*>(object);
        (self(n)->*L).removeAll(item);
        delete item;
    }
};
