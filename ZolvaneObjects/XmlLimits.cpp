#include "ZolvaneObjects/XmlLimits.h"

#include <QByteArray>
#include <QIODevice>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>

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
    // A device in text mode drops every carriage return as it reads, a byte at a time: the bytes
    // are read as they are and the carriage returns dropped here, at once.
    const bool textMode = device->isTextModeEnabled();
    if (textMode)
        device->setTextModeEnabled(false);
    QByteArray bytes;
    if (!device->isSequential())
        bytes.reserve(int(qBound<qint64>(0, device->size() - device->pos(), limit)));
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    qint64 kept = 0; // bytes after dropping carriage returns, bounded like the text mode's read
    while (kept < limit) {
        const qint64 n = device->read(chunk.data(), qMin<qint64>(chunk.size(), limit - kept));
        if (n <= 0)
            break;
        const int start = bytes.size();
        bytes.append(chunk.constData(), int(n));
        if (textMode && memchr(bytes.constData() + start, '\r', size_t(n))) {
            char* data = bytes.data();
            char* out = std::remove(data + start, data + bytes.size(), '\r');
            bytes.truncate(int(out - data));
        }
        kept = bytes.size();
    }
    if (textMode)
        device->setTextModeEnabled(true);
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
