// The document classes' side of bench/documents/run.sh, which times whole processes:
//   make DIR ITEMS   writes an appliance list of ITEMS items to DIR/list.xml
//   load DIR ITEMS   loads DIR/list.xml, checks that it holds ITEMS items and saves it to DIR/out.xml
#include "ZolvaneObjects/CDispApplianceConfigs.h"

#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "make") != 0 && std::strcmp(argv[1], "load") != 0)) {
        std::fprintf(stderr, "usage: %s make|load DIR ITEMS\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[2]);
    const int items = std::atoi(argv[3]);
    const QString input = dir + QStringLiteral("/list.xml");
    if (std::strcmp(argv[1], "load") == 0) {
        QFile file(input);
        CDispApplianceConfigs doc(&file);
        if (doc.m_lstZolvaneAppliance.size() != items) {
            std::fprintf(stderr, "loaded %d of %d items\n", int(doc.m_lstZolvaneAppliance.size()), items);
            return 1;
        }
        return doc.saveToFile(dir + QStringLiteral("/out.xml"), true, true) == ZLV_S_OK ? 0 : 1;
    }

    CDispApplianceConfigs list;
    for (int i = 0; i < items; ++i) {
        list.addListItem(QStringLiteral("ZolvaneAppliance"));
        CAppliance* a = list.m_lstZolvaneAppliance.last();
        a->setApplianceName(QStringLiteral("Appliance %1").arg(i));
        a->setApplianceDescription({QStringLiteral("en_US#A description of appliance %1").arg(i),
                                    QStringLiteral("de_DE#Beschreibung %1").arg(i)});
        a->setSupportedVersions({QStringLiteral("10.0"), QStringLiteral("10.1")});
        a->setPackageURL(QUrl(QStringLiteral("http://downloads.zolvane.invalid/a%1.tgz").arg(i)));
        a->setPackedSize(quint64(i) * 1000);
        a->setPassword(QStringLiteral("c2VjcmV0"));
    }
    return list.saveToFile(input, true, true) == ZLV_S_OK ? 0 : 1;
}
