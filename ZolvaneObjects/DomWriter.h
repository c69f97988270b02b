#pragma once
// Serialises a DOM tree in the layout of the DOM library's own writer (same indentation, line
// breaks and escaping), but with every element's attributes sorted by name: the DOM library keeps
// attributes in a hash whose order changes from process to process, and saved documents must come
// out byte-identical every time.

#include <QDomNode>
#include <QString>

namespace DomWriter {

QString toString(const QDomNode& node, int indent);

} // namespace DomWriter
