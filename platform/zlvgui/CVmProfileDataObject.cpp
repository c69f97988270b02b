/*
 * Serves a fixed set of profile objects built from a table of texts. vmProfiles() makes them on
 * first use, parents them to the application object and then hands out the same ones. Each object
 * keeps the untranslated strings of its table row and translates them whenever name() or
 * description() is called, so the result follows the translators installed at that moment.
 */
#include "platform/zlvgui/CVmProfileDataObject.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

struct ProfileText {
    const char* name;
    const char* description;
};

// A row's index is the profile's type, which also picks the icon files, so the order matters.
// QT_TRANSLATE_NOOP marks a text for translation and leaves it unchanged.
const ProfileText kProfiles[] = {
    {QT_TRANSLATE_NOOP("CVmProfileDataObject", "Productivity"),
     QT_TRANSLATE_NOOP("CVmProfileDataObject", "Use Windows applications side by side with the applications of your computer.")},
    {QT_TRANSLATE_NOOP("CVmProfileDataObject", "Games only"),
     QT_TRANSLATE_NOOP("CVmProfileDataObject", "Play Windows games in full screen, with the most of your computer's power.")},
    {QT_TRANSLATE_NOOP("CVmProfileDataObject", "Software development"),
     QT_TRANSLATE_NOOP("CVmProfileDataObject", "Develop software with nested virtualization and performance counters.")},
    {QT_TRANSLATE_NOOP("CVmProfileDataObject", "Software testing"),
     QT_TRANSLATE_NOOP("CVmProfileDataObject", "Test software in a virtual machine kept apart from your computer.")},
};

} // namespace

// Keeps the pointers without copying the characters, so both strings must outlive the object, as
// the table's literals do.
CVmProfileDataObject::CVmProfileDataObject(int type, const char* name, const char* description, QObject* parent)
    : QObject(parent), m_type(type), m_name(name), m_description(description)
{
}

QList<QObject*> CVmProfileDataObject::vmProfiles()
{
    // The QPointers turn null when the application object deletes its children, so a later call
    // finds too few profiles and builds a new set instead of returning dangling pointers.
    static QList<QPointer<QObject>> profiles;
    QList<QObject*> list;
    for (const QPointer<QObject>& profile : qAsConst(profiles))
        if (profile)
            list << profile;
    if (list.size() == int(std::size(kProfiles)))
        return list;
    // First call, or the application object that owned them is gone.
    profiles.clear();
    list.clear();
    for (int type = 0; type < int(std::size(kProfiles)); ++type) {
        auto* profile = new CVmProfileDataObject(type, kProfiles[type].name, kProfiles[type].description,
                                                 QCoreApplication::instance());
        profiles << profile;
        list << profile;
    }
    return list;
}

int CVmProfileDataObject::type() const
{
    return m_type;
}

QString CVmProfileDataObject::name() const
{
    // The context must equal the one in the table's markers, or no translation is found.
    return QCoreApplication::translate("CVmProfileDataObject", m_name);
}

QString CVmProfileDataObject::description() const
{
    return QCoreApplication::translate("CVmProfileDataObject", m_description);
}

QUrl CVmProfileDataObject::icon() const
{
    // Type 2 gives profile2_32.png.
    return QUrl(QStringLiteral("qrc:/zlvgui/pixmaps/profiles/profile%1_32.png").arg(m_type));
}

QUrl CVmProfileDataObject::bigIcon() const
{
    return QUrl(QStringLiteral("qrc:/zlvgui/pixmaps/profiles/profile%1_64.png").arg(m_type));
}
