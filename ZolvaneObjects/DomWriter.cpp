/*
 * Turns DOM nodes into text and gathers document text in a growing UTF-8 buffer. Writer walks a
 * tree recursively and appends to one QString, while the Utf8Text methods write straight into
 * their buffer; both take their entities from entityAt, so the two ways escape alike. Appending a
 * node to Utf8Text joins them: the tree is laid out as a QString first and encoded afterwards.
 * Line breaks and padding are left out next to text and CDATA nodes, because white space added
 * there would become part of the content.
 */
#include "ZolvaneObjects/DomWriter.h"

#include <QDomNamedNodeMap>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <cstring>

namespace {

// Text escaping as the DOM library does it: '<' and '&' always, '>' only where it would close a
// CDATA-like "]]>", quotes and white space only inside attribute values.
const char* entityAt(const QChar* p, int i, bool attribute)
{
    // The index is there for '>', which looks back two characters: in "a]]>b" the '>' at index 3
    // gets an entity, in "a>b" it does not. Null means that the character is copied unchanged.
    switch (p[i].unicode()) {
    case '<': return "&lt;";
    case '&': return "&amp;";
    case '>': return i >= 2 && p[i - 1] == QLatin1Char(']') && p[i - 2] == QLatin1Char(']') ? "&gt;" : nullptr;
    case '"': return attribute ? "&quot;" : nullptr;
    case '\n': return attribute ? "&#xa;" : nullptr;
    case '\r': return attribute ? "&#xd;" : nullptr;
    case '\t': return attribute ? "&#x9;" : nullptr;
    default: return nullptr;
    }
}

} // namespace

void DomWriter::appendEscaped(QString& out, const QString& text, bool attribute)
{
    const QChar* p = text.constData();
    const int n = text.size();
    int run = 0; // start of the characters not yet copied
    for (int i = 0; i < n; ++i) {
        if (const char* entity = entityAt(p, i, attribute)) {
            // The run before the entity is copied in one piece. For "a<b" this appends "a", then
            // the entity, and run moves to 2, so the append after the loop adds "b".
            out.append(p + run, i - run);
            out += QLatin1String(entity);
            run = i + 1;
        }
    }
    out.append(p + run, n - run);
}

char* DomWriter::Utf8Text::grow(int n)
{
    // Computed in 64 bits, since doubling a large int capacity would overflow. The buffer starts
    // with at least 4096 bytes and doubles until it meets the cap below, which keeps reallocations
    // few.
    const qint64 wanted = qMax<qint64>(qint64(m_size) + n + 1, qMax<qint64>(4096, qint64(m_capacity) * 2));
    m_capacity = int(qMin<qint64>(wanted, std::numeric_limits<int>::max() - 64));
    // At the cap there may still be too little room; giving up here keeps the caller from writing
    // past the end of the buffer.
    if (m_capacity - m_size <= n)
        qBadAlloc();
    m_bytes.resize(m_capacity);
    // The resize may have moved the bytes, so a pointer taken from room() earlier must not be used
    // after this call.
    m_data = m_bytes.data();
    return m_data + m_size;
}

QByteArray DomWriter::Utf8Text::take()
{
    // The buffer is m_capacity bytes long and is cut to the text before it is handed over. With
    // the pointer and both counts back at zero, the next room() goes through grow() again, so the
    // object can take another text.
    m_bytes.resize(m_size);
    QByteArray text;
    text.swap(m_bytes);
    m_data = nullptr;
    m_size = m_capacity = 0;
    return text;
}

void DomWriter::Utf8Text::appendPadding(int depth)
{
    // Depth 2 gives 6 spaces; a negative depth gives none.
    const int count = qMax(0, depth * INDENT);
    memset(room(count), ' ', size_t(count));
    m_size += count;
}

void DomWriter::Utf8Text::append(const QString& text)
{
    // Tags and numbers are ASCII: copied as they are, without a UTF-8 text of their own first.
    const QChar* p = text.constData();
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        if (p[i].unicode() >= 0x80) {
            // QLatin1String is just a view of the UTF-8 bytes here, as that overload copies bytes
            // without converting them. Nothing has been written yet, so the whole text can be
            // encoded from its start.
            const QByteArray utf8 = text.toUtf8();
            append(QLatin1String(utf8.constData(), utf8.size()));
            return;
        }
    }
    char* out = room(n);
    for (int i = 0; i < n; ++i)
        out[i] = char(p[i].unicode());
    m_size += n;
}

void DomWriter::Utf8Text::appendEscaped(const QString& text, bool attribute)
{
    // One pass for the usual ASCII text: characters copied as they come, an entity where one is
    // due; anything beyond ASCII goes through the one UTF-8 encoder, as the whole text would.
    // Every character that may need an entity lies below 64.
    constexpr quint64 mayEscape = 0xFFFFFFFFull | 1ull << '"' | 1ull << '&' | 1ull << '<' | 1ull << '>';
    const QChar* p = text.constData();
    const int n = text.size();
    // Room for the case without entities, one byte per character. m_size stays where it is until
    // the end, so what is written through out does not count as text yet.
    char* out = room(n);
    for (int i = 0; i < n; ++i) {
        const ushort c = p[i].unicode();
        if (c >= 0x80) {
            QString escaped;
            // The ASCII part already written is given up: m_size has not moved, so the append
            // below writes over it from the start of this text.
            DomWriter::appendEscaped(escaped, text, attribute);
            append(escaped);
            return;
        }
        // The mask rules out characters without an entity before the call. The test for c < 64 has
        // to come first, because shifting a 64-bit value by 64 or more is undefined.
        const char* entity = c < 64 && (mayEscape >> c & 1) ? entityAt(p, i, attribute) : nullptr;
        if (!entity) {
            *out++ = char(c);
            continue;
        }
        const int length = int(strlen(entity));
        // Taken before grow() can move the buffer, so that out can be set again at the same
        // distance. The room asked for covers the entity and one byte for each character left: for
        // "<ab" that is 4 + 2 bytes.
        const int done = int(out - (m_data + m_size));
        if (m_capacity - m_size - done <= length + n - i - 1)
            out = grow(done + length + n - i - 1) + done;
        memcpy(out, entity, size_t(length));
        out += length;
    }
    m_size = int(out - m_data);
}

namespace {

using DomWriter::appendEscaped;

// A null node is no text, so a first or last child is laid out like one that stands beside an
// element.
bool isText(const QDomNode& n) { return !n.isNull() && (n.isText() || n.isCDATASection()); }

class Writer {
public:
    Writer(QString& out, int indent) : m_out(out), m_indent(indent) {}

    void children(const QDomNode& parent, int depth)
    {
        for (QDomNode n = parent.firstChild(); !n.isNull(); n = n.nextSibling())
            node(n, depth);
    }

    void node(const QDomNode& n, int depth)
    {
        switch (n.nodeType()) {
        case QDomNode::ElementNode: element(n.toElement(), depth); break;
        case QDomNode::CDATASectionNode: {
            QString data = n.nodeValue();
            // The end mark cannot stand inside a CDATA section, so it is split over two: the first
            // section ends after the two brackets and the second begins with the '>'.
            data.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
            m_out += QLatin1String("<![CDATA[");
            m_out += data;
            m_out += QLatin1String("]]>");
            break;
        }
        case QDomNode::TextNode: appendEscaped(m_out, n.nodeValue(), false); break;
        case QDomNode::CommentNode: {
            if (!isText(n.previousSibling()))
                pad(depth);
            const QString value = n.nodeValue();
            m_out += QLatin1String("<!--");
            m_out += value;
            if (value.endsWith(QLatin1Char('-')))
                m_out += QLatin1Char(' '); // never "--->"
            m_out += QLatin1String("-->");
            if (!isText(n.nextSibling()))
                m_out += QLatin1Char('\n');
            break;
        }
        case QDomNode::ProcessingInstructionNode: {
            const QDomProcessingInstruction pi = n.toProcessingInstruction();
            m_out += QLatin1String("<?");
            m_out += pi.target();
            m_out += QLatin1Char(' ');
            m_out += pi.data();
            m_out += QLatin1String("?>\n");
            break;
        }
        case QDomNode::EntityReferenceNode:
            m_out += QLatin1Char('&');
            m_out += n.nodeName();
            m_out += QLatin1Char(';');
            break;
        case QDomNode::DocumentNode:
        case QDomNode::DocumentFragmentNode: children(n, depth); break;
        default: break; // document types, entities and notations never occur in our documents
        }
    }

    void element(const QDomElement& e, int depth)
    {
        if (!isText(e.previousSibling()))
            pad(depth);
        const QString name = e.tagName();
        m_out += QLatin1Char('<');
        m_out += name;

        const QDomNamedNodeMap attrs = e.attributes();
        const int count = attrs.count();
        if (count == 1) {
            attribute(attrs.item(0).toAttr());
        } else if (count > 1) {
            QVector<QDomAttr> sorted;
            sorted.reserve(count);
            for (int i = 0; i < count; ++i)
                sorted.append(attrs.item(i).toAttr());
            // QString compares by character code and not by locale, so the order is the same on
            // every machine.
            std::sort(sorted.begin(), sorted.end(),
                      [](const QDomAttr& a, const QDomAttr& b) { return a.name() < b.name(); });
            for (const QDomAttr& a : sorted)
                attribute(a);
        }

        const QDomNode first = e.firstChild();
        if (first.isNull()) {
            m_out += QLatin1String("/>");
        } else {
            m_out += QLatin1Char('>');
            if (!isText(first))
                m_out += QLatin1Char('\n');
            children(e, depth + 1);
            if (!isText(e.lastChild()))
                pad(depth);
            m_out += QLatin1String("</");
            m_out += name;
            m_out += QLatin1Char('>');
        }
        if (!isText(e.nextSibling()))
            m_out += QLatin1Char('\n');
    }

private:
    void attribute(const QDomAttr& a)
    {
        m_out += QLatin1Char(' ');
        m_out += a.name();
        m_out += QLatin1String("=\"");
        appendEscaped(m_out, a.value(), true);
        m_out += QLatin1Char('"');
    }

    void pad(int depth)
    {
        // Without a positive indent the padding goes but the line breaks stay. The cached spaces
        // are made twice as long as needed: depth 5 with indent 3 needs 15 and makes 30, enough up
        // to depth 10.
        const int count = m_indent > 0 ? depth * m_indent : 0;
        if (count > m_spaces.size())
            m_spaces = QString(count * 2, QLatin1Char(' '));
        m_out.append(m_spaces.constData(), count);
    }

    QString& m_out;
    int m_indent;
    QString m_spaces;
};

} // namespace

QString DomWriter::toString(const QDomNode& node, int indent)
{
    QString out;
    Writer(out, indent).node(node, 0);
    return out;
}

void DomWriter::Utf8Text::append(const QDomNode& node, int depth)
{
    QString text;
    // INDENT is also the step of appendPadding(), so the node lines up with text written directly
    // at the same depth.
    Writer(text, INDENT).node(node, depth);
    append(text);
}
