// Prints what the product paths are for the folder this program runs from, one "name=value" line
// each, logging to the file named by the first argument:
//     paths_probe LOG [--libs-later]
// --libs-later asks for every folder, makes "libs/" beside the program, and asks again.
#include "agent/app/kit/ProductPaths.h"
#include "common/Logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

void printPaths()
{
    const struct {
        const char* name;
        int type;
    } kinds[] = {{"support", PRODUCT_PATH_SUPPORT}, {"libs", PRODUCT_PATH_LIBS}, {"help", PRODUCT_PATH_HELP},
                 {"resources", PRODUCT_PATH_RESOURCES}, {"other", 4}};
    for (const auto& kind : kinds)
        printf("%s=%s\n", kind.name, qUtf8Printable(GetProductPath(PRODUCT_PATH_TYPE(kind.type))));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const QFileInfo log(QString::fromLocal8Bit(argv[1]));
    log_set_file(QFile::encodeName(log.absolutePath()).constData(), QFile::encodeName(log.fileName()).constData());
    SetLogLevel(L_INFO);

    printPaths();
    if (argc > 2 && qstrcmp(argv[2], "--libs-later") == 0) {
        QDir(QCoreApplication::applicationDirPath()).mkdir(QStringLiteral("libs"));
        printPaths();
    }
    printf("mspack=%s\n", qUtf8Printable(FindMspackLibPath()));
    return 0;
}
