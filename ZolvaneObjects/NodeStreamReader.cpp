/*
 * Turns the scanner's token stream into DOM elements, field text or skipped subtrees. Each reader
 * starts with the scanner on a StartElement and consumes tokens through the matching EndElement,
 * so calls can follow one another or nest. All share the scanner's single position, which only
 * moves forward.
 */
#include "ZolvaneObjects/NodeStreamReader.h"

NodeStreamReader::NodeStreamReader(const QByteArray& bytes) : m_scanner(bytes) {}

bool NodeStreamReader::next()
{
    switch (m_scanner.token()) {
    case Utf8XmlScanner::EndDocument: return false;
    case Utf8XmlScanner::Declined:
        // Declined before the scanner has started is no failure, so the first call must go
        // through.
        if (m_scanner.started())
            return false;
        break;
    default: break;
    }
    return m_scanner.next() != Utf8XmlScanner::Declined;
}

QDomElement NodeStreamReader::readElement(QDomDocument& owner)
{
    // Name and attributes must be copied before appendChildren, which moves the scanner on to
    // other tokens.
    QDomElement element = owner.createElement(name());
    for (int i = 0, n = m_scanner.attributeCount(); i < n; ++i)
        element.setAttribute(m_scanner.attributeName(i), m_scanner.attributeValue(i));
    appendChildren(owner, element);
    return element;
}

void NodeStreamReader::appendChildren(QDomDocument& owner, QDomElement& element)
{
    while (next()) {
        switch (m_scanner.token()) {
        case Utf8XmlScanner::StartElement: element.appendChild(readElement(owner)); break;
        // Nested elements consume their own end tags in readElement, so this one closes the
        // current element.
        case Utf8XmlScanner::EndElement: return;
        case Utf8XmlScanner::Characters:
            // The DOM parser drops text that is nothing but white space.
            if (!m_scanner.isBlank())
                element.appendChild(owner.createTextNode(m_scanner.text()));
            break;
        default: break;
        }
    }
}

QString NodeStreamReader::readFieldText()
{
    QString text;
    bool first = true;
    while (next()) {
        switch (m_scanner.token()) {
        case Utf8XmlScanner::StartElement:
            // A leading child element rules out later text: <a><b/>x</a> gives empty,
            // <a>x<b/>y</a> gives "x".
            first = false;
            skipElement();
            break;
        case Utf8XmlScanner::EndElement: return text;
        case Utf8XmlScanner::Characters:
            if (!m_scanner.isBlank()) {
                if (first)
                    text = m_scanner.text();
                first = false;
            }
            break;
        default: break;
        }
    }
    return text;
}

void NodeStreamReader::skipElement()
{
    // Counts the element already entered; <a><b/></a> runs 1, 2, 1, 0.
    int depth = 1;
    while (depth > 0 && next()) {
        if (isStartElement())
            ++depth;
        else if (isEndElement())
            --depth;
    }
}
