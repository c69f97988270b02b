/*
 * Runs a document that Utf8XmlScanner accepts through two comparisons and aborts at the first
 * difference. compareTokens() steps the scanner and QXmlStreamReader side by side until both reach
 * the end; after that the root element rebuilt by NodeStreamReader is compared, as written text,
 * with the one the DOM parser builds. Inputs the scanner does not accept are passed over, since
 * there is nothing to compare.
 */
#include "ZolvaneObjects/fuzz/ScannerFuzzInput.h"

#include "ZolvaneObjects/DomWriter.h"
#include "ZolvaneObjects/NodeStreamReader.h"
#include "ZolvaneObjects/Utf8XmlScanner.h"
#include "ZolvaneObjects/XmlLimits.h"

#include <QBuffer>
#include <QXmlStreamReader>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void differ(const char* what, const QString& scanned, const QString& streamed)
{
    fprintf(stderr, "%s differ:\n--- scanner\n%s\n--- stream reader\n%s\n", what,
            qPrintable(scanned), qPrintable(streamed));
    abort();
}

// Token types are reported by their enumerator's number, so 4 stands for
// QXmlStreamReader::StartElement.
QString typeName(QXmlStreamReader::TokenType type)
{
    return QString::number(int(type));
}

QXmlStreamReader::TokenType typeOf(Utf8XmlScanner::Token token)
{
    switch (token) {
    case Utf8XmlScanner::StartDocument: return QXmlStreamReader::StartDocument;
    case Utf8XmlScanner::StartElement: return QXmlStreamReader::StartElement;
    case Utf8XmlScanner::EndElement: return QXmlStreamReader::EndElement;
    case Utf8XmlScanner::Characters: return QXmlStreamReader::Characters;
    case Utf8XmlScanner::EndDocument: return QXmlStreamReader::EndDocument;
    case Utf8XmlScanner::Declined: break;
    }
    // Declined shares this value, but compareTokens() stops at a declined token before it asks for
    // the type.
    return QXmlStreamReader::Invalid;
}

// Blank in the sense of QChar::isSpace(), as isBlank() promises; an empty text counts as blank
// because the loop finds nothing against it.
bool blank(const QStringRef& text)
{
    for (const QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

// Both readers over the bytes, token by token.
void compareTokens(const QByteArray& bytes)
{
    Utf8XmlScanner scanner(bytes);
    QBuffer device;
    device.setData(bytes);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&device);
    XmlLimits::Guard guard;
    XmlLimits::Failure failure;
    for (;;) {
        const Utf8XmlScanner::Token token = scanner.next();
        // accepts() has already said yes to these bytes, so a token declined now means that
        // accepts() and next() disagree.
        if (token == Utf8XmlScanner::Declined)
            differ("acceptance", QStringLiteral("declined part-way"), QStringLiteral("-"));
        // Asked before readNext(), so a scanner that still yields tokens after the reader has
        // finished is caught here.
        if (reader.atEnd())
            differ("ends", typeName(typeOf(token)), QStringLiteral("at its end"));
        reader.readNext();
        if (reader.hasError())
            differ("errors", QStringLiteral("none"), reader.errorString());
        // The guard counts depth from start and end tokens, so it has to see each token exactly
        // once, right after readNext().
        if (!guard.check(reader, &failure))
            differ("bounds", QStringLiteral("within"), failure.message);
        if (typeOf(token) != reader.tokenType())
            differ("tokens", typeName(typeOf(token)), typeName(reader.tokenType()));
        switch (token) {
        case Utf8XmlScanner::StartElement: {
            if (scanner.name() != reader.qualifiedName())
                differ("names", scanner.name(), reader.qualifiedName().toString());
            const QXmlStreamAttributes attributes = reader.attributes();
            if (!reader.namespaceDeclarations().isEmpty())
                differ("namespaces", QStringLiteral("none"), QStringLiteral("declared"));
            if (scanner.attributeCount() != attributes.size())
                differ("attribute counts", QString::number(scanner.attributeCount()),
                       QString::number(attributes.size()));
            for (int i = 0; i < attributes.size(); ++i) {
                const QXmlStreamAttribute& a = attributes[i];
                // A default attribute would come from a DTD, which the scanner declines, so one
                // appearing here is a difference even if the names match.
                if (a.isDefault() || scanner.attributeName(i) != a.qualifiedName())
                    differ("attribute names", scanner.attributeName(i), a.qualifiedName().toString());
                if (scanner.attributeValue(i) != a.value())
                    differ("attribute values", scanner.attributeValue(i), a.value().toString());
                QString found;
                // Attribute names are unique within a well-formed element, so looking one up by
                // name must lead back to the value at this index.
                if (!scanner.attribute(scanner.attributeName(i), &found) || found != a.value())
                    differ("attribute look-ups", found, a.value().toString());
            }
            break;
        }
        case Utf8XmlScanner::EndElement:
            if (scanner.name() != reader.qualifiedName())
                differ("end names", scanner.name(), reader.qualifiedName().toString());
            break;
        case Utf8XmlScanner::Characters:
            if (reader.isCDATA() || scanner.text() != reader.text())
                differ("texts", scanner.text(), reader.text().toString());
            if (scanner.isBlank() != blank(reader.text()))
                differ("blank texts", scanner.text(), reader.text().toString());
            break;
        case Utf8XmlScanner::EndDocument:
            if (!reader.atEnd())
                differ("ends", QStringLiteral("at its end"), QStringLiteral("more"));
            // The only way out of the loop that does not abort: both readers are at their end.
            return;
        default: break;
        }
    }
}

// The root element as the document reader builds it for a kept element.
QString rootElement(NodeStreamReader& in)
{
    while (in.next()) {
        if (in.isStartElement()) {
            QDomDocument owner;
            owner.appendChild(in.readElement(owner));
            // A failed read gives an empty string, which then goes into the comparison with the
            // tree instead of ending the run quietly.
            return in.failed() ? QString() : DomWriter::toString(owner, 3);
        }
    }
    return QString();
}

} // namespace

void fuzzScannerInput(const uint8_t* data, size_t size)
{
    // No byte is set aside as a selector. The array is a named local because the scanner works on
    // the caller's bytes, which must stay unchanged while it scans.
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    if (!Utf8XmlScanner::accepts(bytes))
        return;
    compareTokens(bytes);

    // What the tree holds of the document, the reader rebuilds from the scanner's tokens.
    NodeStreamReader in(bytes);
    const QString scanned = rootElement(in);
    QDomDocument tree;
    if (!tree.setContent(bytes, false))
        differ("trees", scanned, QStringLiteral("not parsed"));
    QDomDocument owner;
    // Only the root element is carried over, deeply copied, so that an XML declaration in the
    // parsed document does not show up as a difference from the rebuilt element.
    owner.appendChild(owner.importNode(tree.documentElement(), true));
    if (scanned != DomWriter::toString(owner, 3))
        differ("elements", scanned, DomWriter::toString(owner, 3));
}
