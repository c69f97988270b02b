#pragma once
// One pass of QXmlStreamReader over a whole document, with the bounds of XmlLimits checked on
// every token: the document classes read themselves from it without a tree in between. Elements
// a class does not know are rebuilt as DOM elements the way the DOM parser builds them (text of
// white space only dropped, default attributes from a DTD left out), so that kept elements and
// classes with a reader of their own see what a parse into a tree would have given them.

#include "ZolvaneObjects/XmlLimits.h"

#include <QDomDocument>
#include <QDomElement>
#include <QXmlStreamReader>

// A string of its own: toString() of a reference may share the reader's whole buffer.
inline QString ownText(const QStringRef& text) { return QString(text.unicode(), text.size()); }

class NodeStreamReader {
public:
    // The device is read from its position to its end.
    explicit NodeStreamReader(QIODevice* device);
    explicit NodeStreamReader(const QString& text);

    // The next token; false at the end of the document or once it failed.
    bool next();
    const QXmlStreamReader& xml() const { return m_reader; }
    bool failed() const { return m_failed; }
    const XmlLimits::Failure& failure() const { return m_failure; }

    // At a StartElement: the element with everything in it, read up to its EndElement.
    QDomElement readElement(QDomDocument& owner);
    // At a StartElement: the text of its first child when that is text or CDATA, else empty,
    // as a field element's value reads from a tree; the element is read up to its EndElement.
    QString readFieldText();
    // At a StartElement: reads up to its EndElement.
    void skipElement();

private:
    void appendChildren(QDomDocument& owner, QDomElement& element);

    QXmlStreamReader m_reader;
    XmlLimits::Guard m_guard;
    XmlLimits::Failure m_failure;
    bool m_failed = false;
};
