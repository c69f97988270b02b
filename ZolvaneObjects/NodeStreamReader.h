#pragma once
// One pass over a whole document, with the bounds of XmlLimits checked on every token: the
// document classes read themselves from it without a tree in between. UTF-8 bytes in memory are
// scanned by Utf8XmlScanner when it accepts the whole document, and go to QXmlStreamReader
// otherwise, as a device and a text always do; the tokens are the same either way. Elements a
// class does not know are rebuilt as DOM elements the way the DOM parser builds them (text of
// white space only dropped, default attributes from a DTD left out), so that kept elements and
// classes with a reader of their own see what a parse into a tree would have given them.

#include "ZolvaneObjects/Utf8XmlScanner.h"
#include "ZolvaneObjects/XmlLimits.h"

#include <QDomDocument>
#include <QDomElement>
#include <QXmlStreamReader>

#include <memory>

class QBuffer;

// A string of its own: toString() of a reference may share the reader's whole buffer.
inline QString ownText(const QStringRef& text) { return QString(text.unicode(), text.size()); }

class NodeStreamReader {
public:
    // The device is read from its position to its end.
    explicit NodeStreamReader(QIODevice* device);
    explicit NodeStreamReader(const QString& text);
    // The bytes stay the caller's, unchanged, while they are read.
    explicit NodeStreamReader(const QByteArray& bytes);
    ~NodeStreamReader();

    // The next token; false at the end of the document or once it failed.
    bool next();
    bool failed() const { return m_failed; }
    const XmlLimits::Failure& failure() const { return m_failure; }
    // Whether the scanner reads the document rather than QXmlStreamReader.
    bool scanned() const { return m_scanner != nullptr; }

    QXmlStreamReader::TokenType tokenType() const;
    bool isStartElement() const { return tokenType() == QXmlStreamReader::StartElement; }
    bool isEndElement() const { return tokenType() == QXmlStreamReader::EndElement; }

    // At a StartElement or EndElement: the element's qualified name.
    bool nameIs(QLatin1String name) const;
    bool nameIs(const QString& name) const;
    QString name() const;

    // At a StartElement: its attributes as the DOM parser keeps them (defaults declared by a DTD
    // are not there).
    bool hasAttributes() const;
    bool attribute(QLatin1String name, QString* value) const;

    // At Characters: the text, whether it was CDATA, whether it is white space only.
    QString text() const;
    bool isCDATA() const;
    bool isBlank() const;

    // At a StartElement: the element with everything in it, read up to its EndElement.
    QDomElement readElement(QDomDocument& owner);
    // At a StartElement: the text of its first child when that is text or CDATA, else empty,
    // as a field element's value reads from a tree; the element is read up to its EndElement.
    QString readFieldText();
    // At a StartElement: reads up to its EndElement.
    void skipElement();

private:
    void appendChildren(QDomDocument& owner, QDomElement& element);
    void setAttributes(QDomElement& element) const;

    std::unique_ptr<Utf8XmlScanner> m_scanner;
    std::unique_ptr<QBuffer> m_buffer;
    QXmlStreamReader m_reader;
    XmlLimits::Guard m_guard;
    XmlLimits::Failure m_failure;
    bool m_failed = false;
};
