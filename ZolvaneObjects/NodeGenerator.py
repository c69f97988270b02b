#!/usr/bin/env python3
"""Writes document classes (a header and a source each) from their compact descriptions.

One line per statement, words split as in a shell; '#' starts a comment:

  class NAME [base=CBaseNode|CBaseNodeSignals] [paths] [secrets] [loadonly] [fieldpaths=SUFFIX]
        [serializer] [own=OP,...] [qobject]
  tag ELEMENT_TAG
  include "ZolvaneObjects/Other.h"        extra include of the header
  field TAG TYPE DEFAULT OCCURS [attr=NAME] [setter=custom|virtual] [codec=CODEC] [when=FIELD] [file=no]
        [value=class]
  strings TAG OCCURS [setter=custom] [type=QList<QString>] [variant=list]
                                          repeated string field; variant=list is type=QList<QString>
  child TAG CLASS OCCURS [accessor=NAME]  one owned child document; accessor= names its getter and
                                          setter (getNAME, setNAME) when a field has the tag
  items TAG CLASS OCCURS [when=FIELD] [copy=FUNCTION] [single [accessor=NAME] [setter=virtual]]
                                          list of owned items with item ids; with when=, written
                                          only while the bool FIELD is true; with copy=, items
                                          are made by FUNCTION (CBaseNode* from const CBaseNode*,
                                          null for a default item) instead of CLASS's constructor;
                                          single: at most one item, with a getter (null when there
                                          is none) and a setter as a child has
  checks TAG...                           occurrence checks to run first, in this order; the
                                          other children and lists follow, then the fields
  decl { ... }                            lines copied into the class's public part, up to a "}" at the
                                          margin
  header { ... }                          lines copied into the header after the class

Members are written, copied and read in the order given. TYPE is bool, int, uint, uint64,
int64, QString, QUrl, QDateTime, QByteArray, QUuid (in braces) or an enumeration name (stored as
a signed 32-bit number); with value=class, a class of the using library, passed by const
reference, default-constructed and converted by the codec= it names. OCCURS is required, expected or optional. DEFAULT is a C++ expression,
quoted as in a shell when it holds blanks or quotes. 'paths' gives the class property paths, diffFields, mergeFields,
addListItem and deleteListItem; its child and item classes must have them too. 'secrets': the
document carries passwords and its files are saved with mode 0600. 'loadonly': the constructor
from a file leaves the fields at their zero values for the read, applying no defaults of its own.
'fieldpaths=SUFFIX' adds get<Tag><SUFFIX>(), the full path of each field. A field with when=FIELD
is written only while the bool FIELD is true, one with file=no only into elements that do not go
to a saved file. A strings field of type QList<QString> is handed out and taken in property paths
as that registered type only.
'serializer' puts CZlvDataSerializer before the base. 'qobject' makes QObject the first base (without a
meta-object of its own) and CBaseNode the second. setter=virtual makes a setter virtual, for
subclasses that store a value elsewhere; reading, copying and defaults then store the member
directly, never through the override. 'own=' names operations whose bodies the
class writes itself (getXml, readXml); they are declared but not generated.
"""
import os
import shlex
import sys

TYPES = {
    # type: (C++ type, codec, member prefix, setter argument)
    "bool": ("bool", "BoolCodec", "m_b", "bool"),
    "int": ("qint32", "IntCodec<>", "m_n", "qint32"),
    "uint": ("quint32", "UIntCodec", "m_n", "quint32"),
    "uint64": ("quint64", "UInt64Codec", "m_n", "quint64"),
    "int64": ("qint64", "Int64Codec", "m_n", "qint64"),
    "qulonglong": ("qulonglong", "UInt64Codec", "m_n", "qulonglong"),
    "QString": ("QString", "StringCodec", "m_s", "const QString&"),
    "QUrl": ("QUrl", "UrlCodec", "m_url", "const QUrl&"),
    "QDateTime": ("QDateTime", "UtcDateTimeCodec", "m_dt", "const QDateTime&"),
    "QByteArray": ("QByteArray", "Base64Codec", "m_ba", "const QByteArray&"),
    "QUuid": ("QUuid", "UuidCodec", "m_uuid", "const QUuid&"),
}
NO_INIT = ("QString", "QUrl", "QDateTime", "QByteArray", "QUuid")
OCCURS = {"required": "Occurs::Required", "expected": "Occurs::Expected", "optional": "Occurs::Optional"}


def fail(path, line_no, message):
    sys.exit(f"{path}:{line_no}: {message}")


def parse(path):
    desc = {"base": "CBaseNode", "paths": False, "includes": [], "members": [], "checks": None,
            "decl": [], "header": [], "serializer": False, "own": set()}
    lines = open(path, encoding="utf-8").read().splitlines()
    i = 0
    while i < len(lines):
        line_no = i + 1
        raw = lines[i]
        i += 1
        words = shlex.split(raw, comments=True)
        if not words:
            continue
        kw, args = words[0], words[1:]
        opts = dict(a.split("=", 1) for a in args if "=" in a)
        pos = [a for a in args if "=" not in a]
        if kw == "class":
            desc["name"] = pos[0]
            desc["base"] = opts.get("base", "CBaseNode")
            desc["paths"] = "paths" in pos[1:]
            desc["secrets"] = "secrets" in pos[1:]
            desc["loadonly"] = "loadonly" in pos[1:]
            desc["fieldpaths"] = opts.get("fieldpaths")
            desc["serializer"] = "serializer" in pos[1:]
            desc["own"] = set(filter(None, opts.get("own", "").split(",")))
            desc["qobject"] = "qobject" in pos[1:]
            if desc["qobject"] and desc["base"] != "CBaseNode":
                fail(path, line_no, "qobject takes the base CBaseNode")
        elif kw == "tag":
            desc["tag"] = pos[0]
        elif kw == "include":
            desc["includes"].append(pos[0])
        elif kw == "field":
            if len(pos) != 4:
                fail(path, line_no, "field TAG TYPE DEFAULT OCCURS")
            tag, typ, default, occurs = pos
            cxx, codec, prefix, arg = TYPES.get(typ, (typ, f"IntCodec<{typ}>", "m_n", typ))
            is_class = opts.get("value") == "class"
            if is_class:
                if typ in TYPES or "codec" not in opts:
                    fail(path, line_no, "value=class is for a type outside the table, with its codec=")
                prefix, arg = "m_v", f"const {typ}&"
            desc["members"].append(dict(kind="field", tag=tag, type=cxx, codec=opts.get("codec", codec),
                                        member=prefix + tag, arg=arg, default=default,
                                        occurs=OCCURS[occurs], attr=opts.get("attr", tag),
                                        custom=opts.get("setter") == "custom",
                                        virtual=opts.get("setter") == "virtual",
                                        when=opts.get("when"), nofile=opts.get("file") == "no",
                                        is_class=is_class))
        elif kw == "strings":
            tag, occurs = pos
            desc["members"].append(dict(kind="strings", tag=tag, member="m_lst" + tag,
                                        type=opts.get("type", "QList<QString>" if opts.get("variant") == "list"
                                                      else "QStringList"),
                                        occurs=OCCURS[occurs], custom=opts.get("setter") == "custom"))
        elif kw in ("child", "items"):
            single = kw == "items" and "single" in pos
            if single:
                pos.remove("single")
            tag, cls, occurs = pos
            desc["members"].append(dict(kind=kw, tag=tag, cls=cls, member="m_lst" + tag,
                                        occurs=OCCURS[occurs], when=opts.get("when"),
                                        copy=opts.get("copy"), accessor=opts.get("accessor", tag),
                                        single=single, virtual=opts.get("setter") == "virtual"))
        elif kw == "checks":
            known = {m["tag"] for m in desc["members"]}
            for tag in pos:
                if tag not in known:
                    fail(path, line_no, f"checks names '{tag}', which is not a member described above")
            desc["checks"] = pos
        elif kw in ("decl", "header"):
            while i < len(lines) and lines[i].rstrip() != "}":  # the block's own brace stands at the margin
                desc[kw].append(lines[i])
                i += 1
            i += 1
        else:
            fail(path, line_no, f"unknown statement '{kw}'")
    for key in ("name", "tag"):
        if key not in desc:
            fail(path, 0, f"missing '{key}'")
    bools = {m["tag"] for m in desc["members"] if m["kind"] == "field" and m["type"] == "bool"}
    for m in desc["members"]:
        if m.get("when") and m["when"] not in bools:
            fail(path, 0, f"when={m['when']}: no bool field of that name")
    return desc


def cap_getter(m):
    return ("is" if m["type"] == "bool" else "get") + m["tag"]


def header(d):
    n = d["name"]
    signals = d["base"] == "CBaseNodeSignals"
    out = ["// Generated from " + n + ".node by NodeGenerator.py; edit the description instead.",
           "#pragma once", "", f'#include "ZolvaneObjects/{d["base"]}.h"',
           '#include "ZolvaneObjects/NodeSchema.h"']
    bases = f"public {d['base']}"
    if d.get("qobject"):
        out.append("#include <QObject>")
        bases = "public QObject, " + bases
    if d["serializer"]:
        out.append('#include "ZolvaneObjects/CZlvDataSerializer.h"')
        bases = "public CZlvDataSerializer, " + bases
    out += [f'#include "{inc}"' for inc in d["includes"]]
    out += ["", "class QFile;", "", f"class {n} : {bases} {{"]
    if signals:
        out.append("    Q_OBJECT")
    out += ["public:",
            f"    {n}();",
            f"    explicit {n}(QFile* file);",
            f"    explicit {n}(NodeForFullRead);",
            f"    explicit {n}(const {n}* other);",
            f"    {n}(const {n}& other);",
            f"    {n}& operator=(const {n}& other);",
            f"    ~{n}() override;", "",
            "    QDomElement getXml(QDomDocument* document, bool withoutRootId) const override;",
            "    ZLV_RESULT readXml(QDomElement* element, QString elementName, bool patch) override;",
            *([] if "readXml" in d["own"] else
              ["    ZLV_RESULT readStream(NodeStreamReader& in, const QString& elementName) override;"]),
            *([] if "getXml" in d["own"] else
              ["    void writeXml(DomWriter::Utf8Text& out, const XmlPlacement& at, bool withoutRootId) const override;"]),
            "    void refreshItemPaths() override;",
            "    void syncItemIds() override;",
            "    void setDefaults(QDomElement* element) override;",
            "    void InitLists() override;",
            "    void ClearLists() override;",
            "    void ClearListsInReadXml(bool patch, const QStringList& dynListWords, bool hasDynLists) override;",
            "", "    static const CNodeSchema& schema();", ""]
    if d["paths"]:
        out += ["    QVariant getPropertyValue(QString path) const override;",
                "    bool setPropertyValue(QString path, QVariant value, bool* changed) override;",
                "    // Appends the full paths of the fields, items and child fields that differ.",
                f"    void diffFields(const {n}* other, QStringList* paths) const;",
                "    // Three-way merge of other's changes since base; false on a conflict, whose",
                "    // path is then the error message.",
                f"    bool mergeFields(const {n}* other, const {n}* base, bool flag);",
                "    int addListItem(const QString& path);",
                "    bool deleteListItem(const QString& path);", ""]
    sig_lines = []
    for m in d["members"]:
        t = m["tag"]
        if m["kind"] == "field":
            out.append(f"    {m['type']} {cap_getter(m)}() const {{ return {m['member']}; }}")
            if m["custom"]:
                out.append(f"    void set{t}({m['arg']} value);")
            elif m["virtual"]:
                if signals:
                    sys.exit(f"{n}: setter=virtual does not emit change signals")
                out.append(f"    virtual void set{t}({m['arg']} value) {{ {m['member']} = value; }}")
            elif signals:
                out += [f"    void set{t}({m['arg']} value)", "    {",
                        f"        const bool changed = !({m['member']} == value);",
                        f"        {m['member']} = value;",
                        "        if (changed && hasReceivers())",
                        f"            emit signal{t}Changed({m['member']}, QString());", "    }"]
                sig_lines.append((t, m["type"]))
            else:
                out.append(f"    void set{t}({m['arg']} value) {{ {m['member']} = value; }}")
        elif m["kind"] == "strings":
            lt = m["type"]
            out.append(f"    {lt} get{t}() const {{ return {m['member']}; }}")
            if m["custom"]:
                out.append(f"    void set{t}(const {lt}& value);")
            elif signals:
                out += [f"    void set{t}(const {lt}& value)", "    {",
                        f"        const bool changed = {m['member']} != value;",
                        f"        {m['member']} = value;",
                        "        if (changed && hasReceivers())",
                        f"            emit signal{t}Changed({m['member']}, QString());", "    }"]
                sig_lines.append((t, lt))
            else:
                out.append(f"    void set{t}(const {lt}& value) {{ {m['member']} = value; }}")
        elif m["kind"] == "child" or m.get("single"):
            a = m["accessor"]
            virtual = "virtual " if m["virtual"] else ""
            out += [f"    {m['cls']}* get{a}() const {{ return {m['member']}.isEmpty() ? nullptr : {m['member']}.first(); }}",
                    f"    // Takes ownership; null leaves the document without a {t}.",
                    f"    {virtual}void set{a}({m['cls']}* value);"]
    if d["secrets"]:
        out.append("    bool holdsSecrets() const override { return true; }")
    if d["fieldpaths"]:
        for m in d["members"]:
            if m["kind"] in ("field", "strings"):
                out.append(f"    QString get{m['tag']}{d['fieldpaths']}() const "
                           f"{{ return fieldPath(QStringLiteral(\"{m['tag']}\")); }}")
        out += ["", "private:",
                "    QString fieldPath(const QString& tag) const",
                "    {",
                "        const QString own = getFullItemPath();",
                "        return own.isEmpty() ? tag : own + QLatin1Char('.') + tag;",
                "    }", "", "public:"]
    out += [line for line in d["decl"]]
    items = [m for m in d["members"] if m["kind"] == "items"]
    if items:
        out += ["", "    // Owned items in document order; callers walk them directly."]
        out += [f"    QList<{m['cls']}*> {m['member']};" for m in items]
    if sig_lines:
        out += ["", "signals:"]
        out += [f"    void signal{t}Changed({typ} value, QString object_id = QString());" for t, typ in sig_lines]
        out += ["", "private slots:"]
        for t, typ in sig_lines:
            member = next(m for m in d["members"] if m["tag"] == t)
            arg = f"const {typ}&" if member["kind"] == "strings" else member["arg"]
            out.append(f"    void slotChange{t}({arg} value) {{ set{t}(value); }}")
    out += ["", "private:"]
    for m in d["members"]:
        if m["kind"] == "field" and m["virtual"]:
            # What reads, copies and defaults use: the override is for callers only.
            out.append(f"    void store{m['tag']}({m['arg']} value) {{ {m['member']} = value; }}")
    for m in d["members"]:
        if m["kind"] == "field":
            init = " = 0" if m["type"] not in NO_INIT else ""
            if m["type"] == "bool":
                init = " = false"
            if m["type"] not in ("bool", "qint32", "quint32", "quint64", "qint64") + NO_INIT:
                init = "" if m["is_class"] else f" = {m['type']}(0)"
            out.append(f"    {m['type']} {m['member']}{init};")
        elif m["kind"] == "strings":
            out.append(f"    {m['type']} {m['member']};")
        elif m["kind"] == "child":
            out.append(f"    QList<{m['cls']}*> {m['member']};")
    out += ["};", ""]
    if d["header"]:
        out += d["header"] + [""]
    return "\n".join(out)


def store_name(m):
    return ("store" if m.get("virtual") else "set") + m["tag"]


def source(d, folder):
    n = d["name"]
    out = ["// Generated from " + n + ".node by NodeGenerator.py; edit the description instead.",
           f'#include "{folder}/{n}.h"', "", "#include <QFile>", "",
           f"const CNodeSchema& {n}::schema()", "{"]
    fields = [m for m in d["members"] if m["kind"] in ("field", "strings")]
    lists = [m for m in d["members"] if m["kind"] in ("child", "items")]
    out.append("    static const CNodeSchema s(")
    out.append(f'        "{n}", "{d["tag"]}", {"true" if d["paths"] else "false"},')
    out.append("        {")
    for m in fields:
        if m["kind"] == "field":
            out.append(f"            ScalarField<{n}, {m['codec']}, &{n}::{m['member']}, &{n}::{store_name(m)}>::make(")
            out.append(f'                "{m["tag"]}", "{m["attr"]}", {m["occurs"]},')
            written = ""
            if m["when"]:
                written = (f",\n                [](const CBaseNode* node, bool) "
                           f"{{ return static_cast<const {n}*>(node)->is{m['when']}(); }}")
            elif m["nofile"]:
                written = ",\n                [](const CBaseNode*, bool forFile) { return !forFile; }"
            out.append(f"                [](CBaseNode* node) {{ static_cast<{n}*>(node)->{store_name(m)}({m['default']}); }}{written}),")
        else:
            out.append(f'            RepeatedField<{n}, {m["type"]}, &{n}::{m["member"]}, &{n}::set{m["tag"]}>::make("{m["tag"]}", {m["occurs"]}),')
    out.append("        },")
    out.append("        {")
    describe = "describeWithPaths" if d["paths"] else "describe"
    for m in lists:
        single = "true" if m["kind"] == "child" else "false"
        when = ""
        if m.get("when"):
            getter = "is" + m["when"]
            when = f", [](const CBaseNode* node) {{ return static_cast<const {n}*>(node)->{getter}(); }}"
        entry = f'ObjectList<{n}, {m["cls"]}, &{n}::{m["member"]}>::{describe}("{m["tag"]}", {m["occurs"]}, {single}{when})'
        if m.get("copy"):
            entry = f'withItemMaker({entry}, &{m["copy"]})'
        out.append(f'            {entry},')
    out.append("        },")

    def ref(m):
        if m["kind"] in ("field", "strings"):
            return "{false, %d}" % fields.index(m)
        return "{true, %d}" % lists.index(m)

    out.append("        {" + ", ".join(ref(m) for m in d["members"]) + "},")
    by_tag = {m["tag"]: m for m in d["members"]}
    first = [by_tag[t] for t in (d["checks"] or [])]
    rest = [m for m in lists + fields if m not in first]
    out.append("        {" + ", ".join(ref(m) for m in first + rest) + "});")
    out += ["    return s;", "}", ""]
    base = d["base"]
    out += [f"{n}::{n}()", "{", "    InitLists();", "    setDefaults(nullptr);", "}", "",
            f"{n}::{n}(NodeForFullRead)", "{", "    InitLists();", "}", "",
            f"{n}::{n}(QFile* file)", "{", "    InitLists();"]
    if not d["loadonly"]:
        out.append("    setDefaults(nullptr);")
    out += ["    loadFromFile(file, true);", "}", "",
            f"{n}::{n}(const {n}* other)", "{", "    InitLists();", "    if (other)",
            "        schema().copy(this, other);", "    else", "        setDefaults(nullptr);", "}", "",
            f"{n}::{n}(const {n}& other)" + (" : QObject(), CBaseNode()" if d.get("qobject") else f" : {base}()"),
            "{", "    InitLists();", "    schema().copy(this, &other);", "}", "",
            f"{n}& {n}::operator=(const {n}& other)", "{", "    schema().copy(this, &other);",
            "    return *this;", "}", "",
            f"{n}::~{n}()", "{", "    ClearLists();", "}", "",
            ]
    if "getXml" not in d["own"]:
        out += [f"QDomElement {n}::getXml(QDomDocument* document, bool withoutRootId) const",
                "{", "    return schema().getXml(this, document, withoutRootId);", "}", ""]
    if "readXml" not in d["own"]:
        out += [f"ZLV_RESULT {n}::readXml(QDomElement* element, QString elementName, bool patch)",
                "{", "    return schema().readXml(this, element, elementName, patch);", "}", "",
                f"ZLV_RESULT {n}::readStream(NodeStreamReader& in, const QString& elementName)",
                "{", "    return schema().readStream(this, in, elementName);", "}", ""]
    if "getXml" not in d["own"]:
        out += [f"void {n}::writeXml(DomWriter::Utf8Text& out, const XmlPlacement& at, bool withoutRootId) const",
                "{", "    schema().writeXml(this, out, at, withoutRootId);", "}", ""]
    out += [
            f"void {n}::refreshItemPaths()", "{", "    schema().refreshPaths(this);", "}", "",
            f"void {n}::syncItemIds()", "{", "    schema().syncItemIds(this);", "}", "",
            f"void {n}::setDefaults(QDomElement* element)", "{",
            "    schema().setDefaults(this, element);", "}", "",
            f"void {n}::InitLists()", "{", "    schema().initLists(this);", "}", "",
            f"void {n}::ClearLists()", "{", "    schema().clearLists(this);", "}", "",
            f"void {n}::ClearListsInReadXml(bool patch, const QStringList& dynListWords, bool hasDynLists)",
            "{", "    schema().clearListsInReadXml(this, patch, dynListWords, hasDynLists);", "}", ""]
    if d["paths"]:
        out += [f"QVariant {n}::getPropertyValue(QString path) const", "{",
                "    return schema().getPropertyValue(this, path);", "}", "",
                f"bool {n}::setPropertyValue(QString path, QVariant value, bool* changed)", "{",
                "    return schema().setPropertyValue(this, path, value, changed);", "}", "",
                f"void {n}::diffFields(const {n}* other, QStringList* paths) const", "{",
                "    schema().diffFields(this, other, paths);", "}", "",
                f"bool {n}::mergeFields(const {n}* other, const {n}* base, bool flag)", "{",
                "    return schema().mergeFields(this, other, base, flag);", "}", "",
                f"int {n}::addListItem(const QString& path)", "{",
                "    return schema().addListItem(this, path);", "}", "",
                f"bool {n}::deleteListItem(const QString& path)", "{",
                "    return schema().deleteListItem(this, path);", "}", ""]
    for m in lists:
        if m["kind"] == "child" or m.get("single"):
            out += [f"void {n}::set{m['accessor']}({m['cls']}* value)", "{",
                    "    // The child already held is kept, not freed and stored again.",
                    f"    {m['member']}.removeAll(value);",
                    f"    ObjectList<{n}, {m['cls']}, &{n}::{m['member']}>::clear(this);",
                    "    if (value)", f"        {m['member']}.append(value);", "}", ""]
    return "\n".join(out)


def write_if_changed(path, text):
    try:
        if open(path, encoding="utf-8").read() == text:
            return  # unchanged: keep the time stamp so nothing rebuilds
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    # All descriptions of a folder in one run: a run per class costs an interpreter start each.
    args = sys.argv[1:]
    # The folder the headers are included from (default: the object-model library's own).
    folder = "ZolvaneObjects"
    if args[:1] == ["--include-as"] and len(args) >= 2:
        folder = args[1]
        args = args[2:]
    if len(args) < 2:
        sys.exit("usage: NodeGenerator.py [--include-as FOLDER] OUTPUT_DIR DESCRIPTION...")
    output_dir = args[0]
    for description in args[1:]:
        d = parse(description)
        name = os.path.splitext(os.path.basename(description))[0]
        write_if_changed(os.path.join(output_dir, name + ".h"), header(d))
        write_if_changed(os.path.join(output_dir, name + "_generated.cpp"), source(d, folder))


if __name__ == "__main__":
    main()
