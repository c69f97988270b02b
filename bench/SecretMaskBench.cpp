// zlv-bench-secretmask IN OUT: the rule for secrets over the log IN, as a problem report masks the
// logs it collects (a block at a time, line by line, SecretMaskStream), into OUT.
// bench/secret_mask.sh runs it beside a sed pass over the same log.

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
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
        !out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        fprintf(stderr, "cannot open %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    SecretMaskStream masked([&out](const char* data, int size) { return out.write(data, size) == size; });
    // The block a report reads a log in.
    constexpr qint64 kBlock = 256 * 1024;
    QByteArray block(int(kBlock), Qt::Uninitialized);
    bool written = true;
    qint64 got = 0;
    while (written && (got = in.read(block.data(), kBlock)) > 0)
        written = masked.add(block.constData(), int(got));
    if (got < 0 || !written || !masked.finish() || !out.flush()) {
        fprintf(stderr, "cannot read %s or write %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
