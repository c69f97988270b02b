#pragma once
// Serialises a DOM tree in the layout of the DOM library's own writer (same indentation, line
// breaks and escaping), but with every element's attributes sorted by name: the DOM library keeps
// attributes in a hash whose order changes from process to process, and saved documents must come
// out byte-identical every time.

#include <QByteArray>
#include <QDomNode>
#include <QString>

namespace DomWriter {

QString toString(const QDomNode& node, int indent);
// Appends the node as it is written at the given depth of a larger document.
void write(QString& out, const QDomNode& node, int depth, int indent);
// Text or attribute value escaping of the writer.
void appendEscaped(QString& out, const QString& text, bool attribute);

// A document's text in UTF-8, written in the layout of the writer above by the document classes
// that write themselves without a tree.
class Utf8Text {
public:
    static constexpr int INDENT = 3;

    void append(QLatin1String ascii) { m_bytes.append(ascii.data(), ascii.size()); }
    void append(char c) { m_bytes.append(c); }
    void append(const QString& text);
    void appendEscaped(const QString& text, bool attribute);
    void appendPadding(int depth);
    // A node laid out at the given depth.
    void append(const QDomNode& node, int depth);

    QByteArray& bytes() { return m_bytes; }

private:
    QByteArray m_bytes;
};

} // namespace DomWriter
