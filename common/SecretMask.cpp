#include "common/SecretMask.h"

#include "common/SecretRules.h"

#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cstring>

namespace {

using Secrets::Line;
using Secrets::Triggers;

const char kMask[] = "***";

// The triggers of the text's first line and its length, in one pass.
Triggers lineTriggersOf(const char* text, int size, int* length)
{
    return Secrets::lineTriggersIn(text, size, length);
}

Triggers lineTriggersOf(const QChar* text, int size, int* length)
{
    return Secrets::lineTriggersIn(reinterpret_cast<const ushort*>(text), size, length);
}

// Masks one line of UTF-8 (without its line feed); true, with the masked line in `out`, when it
// changed.
bool maskUtf8Line(const char* text, int size, const Triggers& triggers, SecretMaskState& state, QByteArray* out)
{
    // A carriage return stays where it was, out of every value.
    const bool carriageReturn = size > 0 && text[size - 1] == '\r';
    Line line(text, carriageReturn ? size - 1 : size, state);
    Secrets::maskLine(line, triggers);
    if (!line.changed())
        return false;
    *out = line.masked();
    if (carriageReturn)
        out->append('\r');
    return true;
}

// A surrogate without its pair (a QString may hold one; UTF-8 decoded never does) becomes U+FFFD,
// so that the line is valid UTF-16 to encode.
void replaceLoneSurrogates(QString& line)
{
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c.isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            line[i] = QChar::ReplacementCharacter;
    }
}

bool maskLineOf(const QByteArray& text, int start, int length, const Triggers& triggers, SecretMaskState& state,
                QByteArray* out)
{
    return maskUtf8Line(text.constData() + start, length, triggers, state, out);
}

bool maskLineOf(const QString& text, int start, int length, const Triggers& triggers, SecretMaskState& state, QString* out)
{
    QString line = text.mid(start, length);
    replaceLoneSurrogates(line);
    const QByteArray utf8 = line.toUtf8();
    QByteArray masked;
    if (!maskUtf8Line(utf8.constData(), utf8.size(), triggers, state, &masked))
        return false;
    *out = QString::fromUtf8(masked);
    return true;
}

// Each line through the rules, its words and its end found in one pass; a line without any of
// their words is not looked at further. What no rule changed is copied in one piece up to the
// next line that changed. True, with the masked text appended to `result`, when a line changed;
// otherwise `result` is left as it was.
template <typename Text>
bool maskLinesInto(const Text& text, SecretMaskState& state, Text& result)
{
    bool changed = false;
    int copied = 0; // what comes before is in `result`
    const int size = text.size();
    for (int start = 0; start < size;) {
        int length = 0;
        const Triggers triggers = lineTriggersOf(text.constData() + start, size - start, &length);
        Text line;
        if ((state.pending() || triggers.any()) && maskLineOf(text, start, length, triggers, state, &line)) {
            if (!changed) {
                result.reserve(result.size() + size + 16);
                changed = true;
            }
            result.append(text.constData() + copied, start - copied);
            result += line;
            copied = start + length;
        }
        start += length + 1;
    }
    if (changed)
        result.append(text.constData() + copied, size - copied);
    return changed;
}

// A text none of whose lines changed comes back as it was.
template <typename Text>
Text maskLines(const Text& text, SecretMaskState& state)
{
    Text result;
    return maskLinesInto(text, state, result) ? result : text;
}

// Whether any line of the text holds a word of the rules.
template <typename Unit>
bool anyTriggers(const Unit* text, int size)
{
    for (int start = 0; start < size;) {
        int length = 0;
        if (lineTriggersOf(text + start, size - start, &length).any())
            return true;
        start += length + 1;
    }
    return false;
}

bool anyTriggers(const QString& text)
{
    return anyTriggers(text.constData(), text.size());
}

// The variables whose values a report keeps: they say how the program ran (locale, paths,
// terminal, display, session, this product's settings), never who may do what. Every other
// variable may hold a secret in a layout no rule knows.
bool keepsItsValue(const QString& name)
{
    static const QSet<QString>* const kept = new QSet<QString>{
        // Locale.
        QStringLiteral("LANG"), QStringLiteral("LANGUAGE"), QStringLiteral("TZ"),
        // Paths.
        QStringLiteral("PATH"), QStringLiteral("HOME"), QStringLiteral("PWD"), QStringLiteral("OLDPWD"), QStringLiteral("SHELL"),
        QStringLiteral("TMPDIR"), QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral("XDG_CONFIG_HOME"),
        QStringLiteral("XDG_DATA_HOME"), QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("XDG_STATE_HOME"),
        QStringLiteral("XDG_CONFIG_DIRS"), QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("XDG_RUNTIME_DIR"),
        // Terminal.
        QStringLiteral("TERM"), QStringLiteral("COLORTERM"), QStringLiteral("COLUMNS"), QStringLiteral("LINES"),
        QStringLiteral("SHLVL"),
        // Display.
        QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("XAUTHORITY"),
        QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("QT_SCALE_FACTOR"),
        QStringLiteral("GDK_BACKEND"),
        // Session.
        QStringLiteral("USER"), QStringLiteral("LOGNAME"), QStringLiteral("SUDO_USER"), QStringLiteral("SUDO_UID"),
        QStringLiteral("SUDO_GID"), QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("XDG_SESSION_CLASS"),
        QStringLiteral("XDG_SESSION_DESKTOP"), QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("XDG_SESSION_ID"),
        QStringLiteral("XDG_SEAT"), QStringLiteral("XDG_VTNR"), QStringLiteral("DESKTOP_SESSION"),
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        // The hosts no proxy serves.
        QStringLiteral("no_proxy"), QStringLiteral("NO_PROXY"),
        // This product's settings.
        QStringLiteral("ZLV_CONSOLE_LOG"), QStringLiteral("ZLV_LOG_LEVEL"), QStringLiteral("ZLV_AGENT_LOGIN_DEADLINE"),
        QStringLiteral("ZLV_KESTRUNE_DISKS"), QStringLiteral("ZLV_PRODUCT_UPDATES_URL"), QStringLiteral("ZLV_SDK_URI"),
        QStringLiteral("ZLV_SDK_DEFAULT_VM_FOLDER"), QStringLiteral("ZLV_SUDO_PROMPT"), QStringLiteral("ZLV_XENAPI_CA_FILE"),
        QStringLiteral("ZLV_ZRAGENT_BACKEND"), QStringLiteral("ZLV_ZRAGENT_JOURNAL"), QStringLiteral("ZOLVANE_CONFIG_DIR"),
        QStringLiteral("ZOLVANE_CRASH_HANDLER"), QStringLiteral("ZOLVANE_VM"),
    };
    return kept->contains(name) || name.startsWith(QLatin1String("LC_"));
}

// The variables that hold a proxy's address: their values are kept without a password, in
// whatever form programs take them, with a scheme or without ("user:password@host:port").
bool namesProxy(const QString& name)
{
    static const QSet<QString>* const proxies = new QSet<QString>{
        QStringLiteral("http_proxy"), QStringLiteral("https_proxy"), QStringLiteral("ftp_proxy"), QStringLiteral("all_proxy"),
        QStringLiteral("HTTP_PROXY"), QStringLiteral("HTTPS_PROXY"), QStringLiteral("FTP_PROXY"), QStringLiteral("ALL_PROXY"),
    };
    return proxies->contains(name);
}

} // namespace

bool isSecretName(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    return Secrets::isSecretName(bytes.constData(), bytes.size());
}

QString maskSecrets(const QString& text)
{
    SecretMaskState state;
    return maskLines(text, state);
}

QByteArray maskSecrets(const QByteArray& text, SecretMaskState* state)
{
    SecretMaskState own;
    return maskLines(text, state ? *state : own);
}

bool SecretMaskStream::pass(const char* data, int size)
{
    if (size == 0)
        return true;
    // Masked into a buffer that is kept from block to block; a text without a secret goes on from
    // where it lies.
    m_masked.resize(0);
    if (maskLinesInto(QByteArray::fromRawData(data, size), m_state, m_masked))
        return m_write(m_masked.constData(), m_masked.size());
    return m_write(data, size);
}

bool SecretMaskStream::add(const char* data, int size)
{
    int from = 0;
    if (!m_partial.isEmpty()) {
        const void* feed = memchr(data, '\n', size_t(size));
        if (!feed) {
            m_partial.append(data, size);
            return true;
        }
        from = int(static_cast<const char*>(feed) - data) + 1;
        m_partial.append(data, from);
        const bool passed = pass(m_partial.constData(), m_partial.size());
        m_partial.resize(0);
        if (!passed)
            return false;
    }
    const void* last = memrchr(data + from, '\n', size_t(size - from));
    const int end = last ? int(static_cast<const char*>(last) - data) + 1 : from;
    if (!pass(data + from, end - from))
        return false;
    m_partial.append(data + end, size - end);
    return true;
}

bool SecretMaskStream::finish()
{
    const bool passed = pass(m_partial.constData(), m_partial.size());
    m_partial.resize(0);
    return passed;
}

size_t maskSecretsInPlace(char* text, size_t length, size_t capacity, SecretMaskState& state)
{
    if (!state.pending() && !anyTriggers(text, int(length)))
        return length;
    const QByteArray masked = maskLines(QByteArray::fromRawData(text, int(length)), state);
    if (masked.constData() == text)
        return length;
    const size_t size = std::min(size_t(masked.size()), capacity);
    memcpy(text, masked.constData(), size);
    return size;
}

QString maskSecretsInXml(const QString& xml)
{
    if (!anyTriggers(xml))
        return xml;
    QXmlStreamReader reader(xml);
    QString decodedMasked;
    QXmlStreamWriter writer(&decodedMasked);
    bool changed = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            return maskSecrets(xml);
        // A text without a declaration gets none, and none gets a line end it did not have.
        if ((reader.isStartDocument() && reader.documentVersion().isEmpty()) || reader.isEndDocument())
            continue;
        if (reader.isCharacters()) {
            const QString text = reader.text().toString();
            const QString masked = maskSecrets(text);
            if (masked != text) {
                changed = true;
                if (reader.isCDATA())
                    writer.writeCDATA(masked);
                else
                    writer.writeCharacters(masked);
                continue;
            }
        } else if (reader.isStartElement()) {
            QXmlStreamAttributes attributes;
            bool masked = false;
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                const QString value = maskSecrets(attribute.value().toString());
                masked = masked || value != attribute.value();
                attributes.append(attribute.qualifiedName().toString(), value);
            }
            if (masked) {
                changed = true;
                // Written by their names as they stand, prefixes and declarations included.
                writer.writeStartElement(reader.qualifiedName().toString());
                for (const QXmlStreamNamespaceDeclaration& declaration : reader.namespaceDeclarations()) {
                    const QString prefix = declaration.prefix().toString();
                    writer.writeAttribute(prefix.isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + prefix,
                                          declaration.namespaceUri().toString());
                }
                writer.writeAttributes(attributes);
                continue;
            }
        }
        writer.writeCurrentToken(reader);
    }
    if (xml.endsWith(QLatin1Char('\n')) && !decodedMasked.endsWith(QLatin1Char('\n')))
        decodedMasked += QLatin1Char('\n');
    // Then what the document's own names say: <Password>, password="...", name="password".
    const QString& document = changed ? decodedMasked : xml;
    const QByteArray bytes = document.toUtf8();
    SecretMaskState state;
    Line line(bytes.constData(), bytes.size(), state);
    Secrets::maskXmlElements(line, true);
    return line.changed() ? QString::fromUtf8(line.masked()) : document;
}

QString maskEnvironment(const QStringList& entries)
{
    QStringList masked;
    masked.reserve(entries.size());
    for (const QString& entry : entries) {
        const int equals = entry.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? entry : entry.left(equals);
        if (equals > 0 && namesProxy(name))
            masked << name + QLatin1Char('=') + maskSecrets(maskUrlPassword(entry.mid(equals + 1)));
        else if (equals > 0 && keepsItsValue(name))
            masked << name + QLatin1Char('=') + maskSecrets(entry.mid(equals + 1));
        else if (equals >= 0)
            masked << name + QLatin1Char('=') + QLatin1String(kMask);
        else
            masked << name;
    }
    return masked.join(QLatin1Char('\n'));
}

bool findUrlPassword(const QByteArray& url, int* start, int* end)
{
    return Secrets::urlPasswordSpan(url.constData(), url.size(), start, end);
}

QString maskUrlPassword(const QString& url)
{
    if (url.contains(QLatin1String("://")))
        return maskSecrets(url);
    const QByteArray bytes = url.toUtf8();
    int start = 0;
    int end = 0;
    if (!Secrets::urlPasswordSpan(bytes.constData(), bytes.size(), &start, &end))
        return url;
    return QString::fromUtf8(bytes.left(start) + kMask + bytes.mid(end));
}
