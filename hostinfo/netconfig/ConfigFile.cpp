/*
 * Reads an ini-like file line by line into heap-allocated sections, lets callers look up and
 * change parameters, and writes everything back. Loading feeds each line to parseLine, which keeps
 * the current section between calls, so the order of lines matters. Loading and the setters store
 * values through the same helper, so a repeated name replaces the earlier value instead of adding
 * a second entry. The object owns its sections: pointers to them last until the next successful
 * open in loadConfig or until destruction.
 */
#include "hostinfo/netconfig/ConfigFile.h"

#include <QFile>
#include <QRegExp>
#include <QSaveFile>
#include <QTextStream>

namespace {

const qint64 kMaxFileSize = 0x4000;  // larger files are not read
const int kLineBuffer = 4096;        // lines are read in pieces of at most 4095 bytes

// The patterns as the engine receives them. QRegExp, not QRegularExpression: the section
// pattern's class holds the reversed range "_- ", which only QRegExp accepts.
const char kParamPattern[] = "([a-zA-Z0-9 :]+)=([a-zA-Z0-9 /\\-]+)";
const char kSectionPattern[] = "(\\[)([}{a-zA-Z0-9\\\\_- ]+)(\\])";

// The result points into the vector, so adding or removing parameters can invalidate it.
cfgParam* findParam(QVector<cfgParam>& params, const QString& name)
{
    for (cfgParam& param : params)
        if (param.name == name)
            return &param;
    return nullptr;
}

void setParam(cfgSection* section, const QString& name, const QString& value)
{
    if (cfgParam* param = findParam(section->params, name))
        param->value = value;
    else
        section->params.append(cfgParam{name, value});
}

} // namespace

void cfgSection::RemoveParam(const QString& name)
{
    for (int i = 0; i < params.size(); ++i) {
        if (params.at(i).name == name) {
            params.remove(i);
            // Stop here: the removal has shifted the later indexes, and only the first match is
            // meant to go.
            return;
        }
    }
}

ConfigFile::ConfigFile(QString path) : m_path(path)
{
    if (!path.isEmpty())
        loadConfig(path);
}

ConfigFile::~ConfigFile()
{
    clear();
}

void ConfigFile::clear()
{
    qDeleteAll(m_sections);
    m_sections.clear();
    // The current section was just deleted, so a parameter line must not reach it before a new
    // header is read.
    m_current = nullptr;
}

bool ConfigFile::loadConfig(QString path)
{
    if (!path.isEmpty())
        m_path = path;
    else if (m_path.isEmpty())
        return false;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    if (file.bytesAvailable() > kMaxFileSize)
        return false;
    // A file that cannot be opened, or is seen to be too large, leaves the old sections in place.
    // A failure after this point leaves those read so far.
    clear();
    // The size test above sees only regular files; the count below bounds every other kind.
    qint64 total = 0;
    char buffer[kLineBuffer];
    // Up to the end of the data, not to what a pipe happens to hold at the moment.
    for (bool first = true;; first = false) {
        const qint64 n = file.readLine(buffer, sizeof(buffer));
        // Reaching the end without a read error is success, so an empty file loads as no sections.
        if (n <= 0)
            return file.error() == QFileDevice::NoError;
        total += n;
        if (total > kMaxFileSize)
            return false;
        QString line = QString::fromUtf8(buffer, int(n));
        if (!parseLine(line) && first)
            return false;
    }
}

bool ConfigFile::saveConfig(QString path)
{
    if (!path.isEmpty())
        m_path = path;
    else if (m_path.isEmpty())
        return false;
    // The data goes to a temporary file that replaces the target only at commit(). A false result
    // leaves the previous file as it was.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out.setCodec("UTF-8");
    for (const cfgSection* section : m_sections) {
        out << '[' << section->name << "]\n";
        for (const cfgParam& param : section->params)
            out << param.name << " = " << param.value << '\n';
    }
    // The stream buffers its text, so it must be flushed before the status is checked and the file
    // committed.
    out.flush();
    return out.status() == QTextStream::Ok && file.commit();
}

bool ConfigFile::parseLine(QString& line)
{
    const QRegExp param{QString::fromLatin1(kParamPattern)};
    if (param.indexIn(line) != -1) {
        if (m_current) {
            const int eq = line.indexOf(QLatin1Char('='));
            setParam(m_current, line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
            return true;
        }
        // A parameter before any section has nowhere to go: it is as unknown as any other line.
    } else {
        QRegExp header{QString::fromLatin1(kSectionPattern)};
        if (header.indexIn(line) != -1) {
            QString name = header.cap(2).trimmed();
            // A header seen twice returns to the existing section, so both blocks are merged under
            // the first one's position.
            m_current = createSection(name);
            return true;
        }
    }
    QString shown = line;
    while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r')))
        shown.chop(1);
    qWarning("Unknown config line: %s", shown.toUtf8().constData());
    return false;
}

cfgSection* ConfigFile::getSection(const QString& name) const
{
    for (cfgSection* section : m_sections)
        if (section->name == name)
            return section;
    return nullptr;
}

cfgSection* ConfigFile::createSection(QString& name)
{
    if (cfgSection* section = getSection(name))
        return section;
    auto* section = new cfgSection;
    section->name = name;
    m_sections.append(section);
    return section;
}

// Returns a reference, hence the empty member list for an unknown section: a local one would be
// gone on return.
const QVector<cfgParam>& ConfigFile::GetSectionParams(const QString& section) const
{
    const cfgSection* found = getSection(section);
    return found ? found->params : m_noParams;
}

// Gives access to the stored parameter itself, so a change through the pointer is a change to the
// model.
cfgParam* ConfigFile::getParam(QString& section, QString& name)
{
    cfgSection* found = getSection(section);
    return found ? findParam(found->params, name) : nullptr;
}

QString ConfigFile::getParamValue(QString section, QString name, QString defaultValue)
{
    const cfgParam* param = getParam(section, name);
    return param ? param->value : defaultValue;
}

int ConfigFile::getParamValue(QString section, QString name, int base, int defaultValue)
{
    const cfgParam* param = getParam(section, name);
    if (!param)
        return defaultValue;
    // Hexadecimal values are written with "0x", which the conversion in base 16 does not take.
    QString text = param->value;
    if (base == 16 && (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"))))
        text.remove(0, 2);
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, base);
    // The cut to int lets negative numbers survive hexadecimal form: -1 is stored as "0xffffffff",
    // read as 4294967295 and becomes -1 again. The default is for a missing parameter only, not
    // for unreadable text.
    return ok ? int(value) : 0;
}

void ConfigFile::setParamValue(QString section, QString name, QString value)
{
    setParam(createSection(section), name, value);
}

void ConfigFile::setParamValue(QString section, QString name, int value, int base)
{
    setParamValue(section, name,
                  base == 10 ? QString::asprintf("%d", value) : QString::asprintf("0x%08x", unsigned(value)));
}

void ConfigFile::RemoveParam(const QString& section, const QString& name)
{
    if (cfgSection* found = getSection(section))
        found->RemoveParam(name);
}
