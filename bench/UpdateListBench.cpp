// Loads an update list and, when a second path is given, saves it there: the document model's
// side of bench/update_list.sh.
#include "ZolvaneObjects/CUpdates.h"
#include "common/Logger.h"

#include <QDir>
#include <QElapsedTimer>

#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: %s LIST [SAVE_TO]\n", argv[0]);
        return 2;
    }
    log_set_file(QFile::encodeName(QDir::tempPath()).constData(), "update_list_bench.log");
    QElapsedTimer timer;
    timer.start();
    CUpdates list;
    if (list.loadFromFile(QString::fromLocal8Bit(argv[1]), true) != ZLV_S_OK) {
        fprintf(stderr, "load failed: %s\n", qPrintable(list.GetErrorMessage()));
        return 1;
    }
    const qint64 loaded = timer.elapsed();
    if (argc == 3 && list.saveToFile(QString::fromLocal8Bit(argv[2]), true, true) != ZLV_S_OK) {
        fprintf(stderr, "save failed\n");
        return 1;
    }
    fprintf(stderr, "products %d, load %lld ms, save %lld ms\n", int(list.m_lstProduct.size()), loaded,
            timer.elapsed() - loaded);
    return 0;
}
