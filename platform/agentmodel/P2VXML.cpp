/*
 * Turns the text of a packet into header fields, an error record, a parameter list and a DOM body,
 * and writes these back as text. Reading pulls tokens through one BoundedReader per text, whose
 * walk() calls back for children and character data while it counts nodes and depth. loadXML
 * resets the object before it reads and again when reading fails, so a half-read packet is not
 * left behind. Writing picks number formats and type names that the reading helpers understand.
 * The body methods rely on m_body having a Body root, which the constructor and clearBody put
 * there.
 */
#include "platform/agentmodel/P2VXML.h"

#include "ZolvaneObjects/CBaseNode.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// Reading and writing share these names, so a change here alters both what loadXML accepts and
// what xmlDocumentString produces.
const QString kRoot = QStringLiteral("P2VPacket");
const QString kError = QStringLiteral("Error");
const QString kParams = QStringLiteral("Params");
const QString kParam = QStringLiteral("Param");
const QString kBody = QStringLiteral("Body");

// Decimal, or hexadecimal after "0x".
bool parseNumber(const QString& text, quint64 max, quint64* value)
{
    const QString t = text.trimmed();
    bool ok = false;
    quint64 v = 0;
    // Both notations are needed on reading: xmlDocumentString writes the header numbers in decimal
    // but the error code in hexadecimal. "0x1F" gives 31, while "1F" without the prefix fails.
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toULongLong(&ok, 16);
    else
        v = t.toULongLong(&ok, 10);
    // On failure *value keeps what it held, and a number above max is refused here, before a
    // caller narrows it to 32 bits.
    if (!ok || v > max)
        return false;
    *value = v;
    return true;
}

// Decimal only, unlike parseNumber: "-5" passes, "0x10" does not. Both bounds are inclusive, and
// *value is untouched on failure.
bool parseSigned(const QString& text, qint64 min, qint64 max, qint64* value)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    if (!ok || v < min || v > max)
        return false;
    *value = v;
    return true;
}

QString codeText(err_status_t code)
{
    // The prefix is joined after the digits are made upper case, so 255 becomes "0xFF", which
    // parseNumber reads back.
    return QStringLiteral("0x") + QString::number(code, 16).toUpper();
}

// Characters that XML 1.0 cannot carry become U+FFFD, so that every written packet reads back.
QString xmlSafe(const QString& text)
{
    QString out = text;
    for (int i = 0; i < out.size(); ++i) {
        const ushort c = out.at(i).unicode();
        const bool high = QChar::isHighSurrogate(c);
        // A proper surrogate pair is one character above U+FFFF and stays as it is. The extra ++i
        // steps over its low half, which the test below would otherwise take for a lone surrogate
        // and replace.
        if (high && i + 1 < out.size() && QChar::isLowSurrogate(out.at(i + 1).unicode())) {
            ++i;
            continue;
        }
        const bool bad = (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || high || QChar::isLowSurrogate(c)
            || c == 0xFFFE || c == 0xFFFF;
        if (bad)
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

// Pairs the type a QVariant holds with the name written in a parameter's type attribute.
struct ParamType {
    QMetaType::Type type;
    const char* name;
};
// These names must match the ones readParamValue compares with. A value whose type is not listed
// is written as "string" and so comes back as text.
const ParamType kParamTypes[] = {
    {QMetaType::Int, "int"},     {QMetaType::UInt, "uint"}, {QMetaType::LongLong, "int64"},
    {QMetaType::ULongLong, "uint64"}, {QMetaType::Bool, "bool"},
};

// Builds a QVariant of exactly the type that kParamTypes lists for the name, so a parameter that
// is read and written again keeps its type attribute. False means that the text does not fit a
// known type; an unknown type name is no failure.
bool readParamValue(const QString& type, const QString& text, QVariant* value)
{
    quint64 u = 0;
    qint64 i = 0;
    if (type == QLatin1String("int")) {
        if (!parseSigned(text, INT32_MIN, INT32_MAX, &i))
            return false;
        *value = qint32(i);
    } else if (type == QLatin1String("uint")) {
        if (!parseNumber(text, UINT32_MAX, &u))
            return false;
        *value = quint32(u);
    } else if (type == QLatin1String("int64")) {
        if (!parseSigned(text, INT64_MIN, INT64_MAX, &i))
            return false;
        *value = qlonglong(i);
    } else if (type == QLatin1String("uint64")) {
        if (!parseNumber(text, UINT64_MAX, &u))
            return false;
        *value = qulonglong(u);
    } else if (type == QLatin1String("bool")) {
        // Blanks around the word are allowed but case matters: "1" and " true " pass, "True"
        // fails.
        const QString t = text.trimmed();
        if (t == QLatin1String("true") || t == QLatin1String("1"))
            *value = true;
        else if (t == QLatin1String("false") || t == QLatin1String("0"))
            *value = false;
        else
            return false;
    } else {
        *value = text;   // "string", and types of later versions kept as their text
    }
    return true;
}

// Reads XML into DOM nodes within the bounds of one packet.
class BoundedReader {
public:
    BoundedReader(QXmlStreamReader& reader, QString* error) : m_r(reader), m_error(error) {}

    // Keeps the first reason, the one closest to the cause, while the failure unwinds through
    // nested calls. Returns false so that callers can report and leave in one statement. The error
    // pointer may be null, as in setBodyElementText.
    bool fail(const QString& why)
    {
        if (m_error && m_error->isEmpty())
            *m_error = why;
        return false;
    }
    // Called before a node is read or stored. The recursion of readElement and skipElement is
    // therefore bounded by kMaxDepth, and m_nodes runs over the whole text, not per element.
    bool count(int depth)
    {
        if (depth > P2VXML::kMaxDepth)
            return fail(QStringLiteral("nesting deeper than %1").arg(P2VXML::kMaxDepth));
        if (++m_nodes > P2VXML::kMaxNodes)
            return fail(QStringLiteral("more than %1 nodes").arg(P2VXML::kMaxNodes));
        return true;
    }
    bool streamError()
    {
        if (m_r.tokenType() == QXmlStreamReader::DTD)
            return fail(QStringLiteral("document type declaration"));
        return fail(QStringLiteral("line %1, column %2: %3")
                        .arg(m_r.lineNumber())
                        .arg(m_r.columnNumber())
                        .arg(m_r.errorString()));
    }

    // Walks the content of the element the reader stands on, at `depth`, up to its end tag: each
    // child element goes to `onChild`, which reads it whole; character data goes to `onText`;
    // everything is counted.
    template <class OnChild, class OnText>
    bool walk(int depth, OnChild onChild, OnText onText)
    {
        // onChild must leave the reader on the child's own end tag. If it stopped earlier, the
        // child's EndElement would be taken below for the end of this element and the nesting
        // would slip by one level.
        while (!m_r.atEnd()) {
            switch (m_r.readNext()) {
            case QXmlStreamReader::StartElement:
                if (!count(depth + 1) || !onChild())
                    return false;
                break;
            case QXmlStreamReader::EndElement:
                return true;
            case QXmlStreamReader::Characters:
                if (!count(depth + 1) || !onText())
                    return false;
                break;
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                if (!count(depth + 1))
                    return false;
                break;
            // Whatever token is left, a parse error included, ends the walk as a failure.
            default:
                return streamError();
            }
        }
        // Reached when the input ends or is in error before this element's end tag was seen.
        return streamError();
    }
    template <class OnChild>
    bool children(int depth, OnChild onChild)
    {
        return walk(depth, onChild, [] { return true; });
    }

    // The reader stands on a start element at `depth`; appends it with its content to `parent`.
    bool readElement(QDomDocument& doc, QDomNode parent, int depth)
    {
        QDomElement element = doc.createElement(m_r.qualifiedName().toString());
        for (const QXmlStreamAttribute& a : m_r.attributes())
            element.setAttribute(a.qualifiedName().toString(), a.value().toString());
        // QDomElement is a handle on a shared node, so children added to it after this call still
        // land in the tree under parent. If the walk then fails, the partial element stays there,
        // and the caller has to drop the document.
        parent.appendChild(element);
        return walk(
            depth, [&] { return readElement(doc, element, depth + 1); },
            [&] {
                // Blank runs are left out so that indentation between elements does not become
                // text nodes; an element holding just spaces reads as empty. CDATA keeps its node
                // kind so that writeNode can write it as CDATA again.
                if (!m_r.isWhitespace())
                    element.appendChild(m_r.isCDATA() ? QDomNode(doc.createCDATASection(m_r.text().toString()))
                                                      : QDomNode(doc.createTextNode(m_r.text().toString())));
                return true;
            });
    }

    // Skips the element the reader stands on, counting what it holds.
    bool skipElement(int depth)
    {
        // Ignored content goes through the same counting, so unknown elements use up the node and
        // depth limits like known ones.
        return children(depth, [&] { return skipElement(depth + 1); });
    }

    // Reads the prolog up to the first element: no document type declaration passes.
    bool toRootElement()
    {
        while (!m_r.atEnd()) {
            switch (m_r.readNext()) {
            case QXmlStreamReader::StartDocument:
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::Characters:
                if (!m_r.isWhitespace())
                    return streamError();
                break;
            case QXmlStreamReader::StartElement:
                // Returns with the reader still on the root's start tag, where its name and
                // attributes can be read. The root counts as depth 1.
                return count(1);
            case QXmlStreamReader::DTD:
                return fail(QStringLiteral("document type declaration"));
            default:
                return m_r.hasError() ? streamError() : fail(QStringLiteral("no element"));
            }
        }
        return m_r.hasError() ? streamError() : fail(QStringLiteral("no element"));
    }

    // After the root element: only comments, instructions and blanks, then the end.
    bool toEnd()
    {
        while (!m_r.atEnd()) {
            switch (m_r.readNext()) {
            case QXmlStreamReader::EndDocument:
            case QXmlStreamReader::Comment:
            case QXmlStreamReader::ProcessingInstruction:
                break;
            case QXmlStreamReader::Characters:
                if (!m_r.isWhitespace())
                    return streamError();
                break;
            default:
                return m_r.hasError() ? streamError() : fail(QStringLiteral("content after the root element"));
            }
        }
        // Reading the end of the document also ends the loop, so an error is the one thing left to
        // tell apart here.
        return !m_r.hasError() || streamError();
    }

private:
    QXmlStreamReader& m_r;
    QString* m_error;
    int m_nodes = 0;
};

// Writes a node and, by recursion, its children. Node kinds other than elements, CDATA and text,
// such as comments, are left out.
void writeNode(QXmlStreamWriter& w, const QDomNode& node)
{
    if (node.isElement()) {
        const QDomElement e = node.toElement();
        w.writeStartElement(e.tagName());
        const QDomNamedNodeMap attributes = e.attributes();
        QVector<QDomAttr> sorted;
        sorted.reserve(attributes.count());
        for (int i = 0; i < attributes.count(); ++i)
            sorted.append(attributes.item(i).toAttr());
        // The DOM attribute map promises no order; sorting by name gives equal elements the same
        // text.
        std::sort(sorted.begin(), sorted.end(), [](const QDomAttr& a, const QDomAttr& b) { return a.name() < b.name(); });
        for (const QDomAttr& a : sorted)
            w.writeAttribute(a.name(), xmlSafe(a.value()));
        for (QDomNode child = e.firstChild(); !child.isNull(); child = child.nextSibling())
            writeNode(w, child);
        w.writeEndElement();
    } else if (node.isCDATASection()) {
        const QString text = xmlSafe(node.toCDATASection().data());
        // A CDATA section cannot hold its own end marker: such text goes as plain characters.
        if (text.contains(QLatin1String("]]>")))
            w.writeCharacters(text);
        else
            w.writeCDATA(text);
    } else if (node.isText()) {
        w.writeCharacters(xmlSafe(node.toText().data()));
    }
}

// Gives a new document whose root is an empty Body, the shape that the body methods expect of
// m_body.
QDomDocument emptyBody()
{
    QDomDocument doc;
    doc.appendChild(doc.createElement(kBody));
    return doc;
}

} // namespace

P2VXML::P2VXML() : m_body(emptyBody()) {}

// Reads a whole packet or nothing: on failure the object is back at its defaults, false is
// returned and *error, if given, gets the reason. On success *error is not touched.
bool P2VXML::loadXML(const QString& text, QString* error)
{
    *this = P2VXML();
    QString why;
    QXmlStreamReader r(text);
    // Names are compared and stored as written, prefix included, so a prefix without a namespace
    // declaration is no error.
    r.setNamespaceProcessing(false);
    BoundedReader reader(r, &why);
    bool ok = reader.toRootElement();
    if (ok && r.qualifiedName() != kRoot)
        ok = reader.fail(QStringLiteral("the root element is not %1").arg(kRoot));

    if (ok) {
        // Must be taken before the children are read, because the reader holds the attributes of
        // its current token.
        const QXmlStreamAttributes a = r.attributes();
        quint64 v = 0;
        // The type is the one attribute a packet must have.
        if (!a.hasAttribute(QLatin1String("type")) || !parseNumber(a.value(QLatin1String("type")).toString(), UINT32_MAX, &v))
            ok = reader.fail(QStringLiteral("no packet type"));
        m_nType = PACKET_TYPE(v);
        const struct {
            const char* name;
            quint32* field;
        } numbers[] = {{"submit", &m_nSubmit}, {"notification", &m_nNotification}, {"number", &m_nNumber}};
        // These attributes are optional: a missing one leaves the field at its default, but one
        // that is present and does not parse rejects the packet.
        for (const auto& n : numbers) {
            if (!ok || !a.hasAttribute(QLatin1String(n.name)))
                continue;
            if (!parseNumber(a.value(QLatin1String(n.name)).toString(), UINT32_MAX, &v))
                ok = reader.fail(QStringLiteral("attribute %1 is no number").arg(QLatin1String(n.name)));
            *n.field = quint32(v);
        }
        m_sVersion = a.value(QLatin1String("version")).toString();
    }

    bool seenError = false;
    bool seenParams = false;
    bool seenBody = false;
    const auto readParam = [&] {
        // Depth 3 is that of a Params child: the root is 1, Params is 2. Other elements found here
        // are skipped, not refused.
        if (r.qualifiedName() != kParam)
            return reader.skipElement(3);
        if (m_params.size() >= kMaxParams)
            return reader.fail(QStringLiteral("more than %1 parameters").arg(kMaxParams));
        Param p;
        p.name = r.attributes().value(QLatin1String("name")).toString();
        const QString type = r.attributes().value(QLatin1String("type")).toString();
        // Name and type are fetched first because this call moves the reader on to the end tag,
        // which is also where walk() needs it. A child element inside a parameter is an error.
        const QString value = r.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (r.hasError())
            return reader.streamError();
        // The number in the message is the zero-based position of the parameter, since it has not
        // been appended yet.
        if (p.name.isEmpty() || !readParamValue(type, value, &p.value))
            return reader.fail(QStringLiteral("parameter %1 does not read as its type").arg(m_params.size()));
        m_params.append(p);
        return true;
    };
    QDomElement body = m_body.documentElement();
    ok = ok && reader.children(1, [&] {
        const QStringRef name = r.qualifiedName();
        // The first Error, Params and Body count, in whatever order they come. Repeated or unknown
        // elements fall through to skipElement at the end.
        if (name == kError && !seenError) {
            seenError = true;
            const QXmlStreamAttributes a = r.attributes();
            quint64 code = 0;
            if (a.hasAttribute(QLatin1String("code"))) {
                if (!parseNumber(a.value(QLatin1String("code")).toString(), UINT32_MAX, &code))
                    return reader.fail(QStringLiteral("the error code is no number"));
                m_nErrorCode = err_status_t(code);
            }
            m_sErrorModule = a.value(QLatin1String("module")).toString();
            m_sErrorDescription = a.value(QLatin1String("description")).toString();
            // A time that does not parse is no failure: the field becomes invalid, and
            // xmlDocumentString then leaves the attribute out.
            if (a.hasAttribute(QLatin1String("time")))
                m_dtErrorTime = QDateTime::fromString(a.value(QLatin1String("time")).toString(), Qt::ISODate);
            return reader.skipElement(2);
        }
        if (name == kParams && !seenParams) {
            seenParams = true;
            return reader.children(2, readParam);
        }
        if (name == kBody && !seenBody) {
            seenBody = true;
            // Body may hold several elements, which keep their order; text directly inside Body is
            // dropped, since children() ignores it.
            return reader.children(2, [&] { return reader.readElement(m_body, body, 3); });
        }
        return reader.skipElement(2);
    });
    ok = ok && reader.toEnd();
    if (!ok) {
        *this = P2VXML();
        if (error)
            *error = why;
    }
    return ok;
}

// Writes no XML declaration. Error is written even when there is nothing to report, while Params
// and Body appear only when they hold something; loadXML accepts their absence.
QString P2VXML::xmlDocumentString() const
{
    QString text;
    QXmlStreamWriter w(&text);
    w.writeStartElement(kRoot);
    w.writeAttribute(QStringLiteral("version"), xmlSafe(m_sVersion));
    w.writeAttribute(QStringLiteral("type"), QString::number(m_nType));
    w.writeAttribute(QStringLiteral("submit"), QString::number(m_nSubmit));
    w.writeAttribute(QStringLiteral("notification"), QString::number(m_nNotification));
    w.writeAttribute(QStringLiteral("number"), QString::number(m_nNumber));

    w.writeStartElement(kError);
    w.writeAttribute(QStringLiteral("code"), codeText(m_nErrorCode));
    w.writeAttribute(QStringLiteral("module"), xmlSafe(m_sErrorModule));
    w.writeAttribute(QStringLiteral("description"), xmlSafe(m_sErrorDescription));
    // Written in UTC and in whole seconds, so milliseconds are lost on the way.
    if (m_dtErrorTime.isValid())
        w.writeAttribute(QStringLiteral("time"), m_dtErrorTime.toUTC().toString(Qt::ISODate));
    w.writeEndElement();

    if (!m_params.isEmpty()) {
        w.writeStartElement(kParams);
        for (const Param& p : m_params) {
            // userType() is matched with kParamTypes: an int of -5 goes out as type "int" with the
            // text "-5", which readParamValue turns into an int again.
            const int id = p.value.userType();
            const auto known = std::find_if(std::begin(kParamTypes), std::end(kParamTypes),
                                            [id](const ParamType& t) { return t.type == id; });
            w.writeStartElement(kParam);
            w.writeAttribute(QStringLiteral("name"), xmlSafe(p.name));
            w.writeAttribute(QStringLiteral("type"),
                             known != std::end(kParamTypes) ? QLatin1String(known->name) : QLatin1String("string"));
            const QString value = id == QMetaType::Bool ? QLatin1String(p.value.toBool() ? "true" : "false")
                                                         : p.value.toString();
            w.writeCharacters(xmlSafe(value));
            w.writeEndElement();
        }
        w.writeEndElement();
    }

    const QDomElement body = m_body.documentElement();
    if (body.hasChildNodes())
        writeNode(w, body);
    w.writeEndElement();
    return text;
}

QHash<QString, QVariant> P2VXML::params() const
{
    QHash<QString, QVariant> out;
    // If a name occurs twice, the later value overwrites the earlier one.
    for (const Param& p : m_params)
        out.insert(p.name, p.value);
    return out;
}

QVariant P2VXML::param(const QString& name) const
{
    // Searches from the end to agree with params(): for a=1 followed by a=2 both give 2. An
    // unknown name gives an invalid QVariant.
    for (int i = m_params.size() - 1; i >= 0; --i) {
        if (m_params[i].name == name)
            return m_params[i].value;
    }
    return QVariant();
}

void P2VXML::setParams(const QHash<QString, QVariant>& params)
{
    m_params.clear();
    QStringList names = params.keys();
    // Hash order is arbitrary; sorted names make equal parameter sets produce the same text.
    names.sort();
    for (const QString& name : names)
        m_params.append(Param{name, params.value(name)});
}

// The result is a handle into m_body, not a copy, so changes made through it change the packet
// despite the const. It is null if there is no such element.
QDomElement P2VXML::bodyElement(const QString& tag) const
{
    return m_body.documentElement().firstChildElement(tag);
}

// Gives the element as a fragment that setBodyElementText can read, or a null string if it is
// absent.
QString P2VXML::bodyElementText(const QString& tag) const
{
    const QDomElement e = bodyElement(tag);
    if (e.isNull())
        return QString();
    QString text;
    QXmlStreamWriter w(&text);
    writeNode(w, e);
    return text;
}

// Replaces the first child named tag in its place, or appends if there is none, so the order of
// the other elements holds. Both callers below pass an element made for or imported into m_body.
void P2VXML::replaceBodyElement(const QString& tag, const QDomElement& element)
{
    QDomElement body = m_body.documentElement();
    const QDomElement old = body.firstChildElement(tag);
    if (old.isNull())
        body.appendChild(element);
    else
        body.replaceChild(element, old);
}

void P2VXML::setBodyDocument(const CBaseNode& document, const QString& tag)
{
    QDomElement e = document.getXml(&m_body, true);
    // The renaming has to come before the replacement, which looks up the old element by the final
    // name.
    if (!tag.isEmpty())
        e.setTagName(tag);
    replaceBodyElement(e.tagName(), e);
}

// Takes text with one root element and puts it into the body under that element's own name,
// replacing a namesake. Returns false without a reason if the text breaks the XML rules or the
// packet limits.
bool P2VXML::setBodyElementText(const QString& text)
{
    QXmlStreamReader r(text);
    r.setNamespaceProcessing(false);
    BoundedReader reader(r, nullptr);
    // Parsing goes into a separate document, so a text that fails halfway leaves m_body as it was.
    QDomDocument scratch = emptyBody();
    if (!reader.toRootElement() || !reader.readElement(scratch, scratch.documentElement(), 1) || !reader.toEnd())
        return false;
    // The parsed element belongs to the scratch document; importNode makes a deep copy owned by
    // m_body.
    const QDomElement e = m_body.importNode(scratch.documentElement().firstChildElement(), true).toElement();
    replaceBodyElement(e.tagName(), e);
    return true;
}

void P2VXML::clearBody()
{
    m_body = emptyBody();
}
