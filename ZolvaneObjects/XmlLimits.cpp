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

QString tooManyAttributes()
{
    return QStringLiteral("an element carries more than %1 attributes").arg(MAX_ATTRIBUTES);
}

// The document's code units, read as the XML reader will: one byte, or two or four in either byte
// order for UTF-16 and UTF-32 (told by a byte order mark or by how "<" begins the document). Only
// ASCII markup is looked at, which every encoding a reader takes writes as a unit of its own.
struct Units {
    const uchar* data;
    qint64 count;
    int width;
    bool bigEndian;

    uint operator[](qint64 i) const
    {
        const uchar* p = data + i * width;
        uint unit = 0;
        for (int b = 0; b < width; ++b)
            unit |= uint(p[bigEndian ? b : width - 1 - b]) << (8 * (width - 1 - b));
        return unit;
    }
};

Units UnitsOf(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 n = bytes.size();
    const auto starts = [&](std::initializer_list<uchar> prefix) {
        return n >= qint64(prefix.size()) && std::equal(prefix.begin(), prefix.end(), p);
    };
    int width = 1;
    bool big = false;
    int mark = 0; // a byte order mark, which no column counts
    if (starts({0x00, 0x00, 0xFE, 0xFF}) || starts({0x00, 0x00, 0x00, 0x3C}))
        width = 4, big = true, mark = p[2] == 0xFE ? 4 : 0;
    else if (starts({0xFF, 0xFE, 0x00, 0x00}) || starts({0x3C, 0x00, 0x00, 0x00}))
        width = 4, mark = p[0] == 0xFF ? 4 : 0;
    else if (starts({0xFE, 0xFF}) || starts({0x00, 0x3C}))
        width = 2, big = true, mark = p[0] == 0xFE ? 2 : 0;
    else if (starts({0xFF, 0xFE}) || starts({0x3C, 0x00}))
        width = 2, mark = p[0] == 0xFF ? 2 : 0;
    else if (starts({0xEF, 0xBB, 0xBF}))
        mark = 3;
    return Units{p + mark, (n - mark) / width, width, big};
}

// The first index at or after `from` where `what` (ASCII) begins; the end when there is none.
template <typename Text>
qint64 Find(const Text& text, qint64 count, qint64 from, const char* what)
{
    const qint64 length = qint64(std::strlen(what));
    for (qint64 i = from; i + length <= count; ++i) {
        qint64 k = 0;
        while (k < length && text[i + k] == uint(uchar(what[k])))
            ++k;
        if (k == length)
            return i;
    }
    return count;
}

// After a "<!" that is no comment and no CDATA section (a DOCTYPE with its internal subset): the
// index past its ">", quoted literals, comments and processing instructions inside skipped.
template <typename Text>
qint64 SkipDeclaration(const Text& text, qint64 count, qint64 i)
{
    int depth = 0;
    while (i < count) {
        const uint c = text[i];
        if (c == '"' || c == '\'') {
            qint64 end = i + 1;
            while (end < count && text[end] != c)
                ++end;
            i = end + 1;
        } else if (c == '<' && i + 3 < count && text[i + 1] == '!' && text[i + 2] == '-' && text[i + 3] == '-') {
            i = Find(text, count, i + 4, "-->") + 3;
        } else if (c == '<' && i + 1 < count && text[i + 1] == '?') {
            i = Find(text, count, i + 2, "?>") + 2;
        } else {
            if (c == '[')
                ++depth;
            else if (c == ']')
                --depth;
            else if (c == '>' && depth <= 0)
                return i + 1;
            ++i;
        }
    }
    return count;
}

// Counts the attributes of each start tag ("=" outside quoted values) in one pass over the text;
// false at the first element that carries too many, with where it starts.
template <typename Text>
bool CountAttributes(const Text& text, qint64 count, Failure* failure)
{
    qint64 i = 0;
    while (i < count) {
        while (i < count && text[i] != '<')
            ++i;
        if (i + 1 >= count)
            break;
        const qint64 tag = i;
        const uint next = text[i + 1];
        if (next == '!') {
            if (i + 3 < count && text[i + 2] == '-' && text[i + 3] == '-')
                i = Find(text, count, i + 4, "-->") + 3;
            else if (Find(text, qMin(count, i + 9), i + 2, "[CDATA[") == i + 2)
                i = Find(text, count, i + 9, "]]>") + 3;
            else
                i = SkipDeclaration(text, count, i + 2);
            continue;
        }
        if (next == '?') {
            i = Find(text, count, i + 2, "?>") + 2;
            continue;
        }
        int attributes = 0;
        uint quote = 0;
        for (i = tag + 1; i < count; ++i) {
            const uint c = text[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            } else if (c == '=' && ++attributes > MAX_ATTRIBUTES) {
                int line = 1;
                qint64 lineStart = 0;
                for (qint64 k = 0; k < tag; ++k) {
                    if (text[k] == '\n') {
                        ++line;
                        lineStart = k + 1;
                    }
                }
                *failure = Failure{tooManyAttributes(), line, int(tag - lineStart + 1)};
                return false;
            }
        }
    }
    return true;
}

struct Utf16Units {
    const QChar* data;
    uint operator[](qint64 i) const { return data[i].unicode(); }
};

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
    const Units units = UnitsOf(bytes);
    if (!CountAttributes(units, units.count, failure))
        return false;
    QXmlStreamReader reader(bytes);
    return readAll(reader, failure);
}

bool checkDocument(const QString& text, Failure* failure)
{
    if (!checkSize(text.size(), failure))
        return false;
    if (!CountAttributes(Utf16Units{text.constData()}, text.size(), failure))
        return false;
    QXmlStreamReader reader(text);
    return readAll(reader, failure);
}

} // namespace XmlLimits
