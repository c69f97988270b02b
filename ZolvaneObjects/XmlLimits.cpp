#include "ZolvaneObjects/XmlLimits.h"

#include <QByteArray>
#include <QIODevice>
#include <QXmlStreamReader>

namespace XmlLimits {

namespace {

bool refuse(const QXmlStreamReader& reader, const QString& message, Failure* failure)
{
    failure->message = message;
    failure->line = int(reader.lineNumber());
    failure->column = int(reader.columnNumber());
    return false;
}

bool readAll(QXmlStreamReader& reader, Failure* failure)
{
    Guard guard;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            return refuse(reader, reader.errorString(), failure);
        if (!guard.check(reader, failure))
            return false;
    }
    return true;
}

QString tooLarge()
{
    return QStringLiteral("the document is larger than %1 bytes").arg(MAX_DOCUMENT_SIZE);
}

} // namespace

bool Guard::check(const QXmlStreamReader& reader, Failure* failure)
{
    switch (reader.tokenType()) {
    case QXmlStreamReader::DTD:
        // The reader lists general entities; parameter entities show only in the text.
        if (!reader.entityDeclarations().isEmpty() || reader.text().contains(QLatin1String("<!ENTITY")))
            return refuse(reader, QStringLiteral("the document declares entities"), failure);
        return true;
    case QXmlStreamReader::StartElement:
        if (++m_nDepth > MAX_DEPTH)
            return refuse(reader, QStringLiteral("elements are nested deeper than %1 levels").arg(MAX_DEPTH),
                          failure);
        return true;
    case QXmlStreamReader::EndElement:
        --m_nDepth;
        return true;
    default:
        return true;
    }
}

QByteArray readDocument(QIODevice* device)
{
    const qint64 limit = MAX_DOCUMENT_SIZE + 1;
    QByteArray bytes;
    if (!device->isSequential())
        bytes.reserve(int(qBound<qint64>(0, device->size() - device->pos(), limit)));
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    while (bytes.size() < limit) {
        const qint64 n = device->read(chunk.data(), qMin<qint64>(chunk.size(), limit - bytes.size()));
        if (n <= 0)
            break;
        bytes.append(chunk.constData(), int(n));
    }
    return bytes;
}

bool checkSize(qint64 size, Failure* failure)
{
    if (size <= MAX_DOCUMENT_SIZE)
        return true;
    *failure = Failure{tooLarge(), 0, 0};
    return false;
}

bool checkDocument(const QByteArray& bytes, Failure* failure)
{
    if (!checkSize(bytes.size(), failure))
        return false;
    QXmlStreamReader reader(bytes);
    return readAll(reader, failure);
}

bool checkDocument(const QString& text, Failure* failure)
{
    if (!checkSize(text.size(), failure))
        return false;
    QXmlStreamReader reader(text);
    return readAll(reader, failure);
}

} // namespace XmlLimits
