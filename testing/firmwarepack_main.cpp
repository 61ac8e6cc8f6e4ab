// Unpacks a firmware package into its XML documents and packs them back, for
// tests and for developers who look into or change a package by hand.

#include "foundation/exceptions.h"
#include "testing/firmwarepack.h"

#include <QString>
#include <cstdio>

using namespace dunel;

namespace {

const char* const USAGE =
    "Использование:\n"
    "  dunel-firmwarepack [--key HEX] unpack ФАЙЛ_ПРОШИВКИ КАТАЛОГ\n"
    "  dunel-firmwarepack [--key HEX] pack КАТАЛОГ ФАЙЛ_ПРОШИВКИ\n"
    "  --key HEX  ключ шифра файла прошивки (по умолчанию ключ из настроек)\n";

int Usage() {
    std::fputs(USAGE, stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    QString key;
    if (args.size() >= 2 && args[0] == QLatin1String("--key")) {
        key = args[1];
        args = args.mid(2);
    }
    if (args.size() != 3) return Usage();
    try {
        if (args[0] == QLatin1String("unpack")) UnpackFirmwareFile(args[1], args[2], key);
        else if (args[0] == QLatin1String("pack")) PackFirmwareFile(args[1], args[2], key);
        else return Usage();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", ExceptionMessage(e).toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
