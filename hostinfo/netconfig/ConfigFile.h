#pragma once
// A small text file of named sections holding "name = value" parameters, in the manner of an ini
// file, kept whole in memory in file order. Names are compared exactly.

#include <QString>
#include <QVector>

struct cfgParam {
    QString name;
    QString value;

    bool operator==(const cfgParam& other) const { return name == other.name && value == other.value; }
};

class cfgSection {
public:
    QVector<cfgParam>& GetParams() { return params; }
    // Removes the first parameter of that name.
    void RemoveParam(const QString& name);

    QVector<cfgParam> params;
    QString name;
};

class ConfigFile {
public:
    // Loads the file at once when a path is given; whether that worked is not kept (callers that
    // need to know call loadConfig).
    explicit ConfigFile(QString path = QString());
    ~ConfigFile();
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    // A non-empty path becomes the file's path. Files over 16384 bytes, and files whose first
    // line is neither a section header nor a parameter, are not loaded; later lines that are
    // neither are warned about and skipped. The model is emptied before the lines are read.
    bool loadConfig(QString path = QString());
    // Writes every section and parameter as UTF-8 and replaces the file in one step.
    bool saveConfig(QString path = QString());
    // A parameter line (tried first) goes to the current section; a section header makes its
    // section current. False, with a warning, for anything else and for a parameter before any
    // section.
    bool parseLine(QString& line);

    cfgSection* getSection(const QString& name) const;
    // The section of that name, appended empty when there is none.
    cfgSection* createSection(QString& name);
    const QVector<cfgSection*>& getSections() const { return m_sections; }
    // The section's parameters; an empty list for a section that does not exist.
    const QVector<cfgParam>& GetSectionParams(const QString& section) const;
    cfgParam* getParam(QString& section, QString& name);
    QString getParamValue(QString section, QString name, QString defaultValue);
    // The value as a 64-bit number in the base, cut to int; 0 when it does not convert.
    int getParamValue(QString section, QString name, int base, int defaultValue);
    // Replaces the first parameter of that name, or appends it (creating the section).
    void setParamValue(QString section, QString name, QString value);
    // The value as "%d" in base 10, as "0x%08x" in any other base.
    void setParamValue(QString section, QString name, int value, int base);
    void RemoveParam(const QString& section, const QString& name);

private:
    void clear();

    QString m_path;
    QVector<cfgSection*> m_sections;
    const QVector<cfgParam> m_noParams;
    cfgSection* m_current = nullptr;  // where parameter lines go while a file is read
};
