#include "ZolvaneObjects/DomWriter.h"

#include <QDomNamedNodeMap>
#include <QStringList>

#include <algorithm>

namespace {

// Text escaping as the DOM library does it: '<' and '&' always, '>' only where it would close a
// CDATA-like "]]>", quotes and white space only inside attribute values.
void appendEscaped(QString& out, const QString& text, bool attribute)
{
    const QChar* p = text.constData();
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = p[i];
        switch (c.unicode()) {
        case '<': out += QLatin1String("&lt;"); break;
        case '&': out += QLatin1String("&amp;"); break;
        case '>':
            if (i >= 2 && p[i - 1] == QLatin1Char(']') && p[i - 2] == QLatin1Char(']'))
                out += QLatin1String("&gt;");
            else
                out += c;
            break;
        case '"':
            if (attribute)
                out += QLatin1String("&quot;");
            else
                out += c;
            break;
        case '\n':
            if (attribute)
                out += QLatin1String("&#xa;");
            else
                out += c;
            break;
        case '\r':
            if (attribute)
                out += QLatin1String("&#xd;");
            else
                out += c;
            break;
        case '\t':
            if (attribute)
                out += QLatin1String("&#x9;");
            else
                out += c;
            break;
        default: out += c;
        }
    }
}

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
            data.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
            m_out += QLatin1String("<![CDATA[");
            m_out += data;
            m_out += QLatin1String("]]>");
            break;
        }
        case QDomNode::TextNode: appendEscaped(m_out, n.nodeValue(), false); break;
        case QDomNode::CommentNode:
            m_out += QLatin1String("<!--");
            m_out += n.nodeValue();
            m_out += QLatin1String("-->");
            break;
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
        if (m_indent > 0)
            m_out += QString(depth * m_indent, QLatin1Char(' '));
    }

    QString& m_out;
    int m_indent;
};

} // namespace

QString DomWriter::toString(const QDomNode& node, int indent)
{
    QString out;
    Writer(out, indent).node(node, 0);
    return out;
}
