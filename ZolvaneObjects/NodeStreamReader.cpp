#include "ZolvaneObjects/NodeStreamReader.h"

namespace {

// The DOM parser drops character data that is nothing but white space in QChar's sense.
bool isBlank(const QStringRef& text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

void setAttributes(const QXmlStreamReader& reader, QDomElement& element)
{
    for (const QXmlStreamNamespaceDeclaration& ns : reader.namespaceDeclarations()) {
        element.setAttribute(ns.prefix().isEmpty() ? QStringLiteral("xmlns")
                                                   : QLatin1String("xmlns:") + ns.prefix(),
                             ownText(ns.namespaceUri()));
    }
    for (const QXmlStreamAttribute& a : reader.attributes()) {
        if (!a.isDefault())
            element.setAttribute(ownText(a.qualifiedName()), ownText(a.value()));
    }
}

} // namespace

NodeStreamReader::NodeStreamReader(QIODevice* device) : m_reader(device) {}

NodeStreamReader::NodeStreamReader(const QString& text) : m_reader(text) {}

bool NodeStreamReader::next()
{
    if (m_failed || m_reader.atEnd())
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

QDomElement NodeStreamReader::readElement(QDomDocument& owner)
{
    QDomElement element = owner.createElement(ownText(m_reader.qualifiedName()));
    setAttributes(m_reader, element);
    appendChildren(owner, element);
    return element;
}

void NodeStreamReader::appendChildren(QDomDocument& owner, QDomElement& element)
{
    while (next()) {
        switch (m_reader.tokenType()) {
        case QXmlStreamReader::StartElement: element.appendChild(readElement(owner)); break;
        case QXmlStreamReader::EndElement: return;
        case QXmlStreamReader::Characters:
            if (m_reader.isCDATA())
                element.appendChild(owner.createCDATASection(ownText(m_reader.text())));
            else if (!isBlank(m_reader.text()))
                element.appendChild(owner.createTextNode(ownText(m_reader.text())));
            break;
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
        switch (m_reader.tokenType()) {
        case QXmlStreamReader::StartElement:
            first = false;
            skipElement();
            break;
        case QXmlStreamReader::EndElement: return text;
        case QXmlStreamReader::Characters:
            if (m_reader.isCDATA() || !isBlank(m_reader.text())) {
                if (first)
                    text = ownText(m_reader.text());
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
        if (m_reader.isStartElement())
            ++depth;
        else if (m_reader.isEndElement())
            --depth;
    }
}
