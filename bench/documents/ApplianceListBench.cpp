// Writes an appliance list of N items to DIR/list.xml, then times ROUNDS full loads and saves
// of it through the document classes and prints the median milliseconds of one load and save.
#include "ZolvaneObjects/CDispApplianceConfigs.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DIR ITEMS ROUNDS\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const int items = std::atoi(argv[2]);
    const int rounds = std::atoi(argv[3]);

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
    const QString input = dir + QStringLiteral("/list.xml");
    if (list.saveToFile(input, true, true) != ZLV_S_OK)
        return 1;

    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        QFile file(input);
        CDispApplianceConfigs doc(&file);
        if (doc.m_lstZolvaneAppliance.size() != items
            || doc.saveToFile(dir + QStringLiteral("/out.xml"), true, true) != ZLV_S_OK)
            return 1;
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f\n", times[times.size() / 2]);
    return 0;
}
