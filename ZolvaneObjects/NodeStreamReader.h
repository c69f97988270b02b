#pragma once
// One pass over a whole document of the plain UTF-8 that Utf8XmlScanner reads: the document
// classes read themselves from its tokens without a tree in between. The caller has the scanner
// accept the bytes first, so a read never meets a fault part-way; every other document is read
// through a tree. Elements a class does not know are rebuilt as DOM elements the way the DOM
// parser builds them (text of white space only dropped), so that kept elements and classes with
// a reader of their own see what a parse into a tree would have given them.

#include "ZolvaneObjects/Utf8XmlScanner.h"

#include <QDomDocument>
#include <QDomElement>

class NodeStreamReader {
public:
    // Bytes the scanner accepts; they stay the caller's, unchanged, while they are read.
    explicit NodeStreamReader(const QByteArray& bytes);

    // The next token; false at the end of the document, or once the bytes turned out not to be
    // what the scanner accepts.
    bool next();
    bool failed() const { return m_scanner.token() == Utf8XmlScanner::Declined; }

    bool isStartElement() const { return m_scanner.token() == Utf8XmlScanner::StartElement; }
    bool isEndElement() const { return m_scanner.token() == Utf8XmlScanner::EndElement; }

    // At a StartElement or EndElement: the element's name.
    bool nameIs(QLatin1String name) const { return m_scanner.name() == name; }
    bool nameIs(const QString& name) const { return name == m_scanner.name(); }
    QString name() const { return QString(m_scanner.name()); }

    // At a StartElement: its attributes.
    bool hasAttributes() const { return m_scanner.attributeCount() > 0; }
    bool attribute(QLatin1String name, QString* value) const { return m_scanner.attribute(name, value); }

    // At a StartElement: the element with everything in it, read up to its EndElement.
    QDomElement readElement(QDomDocument& owner);
    // At a StartElement: the text of its first child when that is text, else empty, as a field
    // element's value reads from a tree; the element is read up to its EndElement.
    QString readFieldText();
    // At a StartElement: reads up to its EndElement.
    void skipElement();

private:
    void appendChildren(QDomDocument& owner, QDomElement& element);

    Utf8XmlScanner m_scanner;
};
