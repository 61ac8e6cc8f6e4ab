// Unpacks a firmware package into its XML documents and packs them back, for
// package authors and tests (see --help).

#include "testing/firmwarepack.h"

#include <QStringList>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return dunel::RunFirmwarePack(args, out, err);
}
