// A libxenserver for the tests: the functions the Xen sources call, each one XML-RPC request of
// the management API sent through the session's own transport (call_func) and its answer read
// back, so that the agent's transport and a real server peer carry every call. Built twice: whole,
// and with ZLV_FAKE_WITHOUT_HVM_POLICY, a library that lacks one of the functions.

#include "agent/core/xen/XenLibTypes.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QXmlStreamReader>

#include <stdlib.h>
#include <string.h>

// C linkage keeps each name unmangled, so a caller can find it by its plain name, and default
// visibility keeps it exported even when the build hides symbols.
#define ZLV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Turns the markup characters into entities that XML itself predefines, so "a<b" travels as
// "a&lt;b" and the peer's parser gives back the original text.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// Recurses through maps and lists. A number has no case of its own and goes out as a string
// through the default branch, so 64-bit values need no integer element.
QString encodeValue(const QVariant& value)
{
    switch (value.type()) {
    case QVariant::Bool:
        return QStringLiteral("<value><boolean>%1</boolean></value>").arg(value.toBool() ? 1 : 0);
    case QVariant::Map: {
        QString members;
        const QVariantMap map = value.toMap();
        // The map iterates in key order, not in insertion order. Name and value are filled in by
        // one arg call, so a key such as "a%2" is not mistaken for a placeholder.
        for (auto it = map.begin(); it != map.end(); ++it)
            members += QStringLiteral("<member><name>%1</name>%2</member>").arg(escaped(it.key()), encodeValue(it.value()));
        return QStringLiteral("<value><struct>%1</struct></value>").arg(members);
    }
    case QVariant::List: {
        QString items;
        for (const QVariant& item : value.toList())
            items += encodeValue(item);
        return QStringLiteral("<value><array><data>%1</data></array></value>").arg(items);
    }
    default:
        return QStringLiteral("<value><string>%1</string></value>").arg(escaped(value.toString()));
    }
}

// Declared ahead because values nest: readArray and readStruct call readValue for their elements,
// and readValue calls them.
QVariant readValue(QXmlStreamReader& reader);

// Starts just after <array> and stops on the matching </array>. Inner arrays cannot end the loop
// early, since readValue consumes them whole; <data> matches neither branch and is passed over. If
// the XML breaks off, the items read so far are returned.
QVariant readArray(QXmlStreamReader& reader)
{
    QVariantList items;
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::Invalid) {
        if (reader.isStartElement() && reader.name() == QLatin1String("value"))
            items.append(readValue(reader));
        else if (reader.isEndElement() && reader.name() == QLatin1String("array"))
            break;
    }
    return items;
}

// Works like readArray for a struct. A value is stored under the last name read, so <name> has to
// come before its <value>, and a repeated name keeps the later value.
QVariant readStruct(QXmlStreamReader& reader)
{
    QVariantMap members;
    QString name;
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::Invalid) {
        if (reader.isStartElement() && reader.name() == QLatin1String("name"))
            name = reader.readElementText();
        else if (reader.isStartElement() && reader.name() == QLatin1String("value"))
            members.insert(name, readValue(reader));
        else if (reader.isEndElement() && reader.name() == QLatin1String("struct"))
            break;
    }
    return members;
}

// The reader stands on a <value>; it ends on its </value>.
QVariant readValue(QXmlStreamReader& reader)
{
    // Text directly inside <value> is collected separately from a typed child, since XML-RPC
    // allows a string without a type element. Whitespace around a typed child also lands here, and
    // is ignored because typed wins.
    QVariant typed;
    QString text;
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::Invalid) {
        if (reader.isCharacters()) {
            text += reader.text();
        } else if (reader.isStartElement()) {
            // Each branch consumes its child up to the child's own end tag, so the next </value>
            // this loop sees is the one that closes this value. Types other than array, struct and
            // boolean, integers included, are kept as text.
            const QStringRef name = reader.name();
            if (name == QLatin1String("array"))
                typed = readArray(reader);
            else if (name == QLatin1String("struct"))
                typed = readStruct(reader);
            else if (name == QLatin1String("boolean"))
                typed = reader.readElementText() == QLatin1String("1");
            else
                typed = reader.readElementText();
        } else if (reader.isEndElement() && reader.name() == QLatin1String("value")) {
            break;
        }
    }
    // "<value>abc</value>" leaves typed invalid and yields "abc", while
    // "<value><string></string></value>" yields a valid empty string.
    return typed.isValid() ? typed : QVariant(text);
}

// Marks the session failed, which stops later calls, and copies the descriptions to the heap.
// Entries are stored from error_description_count onwards, so the count must be zero on entry; the
// extra zeroed slot leaves a null pointer after the last entry.
void setErrors(xen_session* session, const QStringList& descriptions)
{
    session->ok = false;
    session->error_description = static_cast<char**>(calloc(size_t(descriptions.size()) + 1, sizeof(char*)));
    for (const QString& description : descriptions)
        session->error_description[session->error_description_count++] = strdup(qUtf8Printable(description));
}

// The write callback handed to the transport: handle is the QByteArray in call(), and an answer
// may arrive in several pieces, which are joined in order.
bool appendChunk(const void* data, size_t length, void* handle)
{
    static_cast<QByteArray*>(handle)->append(static_cast<const char*>(data), int(length));
    return true;
}

// One call of the management API; false (with the session's errors set) on a transport failure
// or a failure answer. A session with errors makes no further calls until they are cleared.
bool call(xen_session* session, const char* method, const QVariantList& arguments, QVariant* value = nullptr)
{
    if (!session->ok)
        return false;
    // The session reference goes first in every request, before the method's own arguments; for
    // session.logout it is the only parameter.
    QString params = QStringLiteral("<param>%1</param>").arg(encodeValue(QString::fromUtf8(session->session_id)));
    for (const QVariant& argument : arguments)
        params += QStringLiteral("<param>%1</param>").arg(encodeValue(argument));
    const QByteArray request = QStringLiteral("<?xml version=\"1.0\"?><methodCall><methodName>%1</methodName>"
                                              "<params>%2</params></methodCall>")
                                   .arg(QString::fromLatin1(method), params)
                                   .toUtf8();
    QByteArray answer;
    // The answer is parsed as soon as this returns, so the transport must have delivered it
    // through appendChunk by then. The request bytes belong to this function and last only for the
    // call.
    const int transport = session->call_func(request.constData(), size_t(request.size()), session->handle, &answer,
                                             appendChunk);
    // The transport's code becomes the second description: a return of 7 gives "TRANSPORT_FAULT",
    // "7". This keeps it apart from errors that the peer itself reports.
    if (transport != 0) {
        setErrors(session, {QStringLiteral("TRANSPORT_FAULT"), QString::number(transport)});
        return false;
    }
    QXmlStreamReader reader(answer);
    QVariantMap result;
    // Only the outermost value is needed: it is the struct that holds Status together with Value
    // or ErrorDescription.
    while (!reader.atEnd() && reader.readNext() != QXmlStreamReader::Invalid) {
        if (reader.isStartElement() && reader.name() == QLatin1String("value")) {
            result = readValue(reader).toMap();
            break;
        }
    }
    // An empty answer, broken XML or an XML-RPC fault has no Status either, so it fails here too.
    // Without an ErrorDescription it is reported as MALFORMED_ANSWER, so a failed session has at
    // least one description.
    if (result.value(QStringLiteral("Status")).toString() != QLatin1String("Success")) {
        QStringList errors = result.value(QStringLiteral("ErrorDescription")).toStringList();
        if (errors.isEmpty())
            errors << QStringLiteral("MALFORMED_ANSWER");
        setErrors(session, errors);
        return false;
    }
    // Methods called only for their effect, such as VBD.plug, pass no value and need just the
    // success.
    if (value)
        *value = result.value(QStringLiteral("Value"));
    return true;
}

// The copy comes from strdup and must be released with free. A missing value gives an empty
// string, not a null pointer.
char* text(const QVariant& value)
{
    return strdup(qUtf8Printable(value.toString()));
}

// One zeroed block holds the set and its pointer array, with each string a separate copy: three
// references make one block and three strings. An empty list still gives a set, with size 0. Set
// can be any type with a size and a contents array of strings.
template <class Set>
Set* makeSet(const QVariantList& references)
{
    Set* set = static_cast<Set*>(calloc(1, sizeof(Set) + size_t(references.size()) * sizeof(char*)));
    set->size = size_t(references.size());
    for (int i = 0; i < references.size(); ++i)
        set->contents[i] = text(references[i]);
    return set;
}

// The counterpart of makeSet: the strings go first, because the block that is freed last holds the
// pointers to them. Null is accepted.
template <class Set>
void freeSet(Set* set)
{
    if (!set)
        return;
    for (size_t i = 0; i < set->size; ++i)
        free(set->contents[i]);
    free(set);
}

// Set is deduced from the type of result, so a caller names only the method. On failure *result is
// left untouched, as in getText and getInt, and the errors are in the session.
template <class Set>
bool getSet(xen_session* session, const char* method, const char* reference, Set** result)
{
    QVariant value;
    if (!call(session, method, {QString::fromUtf8(reference)}, &value))
        return false;
    *result = makeSet<Set>(value.toList());
    return true;
}

// Serves references as well as plain text, because both arrive as strings. The caller gets its own
// copy and frees it.
bool getText(xen_session* session, const char* method, const char* reference, char** result)
{
    QVariant value;
    if (!call(session, method, {QString::fromUtf8(reference)}, &value))
        return false;
    *result = text(value);
    return true;
}

// Reads the number from its decimal text, so "4294967296" keeps its full 64 bits. Text that is not
// a number gives 0 with a true return.
bool getInt(xen_session* session, const char* method, const char* reference, int64_t* result)
{
    QVariant value;
    if (!call(session, method, {QString::fromUtf8(reference)}, &value))
        return false;
    *result = value.toString().toLongLong();
    return true;
}

}   // namespace

// Both are empty because the functions here keep their state in the session and in the results
// they hand out.
ZLV_EXPORT void xen_init(void) {}
ZLV_EXPORT void xen_fini(void) {}

ZLV_EXPORT bool xen_session_logout(xen_session* session)
{
    return call(session, "session.logout", {});
}

// Does not use getSet, since this method takes no object reference: the session is its sole
// parameter.
ZLV_EXPORT bool xen_vm_get_all(xen_session* session, xen_vm_set** result)
{
    QVariant value;
    if (!call(session, "VM.get_all", {}, &value))
        return false;
    *result = makeSet<xen_vm_set>(value.toList());
    return true;
}

ZLV_EXPORT void xen_vm_set_free(xen_vm_set* set) { freeSet(set); }
ZLV_EXPORT void xen_vbd_set_free(xen_vbd_set* set) { freeSet(set); }
ZLV_EXPORT void xen_vif_set_free(xen_vif_set* set) { freeSet(set); }
// A network reference is one string made by getText, not a set, so a plain free releases it.
ZLV_EXPORT void xen_network_free(xen_network network) { free(network); }

ZLV_EXPORT bool xen_vm_get_uuid(xen_session* session, char** result, xen_vm vm)
{
    return getText(session, "VM.get_uuid", vm, result);
}

// Fills only handle, uuid and name_label; calloc leaves the other fields zero. The handle is a
// copy of the vm argument, not something read from the answer.
ZLV_EXPORT bool xen_vm_get_record(xen_session* session, xen_vm_record** result, xen_vm vm)
{
    QVariant value;
    if (!call(session, "VM.get_record", {QString::fromUtf8(vm)}, &value))
        return false;
    const QVariantMap record = value.toMap();
    *result = static_cast<xen_vm_record*>(calloc(1, sizeof(xen_vm_record)));
    (*result)->handle = strdup(vm);
    (*result)->uuid = text(record.value(QStringLiteral("uuid")));
    (*result)->name_label = text(record.value(QStringLiteral("name_label")));
    return true;
}

// Frees exactly the members that xen_vm_get_record allocates, so a field added there as a heap
// copy has to be freed here too.
ZLV_EXPORT void xen_vm_record_free(xen_vm_record* record)
{
    if (!record)
        return;
    free(record->handle);
    free(record->uuid);
    free(record->name_label);
    free(record);
}

ZLV_EXPORT bool xen_vm_get_by_uuid(xen_session* session, xen_vm* result, const char* uuid)
{
    return getText(session, "VM.get_by_uuid", uuid, result);
}

ZLV_EXPORT bool xen_vm_get_is_control_domain(xen_session* session, bool* result, xen_vm vm)
{
    QVariant value;
    if (!call(session, "VM.get_is_control_domain", {QString::fromUtf8(vm)}, &value))
        return false;
    *result = value.toBool();
    return true;
}

ZLV_EXPORT bool xen_vm_get_power_state(xen_session* session, xen_vm_power_state* result, xen_vm vm)
{
    QVariant value;
    if (!call(session, "VM.get_power_state", {QString::fromUtf8(vm)}, &value))
        return false;
    // The position in this list is cast to the enum, so the order must match the declaration of
    // xen_vm_power_state. "Running" has index 2 and becomes value 2; a name not listed gives -1
    // and is reported as undefined.
    const QStringList states{QStringLiteral("Halted"), QStringLiteral("Paused"), QStringLiteral("Running"),
                             QStringLiteral("Suspended")};
    const int state = states.indexOf(value.toString());
    *result = state < 0 ? XEN_VM_POWER_STATE_UNDEFINED : xen_vm_power_state(state);
    return true;
}

ZLV_EXPORT bool xen_vm_get_memory_dynamic_max(xen_session* session, int64_t* result, xen_vm vm)
{
    return getInt(session, "VM.get_memory_dynamic_max", vm, result);
}

ZLV_EXPORT bool xen_vm_get_vcpus_max(xen_session* session, int64_t* result, xen_vm vm)
{
    return getInt(session, "VM.get_VCPUs_max", vm, result);
}

#ifndef ZLV_FAKE_WITHOUT_HVM_POLICY
// The one function that ZLV_FAKE_WITHOUT_HVM_POLICY removes; the others are exported by both
// builds.
ZLV_EXPORT bool xen_vm_get_hvm_boot_policy(xen_session* session, char** result, xen_vm vm)
{
    return getText(session, "VM.get_HVM_boot_policy", vm, result);
}
#endif

ZLV_EXPORT bool xen_vm_get_vbds(xen_session* session, xen_vbd_set** result, xen_vm vm)
{
    return getSet(session, "VM.get_VBDs", vm, result);
}

ZLV_EXPORT bool xen_vm_get_vifs(xen_session* session, xen_vif_set** result, xen_vm vm)
{
    return getSet(session, "VM.get_VIFs", vm, result);
}

// A type other than "Disk" or "CD" is no failure: the call returns true with the undefined type.
ZLV_EXPORT bool xen_vbd_get_type(xen_session* session, xen_vbd_type* result, xen_vbd vbd)
{
    QVariant value;
    if (!call(session, "VBD.get_type", {QString::fromUtf8(vbd)}, &value))
        return false;
    const QString type = value.toString();
    *result = type == QLatin1String("Disk") ? XEN_VBD_TYPE_DISK
              : type == QLatin1String("CD") ? XEN_VBD_TYPE_CD
                                            : XEN_VBD_TYPE_UNDEFINED;
    return true;
}

ZLV_EXPORT bool xen_vbd_get_vdi(xen_session* session, xen_vdi* result, xen_vbd vbd)
{
    return getText(session, "VBD.get_VDI", vbd, result);
}

ZLV_EXPORT bool xen_vbd_get_userdevice(xen_session* session, char** result, xen_vbd vbd)
{
    return getText(session, "VBD.get_userdevice", vbd, result);
}

ZLV_EXPORT bool xen_vdi_get_uuid(xen_session* session, char** result, xen_vdi vdi)
{
    return getText(session, "VDI.get_uuid", vdi, result);
}

ZLV_EXPORT bool xen_vdi_get_by_uuid(xen_session* session, xen_vdi* result, const char* uuid)
{
    return getText(session, "VDI.get_by_uuid", uuid, result);
}

// The record's vm and vdi must be non-null and carry a handle, because u.handle is read without
// looking at what the union holds. On success *result is a new string with the reference of the
// created VBD.
ZLV_EXPORT bool xen_vbd_create(xen_session* session, xen_vbd* result, const xen_vbd_record* record)
{
    QVariantMap fields;
    fields.insert(QStringLiteral("VM"), QString::fromUtf8(record->vm->u.handle));
    fields.insert(QStringLiteral("VDI"), QString::fromUtf8(record->vdi->u.handle));
    fields.insert(QStringLiteral("userdevice"), QString::fromUtf8(record->userdevice));
    fields.insert(QStringLiteral("bootable"), record->bootable);
    // Read-write is the fallback: only XEN_VBD_MODE_RO is sent as RO. The type works the same way,
    // with CD sent for whatever is not a disk.
    fields.insert(QStringLiteral("mode"), record->mode == XEN_VBD_MODE_RO ? QStringLiteral("RO") : QStringLiteral("RW"));
    fields.insert(QStringLiteral("type"), record->type == XEN_VBD_TYPE_DISK ? QStringLiteral("Disk") : QStringLiteral("CD"));
    fields.insert(QStringLiteral("unpluggable"), record->unpluggable);
    // Both maps go out as empty structs and take nothing from the record.
    fields.insert(QStringLiteral("other_config"), QVariantMap());
    fields.insert(QStringLiteral("qos_algorithm_params"), QVariantMap());
    QVariant value;
    if (!call(session, "VBD.create", {fields}, &value))
        return false;
    *result = text(value);
    return true;
}

ZLV_EXPORT bool xen_vbd_plug(xen_session* session, xen_vbd vbd)
{
    return call(session, "VBD.plug", {QString::fromUtf8(vbd)});
}

ZLV_EXPORT bool xen_vbd_unplug(xen_session* session, xen_vbd vbd)
{
    return call(session, "VBD.unplug", {QString::fromUtf8(vbd)});
}

ZLV_EXPORT bool xen_vbd_destroy(xen_session* session, xen_vbd vbd)
{
    return call(session, "VBD.destroy", {QString::fromUtf8(vbd)});
}

// Makes no request. The entries start zeroed, so a map that was filled only in part can still be
// passed to xen_string_string_map_free, where free ignores the null pointers.
ZLV_EXPORT xen_string_string_map* xen_string_string_map_alloc(size_t size)
{
    auto* map = static_cast<xen_string_string_map*>(
        calloc(1, sizeof(xen_string_string_map) + size * sizeof(xen_string_string_map_contents)));
    map->size = size;
    return map;
}

// Frees the keys and values too, so they must be heap strings that the map owns.
ZLV_EXPORT void xen_string_string_map_free(xen_string_string_map* map)
{
    if (!map)
        return;
    for (size_t i = 0; i < map->size; ++i) {
        free(map->contents[i].key);
        free(map->contents[i].val);
    }
    free(map);
}

ZLV_EXPORT bool xen_vif_get_network(xen_session* session, xen_network* result, xen_vif vif)
{
    return getText(session, "VIF.get_network", vif, result);
}

ZLV_EXPORT bool xen_network_get_bridge(xen_session* session, char** result, xen_network network)
{
    return getText(session, "network.get_bridge", network, result);
}
