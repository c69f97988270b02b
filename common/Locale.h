#pragma once
// User interface language: chosen from the environment, made Qt's default locale, and filled into web
// links and resource paths.

#include <QLocale>
#include <QString>
#include <QStringList>

class Locale {
public:
    Locale() = delete;

    // Makes the first supported language of the environment Qt's default locale, else English.
    static void initDefaultLocale();
    // Every "@LOCALE@" replaced by the locale's name (en_US).
    static QString getLocalizedWebLink(const QString& text, const QLocale& locale);
    // Every "@LANGUAGE@" replaced by the first two characters of the locale's name (en).
    static QString getLocalizedLanguageWebLink(const QString& text, const QLocale& locale);
    // The sub-directory named after the default locale (de_DE, else de) of the resources directory
    // (empty: the product's); null when there is none.
    static QString getLocalizedResourcesPath(const QString& resourcesDir = QString());
    // LANGUAGE split at ":" (empty parts kept), else the first five characters of LANG; then en_US, en.
    static QStringList getEnvironmentLanguages();
};

// The names under which the update controller calls the two start-up helpers.
inline void setDefaultLocale()
{
    Locale::initDefaultLocale();
}

inline QString getLocalizedResourcesDir(const QString& resourcesDir)
{
    return Locale::getLocalizedResourcesPath(resourcesDir);
}
