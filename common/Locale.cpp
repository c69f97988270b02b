/*
 * Picks one interface language from the environment's ordered list, installs it as Qt's default
 * locale, and derives web links and a resource path from locale names. getLocalizedResourcesPath
 * reads the default that initDefaultLocale sets, so it must run after it; the two link functions
 * use only the locale passed in.
 */
#include "common/Locale.h"

#include "common/ZolvaneDirs.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QLocale::Language kSupported[] = {
    QLocale::Russian,    QLocale::French, QLocale::English, QLocale::Chinese, QLocale::Portuguese, QLocale::German,
    QLocale::Korean,     QLocale::Italian, QLocale::Polish, QLocale::Czech,   QLocale::Japanese,   QLocale::Spanish,
};

bool isSupported(QLocale::Language language)
{
    for (QLocale::Language l : kSupported)
        if (l == language)
            return true;
    return false;
}

const QString& localeMacro()
{
    static const QString macro(QStringLiteral("@LOCALE@"));
    return macro;
}

const QString& languageMacro()
{
    static const QString macro(QStringLiteral("@LANGUAGE@"));
    return macro;
}

} // namespace

QStringList Locale::getEnvironmentLanguages()
{
    QStringList languages;
    // LANGUAGE, once set, hides LANG even if none of its entries is supported. The cut to five
    // characters turns "de_DE.UTF-8" into "de_DE".
    if (qEnvironmentVariableIsSet("LANGUAGE"))
        languages = QString::fromLocal8Bit(qgetenv("LANGUAGE")).split(QLatin1Char(':'));
    else if (qEnvironmentVariableIsSet("LANG"))
        languages << QString::fromLocal8Bit(qgetenv("LANG")).left(5);
    // English is supported, so the search in initDefaultLocale ends here at the latest.
    languages << QStringLiteral("en_US") << QStringLiteral("en");
    return languages;
}

void Locale::initDefaultLocale()
{
    QLocale chosen(QLocale::English, QLocale::AnyCountry);
    for (const QString& candidate : getEnvironmentLanguages()) {
        const QLocale locale(candidate);
        const QLocale::Language language = locale.language();
        if (!isSupported(language))
            continue;
        if (language == QLocale::Chinese) {
            // Keeps the country: Chinese of China and of Taiwan differ.
            chosen = locale;
            break;
        }
        // Only Brazilian Portuguese is accepted; another variant passes the choice on, so
        // "pt_PT:fr" gives French.
        if (language == QLocale::Portuguese) {
            if (locale.country() != QLocale::Brazil)
                continue;
            chosen = locale;
            break;
        }
        // The environment's country is dropped and Qt fills in the language's default one: "de_AT"
        // ends up as de_DE.
        chosen = QLocale(language, QLocale::AnyCountry);
        break;
    }
    QLocale::setDefault(chosen);
}

QString Locale::getLocalizedWebLink(const QString& text, const QLocale& locale)
{
    if (!text.contains(localeMacro()))
        return text;
    // replace() edits in place, hence the copy of the const text.
    return QString(text).replace(localeMacro(), locale.name());
}

QString Locale::getLocalizedLanguageWebLink(const QString& text, const QLocale& locale)
{
    if (!text.contains(languageMacro()))
        return text;
    return QString(text).replace(languageMacro(), locale.name().left(2));
}

QString Locale::getLocalizedResourcesPath(const QString& resourcesDir)
{
    const QDir dir(resourcesDir.isEmpty() ? ZolvaneDirs::getDefaultResourcesDir() : resourcesDir);
    if (!dir.exists())
        return QString();
    const QString name = QLocale().name();
    for (const QString& entry : {name, name.left(2)}) {
        const QFileInfo fi(dir, entry);
        // An empty entry would resolve to the resources directory itself and pass the existence
        // test.
        if (!entry.isEmpty() && fi.exists())
            return fi.absoluteFilePath();
    }
    return QString();
}
