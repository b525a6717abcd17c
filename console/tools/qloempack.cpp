// qloempack INPUT OUTPUT: packs an OEM branding INI file (bytes as they are, GBK)
// into the packed form the console reads from OEM/QL_OEM.Cfg.
#include "QLCommon.h"

#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qloempack INPUT.ini OUTPUT.Cfg\n");
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "qloempack: cannot read %s: %s\n", argv[1],
                     qPrintable(in.errorString()));
        return 1;
    }
    QSaveFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || !CompressStream(&in, &out) || !out.commit()) {
        std::fprintf(stderr, "qloempack: cannot write %s: %s\n", argv[2],
                     qPrintable(out.errorString()));
        return 1;
    }
    return 0;
}
