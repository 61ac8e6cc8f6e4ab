/*
 * Turns a command line into the description of a simulated controller and then builds the
 * controller from it. ParseSimArgs checks the options one after another: the table file name, the
 * index and the line's settings go into plain fields, while settings of the model itself become
 * closures in Steps. MakeSimController constructs the controller, sets its code index and runs
 * those closures in command-line order, so an option that relies on another must follow it. Files
 * for --memory and --block are read during parsing, the code table only at construction.
 */
#include "testing/simargs.h"

#include "foundation/exceptions.h"
#include "foundation/formatsettings.h"
#include "foundation/streams.h"

namespace dunel {

// This is text only: ParseSimArgs keeps its own list of options, so a new option has to be added
// in both places.
const char* const kSimUsage =
    "Использование: dunel-simcontroller [ПАРАМЕТРЫ]\n"
    "  --help         эта справка\n"
    "  --table ФАЙЛ   таблица кодов шифра (256 шестнадцатеричных чисел через пробел);\n"
    "                 без неё блок не шифрует пакеты\n"
    "  --index N      начальный индекс кода\n"
    "  --pace БОД     передавать ответы по байту со скоростью линии (например 57600)\n"
    "  --echo         линия возвращает каждый переданный байт\n"
    "  --loader       блок в режиме загрузчика\n"
    "  --link ПУТЬ    ссылка на псевдотерминал, пока блок работает (имя порта для программы)\n"
    "  --serial HEX   серийный номер: 8 байт, например 4142434401002A00\n"
    "  --client ТЕКСТ идентификатор клиента в блоке\n"
    "  --firmware ТЕКСТ название прошивки в блоке\n"
    "  --memory ОБЛАСТЬ:АДРЕС:ФАЙЛ  байты файла в память (flash, eeprom или ram) с адреса (hex);\n"
    "                 параметр можно повторять\n"
    "  --block КОМАНДА:КОМАНДА2:ФАЙЛ  блок данных, читаемый командой и командой продолжения\n"
    "                 (hex), из файла; параметр можно повторять\n"
    "  --push КОМАНДА:МС:HEX  блок сам передаёт данные HEX с командой каждые МС миллисекунд;\n"
    "                 параметр можно повторять\n"
    "  --wave ГДЕ:АДРЕС:БАЙТ:ОТ:ДО:МС  значение из БАЙТ байт (1, 2 или 4) по АДРЕСУ (hex) плавно\n"
    "                 меняется от ОТ до ДО и обратно за МС миллисекунд; ГДЕ - область памяти\n"
    "                 (flash, eeprom, ram) или команда блока данных (hex, после его --block);\n"
    "                 параметр можно повторять\n"
    "  --counter ГДЕ:АДРЕС:БАЙТ:МС  счётчик из БАЙТ байт по АДРЕСУ прибавляет 1 каждые МС\n"
    "                 миллисекунд; параметр можно повторять\n";

namespace {

// Returns the exception and leaves the throw to the caller, so the compiler sees that control ends
// there.
EConvertError BadValue(const QString& aOption, const QString& aValue) {
    return EConvertError(QStringLiteral("Неверное значение параметра ") + aOption + QStringLiteral(": ") + aValue);
}

// The maximum is inclusive: callers pass 0x3F for a command, 0xFF for a byte and 0xFFFF for an
// address. Empty text or a number beyond 32 bits already fails through ok.
uint32_t HexNumber(const QString& aOption, const QString& aText, uint32_t aMax) {
    bool ok = false;
    const uint32_t value = aText.toUInt(&ok, 16);
    if (!ok || value > aMax) throw BadValue(aOption, aText);
    return value;
}

// Takes the digits in pairs, so "0A1F" gives 0x0A and 0x1F. Empty text yields no bytes; a caller
// that needs a certain count checks it, as --serial does.
TBytes HexBytes(const QString& aOption, const QString& aText) {
    if (aText.size() % 2 != 0) throw BadValue(aOption, aText);
    TBytes bytes;
    for (int i = 0; i < aText.size(); i += 2) bytes.push_back(static_cast<uint8_t>(HexNumber(aOption, aText.mid(i, 2), 0xFF)));
    return bytes;
}

// "a:b:c" split into exactly aCount pieces; the last may hold ':'.
QStringList Pieces(const QString& aOption, const QString& aValue, int aCount) {
    // Surplus pieces are glued back to the last one with their colons, so a path may hold them:
    // "flash:100:C:/dump.bin" splits into four pieces and ends as three.
    QStringList pieces = aValue.split(u':');
    if (pieces.size() < aCount) throw BadValue(aOption, aValue);
    while (pieces.size() > aCount) pieces[aCount - 1] += u':' + pieces.takeAt(aCount);
    return pieces;
}

TSimArea AreaOf(const QString& aOption, const QString& aName) {
    if (aName == QStringLiteral("flash")) return TSimArea::smaFlash;
    if (aName == QStringLiteral("eeprom")) return TSimArea::smaEEPROM;
    if (aName == QStringLiteral("ram")) return TSimArea::smaRAM;
    throw BadValue(aOption, aName);
}

// Signed, so the ends of a wave may be negative.
int64_t DecimalNumber(const QString& aOption, const QString& aText) {
    bool ok = false;
    const int64_t value = aText.toLongLong(&ok);
    if (!ok) throw BadValue(aOption, aText);
    return value;
}

// "--wave ГДЕ:АДРЕС:БАЙТ:ОТ:ДО:МС" and "--counter ГДЕ:АДРЕС:БАЙТ:МС".
TSimVariation VariationOf(const QString& aOption, const QString& aValue) {
    const bool wave = aOption == QStringLiteral("--wave");
    // A counter has no ends to move between, hence four pieces where a wave has six.
    const QStringList p = Pieces(aOption, aValue, wave ? 6 : 4);
    TSimVariation v{.Kind = wave ? TSimVaryKind::svWave : TSimVaryKind::svCounter};
    // Area names are tried first. Other text must be a hex command up to 0x3F, so a misspelt area
    // name such as "flsh" ends as a bad value in HexNumber.
    if (p[0] == QStringLiteral("flash") || p[0] == QStringLiteral("eeprom") || p[0] == QStringLiteral("ram"))
        v.Area = AreaOf(aOption, p[0]);
    else
        v.BlockCommand = static_cast<int>(HexNumber(aOption, p[0], 0x3F));
    // Only the 16-bit limit is checked here. Whether the value lies inside its area or block is
    // found out by AddVariation when the step runs, since the block exists only then.
    v.Address = HexNumber(aOption, p[1], 0xFFFF);
    v.Bytes = static_cast<int>(DecimalNumber(aOption, p[2]));
    if (wave) {
        v.From = DecimalNumber(aOption, p[3]);
        v.To = DecimalNumber(aOption, p[4]);
    }
    // The period closes both forms: p[5] for a wave, p[3] for a counter. At least 1 is needed
    // because RunVariations divides by it; the upper limit is 24 hours, which fits an int.
    const int64_t period = DecimalNumber(aOption, p.last());
    if (period < 1 || period > 86400000) throw BadValue(aOption, aValue);
    v.PeriodMs = static_cast<int>(period);
    return v;
}

} // namespace

TSimArgs ParseSimArgs(const QStringList& aArgs) {
    TSimArgs args;
    for (qsizetype i = 0; i < aArgs.size(); ++i) {
        const QString arg = aArgs[i];
        // Stops at once: options after --help are not looked at, while a bad one before it has
        // already thrown.
        if (arg == "--help") {
            args.Help = true;
            return args;
        }
        static const QStringList kWithValue = {"--table", "--index",  "--pace",   "--link",  "--serial",
                                               "--client", "--firmware", "--memory", "--block", "--push",
                                               "--wave",   "--counter"};
        const bool flag = arg == "--echo" || arg == "--loader";
        // Unknown names are refused before the value is looked for, so a mistyped last option is
        // reported as unknown and not as lacking a value.
        if (!flag && !kWithValue.contains(arg)) throw EConvertError(QStringLiteral("Неизвестный параметр: ") + arg);
        if (!flag && i + 1 >= aArgs.size()) throw EConvertError(QStringLiteral("Не задано значение параметра ") + arg);
        // The increment takes the value out of the loop, whatever it looks like: in "--link
        // --echo" the second word becomes the link's path.
        const QString value = flag ? QString() : aArgs[++i];
        int number = 0;
        const bool numeric = arg == "--index" || arg == "--pace";
        if (numeric && (!TryStrToInt(value, number) || number < 0)) throw BadValue(arg, value);
        if (arg == "--table") {
            args.TableFile = value;
        } else if (arg == "--index") {
            args.Index = number;
        } else if (arg == "--pace") {
            args.Options.PaceBaud = static_cast<uint32_t>(number);
        } else if (arg == "--echo") {
            args.Steps.push_back([](TSimController& s) { s.SetEcho(true); });
        } else if (arg == "--loader") {
            args.Steps.push_back([](TSimController& s) { s.SetMode(TSimMode::smLoader); });
        } else if (arg == "--link") {
            args.Options.LinkPath = value;
        } else if (arg == "--serial") {
            const TBytes serial = HexBytes(arg, value);
            // Checked here as well as in SetSerialNumber, so that a wrong length is reported as a
            // bad option during parsing.
            if (serial.size() != 8) throw BadValue(arg, value);
            args.Steps.push_back([serial](TSimController& s) { s.SetSerialNumber(serial); });
        } else if (arg == "--client") {
            // The length is not checked here: text over 18 encoded bytes throws EArgumentException
            // when the step runs.
            args.Steps.push_back([value](TSimController& s) { s.SetClientID(value); });
        } else if (arg == "--firmware") {
            args.Steps.push_back([value](TSimController& s) { s.SetFirmwareID(value); });
        } else if (arg == "--memory") {
            const QStringList p = Pieces(arg, value, 3);
            const TSimArea area = AreaOf(arg, p[0]);
            const uint32_t address = HexNumber(arg, p[1], 0xFFFF);
            // The bytes travel inside the closure, so later changes to the file do not reach the
            // controller.
            const TBytes bytes = ReadFileBytes(p[2]);
            args.Steps.push_back([=](TSimController& s) { s.WriteArea(area, address, bytes); });
        } else if (arg == "--block") {
            const QStringList p = Pieces(arg, value, 3);
            const uint8_t start = static_cast<uint8_t>(HexNumber(arg, p[0], 0x3F));
            const uint8_t next = static_cast<uint8_t>(HexNumber(arg, p[1], 0x3F));
            const TBytes bytes = ReadFileBytes(p[2]);
            args.Steps.push_back([=](TSimController& s) { s.DefineBlock(start, next, bytes); });
        } else if (arg == "--push") {
            const QStringList p = Pieces(arg, value, 3);
            const uint8_t command = static_cast<uint8_t>(HexNumber(arg, p[0], 0x3F));
            // Zero has to be refused because SetPeriodicPush takes a period of zero or less as an
            // order to remove the push.
            if (!TryStrToInt(p[1], number) || number <= 0) throw BadValue(arg, value);
            const TBytes bytes = HexBytes(arg, p[2]);
            // Captured by value, number included: these locals are gone by the time the step runs.
            args.Steps.push_back([=](TSimController& s) { s.SetPeriodicPush(command, bytes, number); });
        } else if (arg == "--wave" || arg == "--counter") {
            const TSimVariation variation = VariationOf(arg, value);
            args.Steps.push_back([=](TSimController& s) { s.AddVariation(variation); });
        }
    }
    return args;
}

// Without a table file the constructor gets an empty table and leaves enciphering off. A step may
// throw from here, for example when --wave names a block whose --block comes later on the command
// line.
TSimController MakeSimController(const TSimArgs& aArgs) {
    TSimController sim(aArgs.TableFile.isEmpty() ? TBytes{} : TSimController::LoadCodeTable(aArgs.TableFile));
    sim.SetCodeIndex(static_cast<uint8_t>(aArgs.Index));
    for (const auto& step : aArgs.Steps) step(sim);
    return sim;
}

} // namespace dunel
