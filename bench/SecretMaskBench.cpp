// zlv-bench-secretmask IN OUT: the rule for secrets over the log IN, as a problem report masks the
// logs it collects (the whole text, line by line), into OUT. bench/secret_mask.sh runs it beside a
// sed pass over the same log.

#include "common/SecretMask.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s IN OUT\n", argv[0]);
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fprintf(stderr, "cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    const QByteArray masked = maskSecrets(in.readAll());
    if (out.write(masked) != masked.size() || !out.flush()) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
