#pragma once
// Serialises a DOM tree in the layout of the DOM library's own writer (same indentation, line
// breaks and escaping), but with every element's attributes sorted by name: the DOM library keeps
// attributes in a hash whose order changes from process to process, and saved documents must come
// out byte-identical every time.

#include <QByteArray>
#include <QDomNode>
#include <QString>

#include <cstring>

namespace DomWriter {

QString toString(const QDomNode& node, int indent);
// Appends the node as it is written at the given depth of a larger document.
void write(QString& out, const QDomNode& node, int depth, int indent);
// Text or attribute value escaping of the writer.
void appendEscaped(QString& out, const QString& text, bool attribute);

// A document's text in UTF-8, written in the layout of the writer above by the document classes
// that write themselves without a tree. It grows a buffer of its own: a document is written in
// hundreds of thousands of short pieces.
class Utf8Text {
public:
    static constexpr int INDENT = 3;

    void append(QLatin1String ascii)
    {
        memcpy(room(ascii.size()), ascii.data(), size_t(ascii.size()));
        m_size += ascii.size();
    }
    void append(char c)
    {
        *room(1) = c;
        ++m_size;
    }
    void append(const QString& text);
    void appendEscaped(const QString& text, bool attribute);
    void appendPadding(int depth);
    // A node laid out at the given depth.
    void append(const QDomNode& node, int depth);

    int size() const { return m_size; }
    void truncate(int size) { m_size = qBound(0, size, m_size); }
    // The text written; the writer is left empty.
    QByteArray take();

private:
    // Room for n more bytes after the text (and one more, so that there is always a buffer).
    char* room(int n) { return m_capacity - m_size > n ? m_data + m_size : grow(n); }
    char* grow(int n);

    QByteArray m_bytes; // m_capacity bytes, the text first
    char* m_data = nullptr;
    int m_size = 0;
    int m_capacity = 0;
};

} // namespace DomWriter
