#include "ZolvaneObjects/NodeStreamReader.h"

#include <QBuffer>

namespace {

// The DOM parser drops character data that is nothing but white space in QChar's sense.
bool isBlankText(const QStringRef& text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

QXmlStreamReader::TokenType tokenOf(Utf8XmlScanner::Token token)
{
    switch (token) {
    case Utf8XmlScanner::StartDocument: return QXmlStreamReader::StartDocument;
    case Utf8XmlScanner::StartElement: return QXmlStreamReader::StartElement;
    case Utf8XmlScanner::EndElement: return QXmlStreamReader::EndElement;
    case Utf8XmlScanner::Characters: return QXmlStreamReader::Characters;
    case Utf8XmlScanner::EndDocument: return QXmlStreamReader::EndDocument;
    case Utf8XmlScanner::Declined: break;
    }
    return QXmlStreamReader::Invalid;
}

} // namespace

NodeStreamReader::NodeStreamReader(QIODevice* device) : m_reader(device) {}

NodeStreamReader::NodeStreamReader(const QString& text) : m_reader(text) {}

NodeStreamReader::NodeStreamReader(const QByteArray& bytes)
{
    if (Utf8XmlScanner::accepts(bytes)) {
        m_scanner.reset(new Utf8XmlScanner(bytes));
        return;
    }
    // Given the bytes whole, the stream reader would decode them whole: a device keeps it to a
    // piece at a time.
    m_buffer.reset(new QBuffer);
    m_buffer->setData(bytes);
    m_buffer->open(QIODevice::ReadOnly);
    m_reader.setDevice(m_buffer.get());
}

NodeStreamReader::~NodeStreamReader() = default;

bool NodeStreamReader::next()
{
    if (m_failed)
        return false;
    if (m_scanner) {
        if (m_scanner->token() == Utf8XmlScanner::EndDocument)
            return false;
        if (m_scanner->next() != Utf8XmlScanner::Declined)
            return true;
        // The scanner accepted these very bytes before the first token.
        m_failure = XmlLimits::Failure{QStringLiteral("the document changed while it was read"), 0, 0};
        m_failed = true;
        return false;
    }
    if (m_reader.atEnd())
        return false;
    m_reader.readNext();
    if (m_reader.hasError()) {
        m_failure = XmlLimits::Failure{m_reader.errorString(), int(m_reader.lineNumber()),
                                       int(m_reader.columnNumber())};
        m_failed = true;
        return false;
    }
    if (!m_guard.check(m_reader, &m_failure)) {
        m_failed = true;
        return false;
    }
    return true;
}

QXmlStreamReader::TokenType NodeStreamReader::tokenType() const
{
    return m_scanner ? tokenOf(m_scanner->token()) : m_reader.tokenType();
}

bool NodeStreamReader::nameIs(QLatin1String name) const
{
    return m_scanner ? m_scanner->name() == name : m_reader.qualifiedName() == name;
}

bool NodeStreamReader::nameIs(const QString& name) const
{
    return m_scanner ? name == m_scanner->name() : m_reader.qualifiedName() == name;
}

QString NodeStreamReader::name() const
{
    return m_scanner ? QString(m_scanner->name()) : ownText(m_reader.qualifiedName());
}

bool NodeStreamReader::hasAttributes() const
{
    return m_scanner ? m_scanner->attributeCount() > 0 : !m_reader.attributes().isEmpty();
}

bool NodeStreamReader::attribute(QLatin1String name, QString* value) const
{
    if (m_scanner)
        return m_scanner->attribute(name, value);
    for (const QXmlStreamAttribute& a : m_reader.attributes()) {
        if (!a.isDefault() && a.qualifiedName() == name) {
            if (value)
                *value = ownText(a.value());
            return true;
        }
    }
    return false;
}

QString NodeStreamReader::text() const
{
    return m_scanner ? m_scanner->text() : ownText(m_reader.text());
}

bool NodeStreamReader::isCDATA() const
{
    return !m_scanner && m_reader.isCDATA();
}

bool NodeStreamReader::isBlank() const
{
    return m_scanner ? m_scanner->isBlank() : isBlankText(m_reader.text());
}

void NodeStreamReader::setAttributes(QDomElement& element) const
{
    if (m_scanner) {
        for (int i = 0, n = m_scanner->attributeCount(); i < n; ++i)
            element.setAttribute(m_scanner->attributeName(i), m_scanner->attributeValue(i));
        return;
    }
    for (const QXmlStreamNamespaceDeclaration& ns : m_reader.namespaceDeclarations()) {
        element.setAttribute(ns.prefix().isEmpty() ? QStringLiteral("xmlns")
                                                   : QLatin1String("xmlns:") + ns.prefix(),
                             ownText(ns.namespaceUri()));
    }
    for (const QXmlStreamAttribute& a : m_reader.attributes()) {
        if (!a.isDefault())
            element.setAttribute(ownText(a.qualifiedName()), ownText(a.value()));
    }
}

QDomElement NodeStreamReader::readElement(QDomDocument& owner)
{
    QDomElement element = owner.createElement(name());
    setAttributes(element);
    appendChildren(owner, element);
    return element;
}

void NodeStreamReader::appendChildren(QDomDocument& owner, QDomElement& element)
{
    while (next()) {
        switch (tokenType()) {
        case QXmlStreamReader::StartElement: element.appendChild(readElement(owner)); break;
        case QXmlStreamReader::EndElement: return;
        case QXmlStreamReader::Characters:
            if (isCDATA())
                element.appendChild(owner.createCDATASection(text()));
            else if (!isBlank())
                element.appendChild(owner.createTextNode(text()));
            break;
        // Only the stream reader gives these.
        case QXmlStreamReader::Comment:
            element.appendChild(owner.createComment(ownText(m_reader.text())));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            element.appendChild(owner.createProcessingInstruction(
                ownText(m_reader.processingInstructionTarget()),
                ownText(m_reader.processingInstructionData())));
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
        switch (tokenType()) {
        case QXmlStreamReader::StartElement:
            first = false;
            skipElement();
            break;
        case QXmlStreamReader::EndElement: return text;
        case QXmlStreamReader::Characters:
            if (isCDATA() || !isBlank()) {
                if (first)
                    text = this->text();
                first = false;
            }
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction: first = false; break;
        default: break;
        }
    }
    return text;
}

void NodeStreamReader::skipElement()
{
    int depth = 1;
    while (depth > 0 && next()) {
        if (isStartElement())
            ++depth;
        else if (isEndElement())
            --depth;
    }
}
