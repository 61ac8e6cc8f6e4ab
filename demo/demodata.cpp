/*
 * Builds what a demonstration run needs in one output folder: a package made from XML sources, the
 * data folder with its secrets and desktop file, and the memory files and arguments of the
 * controller simulator. MakeDemoData drives the steps. The package is loaded first, since its ID
 * goes into the simulator's arguments and its sensors and parameters shape the simulated memory.
 * The program and the simulator meet through two shared things: the link path, written to both the
 * desktop file and the arguments, and the packet code table.
 */
#include "demo/demodata.h"

#include "block/newblocksensors.h"
#include "customprops/medialib.h"
#include "foundation/exceptions.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/streams.h"
#include "foundation/tokenizer.h"
#include "foundation/xml/xmldocument.h"
#include "orn/firmware/firmware.h"
#include "orn/firmware/propsxml.h"
#include "orn/firmware/storage.h"
#include "orn/firmware/storagev3.h"
#include "orn/model/sensorparameter.h"
#include "orn/model/sensorkeys.h"
#include "orn/tab/libraries.h"
#include "orn/tab/tabservices.h"
#include "shell/desktop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <map>

namespace dunel {

namespace {

constexpr int kSettingsKeyBytes = 28; // 56 hex digits
constexpr int kPacketCodeCount = 256;

// Adds the file's name to whatever the loader reports, so that the user can tell which of the
// several sources failed.
void LoadXmlFile(const QString& aFileName, const ILyxXmlDocumentPtr& aDocument) {
    try {
        aDocument->Load(std::make_shared<TFileLoader>(aFileName, true));
    } catch (const std::exception& e) {
        throw Exception(Format(QStringLiteral("Файл \"%s\": %s"), {aFileName, ExceptionMessage(e)}));
    }
}

ILyxXmlDocumentPtr ReadXmlFile(const QString& aFileName) {
    if (!QFile::exists(aFileName)) throw Exception(Format(QStringLiteral("Нет файла \"%s\""), {aFileName}));
    auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("root"));
    LoadXmlFile(aFileName, document);
    return document;
}

// A document of the package from its source, when the source exists.
void LoadDocument(const QDir& aDir, const QString& aName, const ILyxXmlDocumentPtr& aDocument) {
    const QString file = aDir.filePath(aName);
    if (QFile::exists(file)) LoadXmlFile(file, aDocument);
}

// The secret files: made once, readable by their owner only before anything
// is written into them, and kept when they exist.
void WriteSecretOnce(const QString& aFileName, const QByteArray& aText) {
    QFile file(aFileName);
    if (file.exists()) return;
    // NewOnly makes open fail if the file appeared after the check above, so an existing secret is
    // not truncated. The conditions run left to right: the mode is narrowed before the first byte
    // goes in, and flush brings out write errors still held back by the buffer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || file.write(aText) != aText.size() ||
        !file.flush())
        throw Exception(Format(QStringLiteral("Не удалось записать \"%s\": %s"), {aFileName, file.errorString()}));
}

QByteArray RandomBytes(int aCount) {
    QByteArray bytes(aCount, '\0');
    // bounded(256) excludes its upper limit, giving 0 to 255; system() draws from the operating
    // system's generator.
    for (char& b : bytes) b = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return bytes;
}

// 256 two-digit numbers, 16 a line.
QByteArray PacketCodeTableText(const QByteArray& aTable) {
    QByteArray text;
    for (int i = 0; i < aTable.size(); ++i) {
        text += aTable.mid(i, 1).toHex().toUpper();
        // Entry 15 ends the first line and entry 16 starts the second; entry 255 also has
        // remainder 15, so a full table ends with a newline.
        text += (i % 16 == 15) ? '\n' : ' ';
    }
    return text;
}

// The work tab of the desktop reconnects at start-up to the port it names.
void WriteDesktop(const QString& aFileName, const QString& aPortName) {
    auto desktop = std::make_shared<TDunelDesktop>();
    // An existing desktop is loaded first, so the edits below are made to the saved one and not to
    // an empty one.
    if (QFile::exists(aFileName)) desktop->Load(std::make_shared<TDesktopFileLoader>(aFileName));
    const ILyxXmlNodesPtr frames = desktop->GetXMLNode(QStringLiteral("DefaultFrames"))->ChildNodes();
    const ILyxXmlNodesPtr block = frames->GetItems(QStringLiteral("TWorkMainFrame"))->ChildNodes()->GetItems(QStringLiteral("block"))->ChildNodes();
    block->GetItems(QStringLiteral("PortName"))->SetText(aPortName);
    block->GetItems(QStringLiteral("ci"))->SetText(QStringLiteral("0"));
    frames->GetItems(QStringLiteral("TArchiveMainFrame"));
    TDesktopFileSaver(aFileName, 3).Save(desktop);
    if (!QFile::exists(aFileName)) throw Exception(Format(QStringLiteral("Не удалось записать \"%s\""), {aFileName}));
}

// ---- the simulated controller's memory -----------------------------------------------

// Where a sensor's bytes live in the simulated controller.
struct TSimPlace {
    QString Target;     // for --wave and --counter: an area or a block's command
    uint32_t Base = 0;  // the address of the sensor's first byte there
    QString MemoryOpt;  // the option that loads the sensor's bytes
    QString MemoryArg;  // its value, less the file's path at its end
    QString FileName;   // the file of the sensor's bytes
};

// Puts a sensor into the simulator's terms by its class. A block sensor goes by its read command,
// with offsets from 0: read 21 and continue 22 (hex) give the argument 21:22: and the file
// block-21.bin. An EEPROM sensor goes by its flash address: 0100 gives flash:0100: and
// flash-0100.bin. The file name holds no more than that command or address, so sensors need
// distinct ones to get separate files. Other classes throw.
TSimPlace PlaceOf(const ISensorPtr& aSensor) {
    TProps& props = aSensor->Props();
    if (std::dynamic_pointer_cast<TNewBlockSensor>(aSensor)) {
        const uint32_t read = static_cast<uint32_t>(HexToInt(props.GetPropValue(kSensorRead)));
        const uint32_t next = static_cast<uint32_t>(HexToInt(props.GetPropValue(kSensorReadContinue)));
        const QString command = IntToHex(read, 2);
        return {command, 0, QStringLiteral("--block"), command + u':' + IntToHex(next, 2) + u':',
                QStringLiteral("block-") + command + QStringLiteral(".bin")};
    }
    if (std::dynamic_pointer_cast<TNewBlockEEPROMSensor>(aSensor)) {
        const uint32_t address = static_cast<uint32_t>(HexToInt(props.GetPropValue(kSensorAddress)));
        return {QStringLiteral("flash"), address, QStringLiteral("--memory"), QStringLiteral("flash:") + IntToHex(address, 4) + u':',
                QStringLiteral("flash-") + IntToHex(address, 4) + QStringLiteral(".bin")};
    }
    const auto* sensor = dynamic_cast<TSensor*>(aSensor.get());
    throw Exception(Format(QStringLiteral("Датчик \"%s\" (%s): симулятор такие не обслуживает"),
                           {aSensor->Name(), sensor ? sensor->ClassName() : QString()}));
}

struct TParameterPlace {
    IParameterPtr Parameter;
    ISensorPtr Sensor;
    TDataPart Part;
};

// Finds a parameter and the whole bytes it occupies. One without a sensor, with an empty part or
// with single bits is refused, because MakeSimMemory copies whole bytes into a sensor's image and
// names them by address and size. RawBytes and RawNumber can therefore count on a size of at least
// one byte.
TParameterPlace ParameterPlace(TParametersList& aParameters, const QString& aName) {
    const IParameterPtr parameter = aParameters.FindByName(aName);
    if (!parameter) throw Exception(Format(QStringLiteral("Параметра \"%s\" нет в пакете"), {aName}));
    const auto over = std::dynamic_pointer_cast<ISensorParameter>(parameter);
    const ISensorPtr sensor = over ? over->Sensor() : nullptr;
    const TDataPart part = over ? over->SensorDataPart() : TDataPart();
    if (!sensor || part.Size <= 0 || !part.Bits.empty())
        throw Exception(Format(QStringLiteral("Параметр \"%s\" не занимает отдельных байтов датчика"), {aName}));
    return {parameter, sensor, part};
}

// The bytes of a value in the parameter's units, made by the parameter itself.
TBytes RawBytes(const TParameterPlace& aPlace, const ILyxXmlNodePtr& aNode, const QString& aAttr) {
    const IOrnDataProviderPtr data = aPlace.Parameter->Data();
    const QString text = aNode->Text().simplified();
    try {
        if (aAttr.isEmpty() && !text.isEmpty()) data->SetAsString(text);
        else data->SetAsFloat(StrToFloat(aNode->GetAttrs(aAttr)));
    } catch (const std::exception& e) {
        throw Exception(Format(QStringLiteral("Значение параметра \"%s\": %s"), {aPlace.Parameter->Name(), ExceptionMessage(e)}));
    }
    // A number comes as four bytes; the part keeps its low bytes, as a
    // parameter's write does. What does not fit is refused.
    TBytes bytes = data->Value();
    const size_t size = static_cast<size_t>(aPlace.Part.Size);
    const bool negative = bytes.size() > size && size > 0 && (bytes[size - 1] & 0x80);
    // With a two-byte part, 300 comes as 2C 01 00 00: the dropped bytes are zero and 2C 01 is
    // kept. 70000 comes as 70 11 01 00, where the dropped 01 still carries value, so it is
    // refused.
    const bool fits = bytes.size() >= size && std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size())),
                                                          bytes.end(), [&](uint8_t b) { return b == (negative ? 0xFF : 0x00); });
    if (!fits)
        throw Exception(Format(QStringLiteral("Значение параметра \"%s\" не помещается в %d байт"), {aPlace.Parameter->Name(), aPlace.Part.Size}));
    bytes.resize(size);
    return bytes;
}

// A raw value read back as a number: two's complement when the parameter
// is signed.
int64_t RawNumber(const TParameterPlace& aPlace, const TBytes& aBytes) {
    uint64_t value = 0;
    // The lowest byte comes first, so the loop runs from the last byte down: 2C 01 gives 1 * 256 +
    // 44 = 300.
    for (size_t i = aBytes.size(); i-- > 0;) value = value << 8 | aBytes[i];
    const TProp* sign = aPlace.Parameter->Props().Find(QStringLiteral("i"));
    const int bits = static_cast<int>(aBytes.size()) * 8;
    // FE FF reads as 65534; its top bit is set, so subtracting 65536 gives -2. Eight bytes skip
    // this branch, since a shift by 64 is undefined and the plain cast below already gives the
    // signed value.
    if (sign && sign->Value() == u"1" && bits < 64 && (value >> (bits - 1)) & 1) return static_cast<int64_t>(value) - (int64_t{1} << bits);
    return static_cast<int64_t>(value);
}

struct TSimMemory {
    QStringList Args;       // the options of the memory and the changing values
    QString Client, Serial; // the identity
};

// The controller's memory from controller.xml, through a tab that loaded the
// package's sensors and parameters; the sensors' bytes are written into
// aSimFolder.
TSimMemory MakeSimMemory(const IFirmwarePtr& aFirmware, const QString& aControllerFile, const QDir& aSimFolder) {
    TMainTabServices tab({.Parts = {tpSensors, tpParameters}});
    const ILyxXmlNodesPtr work = aFirmware->WorkXML()->ChildNodes();
    // Sensors go in before parameters, because parameters refer to them: ParameterPlace later asks
    // a parameter for its sensor.
    tab.Sensors()->LoadFromXML(work->GetItems(QStringLiteral("Sensors")));
    tab.Parameters()->LoadFromXML(work->GetItems(QStringLiteral("Parameters")));

    std::map<ISensor*, TBytes> images;
    // One zero-filled image per sensor; bytes that no element sets stay zero. Raw pointers can
    // serve as keys because the tab lives to the end of the function.
    for (const ISensorPtr& sensor : tab.Sensors()->ToArray()) images[sensor.get()] = TBytes(static_cast<size_t>(sensor->DataSize()), 0);

    const ILyxXmlDocumentPtr controller = ReadXmlFile(aControllerFile);
    const ILyxXmlNodePtr root = controller->Root();
    TSimMemory memory{{}, root->GetAttrs(QStringLiteral("client")), root->GetAttrs(QStringLiteral("serial"))};
    QStringList changing;
    for (const ILyxXmlNodePtr& node : root->ChildNodes()->ToArray()) {
        if (node->NodeType() != ntElement) continue;
        const QString kind = node->NodeName();
        const TParameterPlace place = ParameterPlace(*tab.Parameters(), node->GetAttrs(QStringLiteral("p")));
        const TSimPlace sim = PlaceOf(place.Sensor);
        // The common start of a --wave or --counter argument: target, hex address, size. Two bytes
        // at offset 6 of a flash sensor at 0100 give flash:0106:2:.
        const QString where = Format(QStringLiteral("%s:%.4X:%d:"),
                                     {sim.Target, static_cast<int64_t>(sim.Base) + place.Part.Start, place.Part.Size});
        if (kind == QStringLiteral("value")) {
            const TBytes bytes = RawBytes(place, node, node->HasAttribute(QStringLiteral("v")) ? QStringLiteral("v") : QString());
            std::copy(bytes.begin(), bytes.end(), images[place.Sensor.get()].begin() + place.Part.Start);
        } else if (kind == QStringLiteral("wave")) {
            // The memory holds where the wave starts.
            const TBytes start = RawBytes(place, node, QStringLiteral("from"));
            std::copy(start.begin(), start.end(), images[place.Sensor.get()].begin() + place.Part.Start);
            // The bounds are passed on as raw numbers, so they are read back from the bytes the
            // parameter made and not taken from the attributes, which are in the parameter's
            // units. Raw bounds 800 and 3000 with ms 5000 append 800:3000:5000 to the common
            // start.
            const int64_t from = RawNumber(place, start);
            const int64_t to = RawNumber(place, RawBytes(place, node, QStringLiteral("to")));
            changing << QStringLiteral("--wave") << where + Format(QStringLiteral("%d:%d:%s"), {from, to, node->GetAttrs(QStringLiteral("ms"))});
        } else if (kind == QStringLiteral("counter")) {
            // A counter does not touch the image: its bytes in the memory file are zero unless
            // another element sets them.
            changing << QStringLiteral("--counter") << where + node->GetAttrs(QStringLiteral("ms"));
        } else {
            throw Exception(Format(QStringLiteral("%s: неизвестный элемент \"%s\""), {aControllerFile, kind}));
        }
    }
    // Goes over all the package's sensors, not just those the controller file mentions: each gets
    // a file, and one of a class PlaceOf does not know stops the build even if no element uses it.
    for (const ISensorPtr& sensor : tab.Sensors()->ToArray()) {
        const TSimPlace sim = PlaceOf(sensor);
        const QString file = aSimFolder.filePath(sim.FileName);
        WriteFileAtomic(file, images[sensor.get()]);
        memory.Args << sim.MemoryOpt << sim.MemoryArg + file;
    }
    // The values that change go after the blocks they change.
    memory.Args << changing;
    return memory;
}

void MakeFolder(const QString& aFolder) {
    // The data folder holds the secrets: private to the user, as the program makes it.
    if (!ForceDirectories(aFolder, 0700)) throw Exception(Format(QStringLiteral("Не удалось создать папку \"%s\""), {aFolder}));
}

} // namespace

// Assembles a package in memory from separate XML files. props.xml and medialib.xml must exist;
// the other documents may be missing. aFirmwareFolder must end with a separator, because the
// package's path is made by joining strings.
IFirmwarePtr LoadDemoPackageSources(const QString& aPackageFolder, const QString& aFirmwareFolder) {
    const QDir dir(aPackageFolder);
    auto firmware = std::make_shared<TFirmware>();
    const QString propsFile = dir.filePath(QStringLiteral("props.xml"));
    const ILyxXmlDocumentPtr props = ReadXmlFile(propsFile);
    try {
        firmware->Props()->Load(std::make_shared<TFirmwarePropsXMLLoader>(props->Root()));
    } catch (const std::exception& e) {
        throw Exception(Format(QStringLiteral("Файл \"%s\": %s"), {propsFile, ExceptionMessage(e)}));
    }
    const QString packageFile = aFirmwareFolder + firmware->Props()->ID() + FirmwareExtension(kFirmwareSaveVersion);
    LoadDocument(dir, QStringLiteral("consts.xml"), firmware->ConstsXMLDoc());
    LoadDocument(dir, QStringLiteral("work.xml"), firmware->WorkXMLDoc());
    LoadDocument(dir, QStringLiteral("styles.xml"), firmware->StylesXMLDoc());
    LoadDocument(dir, QStringLiteral("visual.xml"), firmware->VisualXMLDoc());
    LoadDocument(dir, QStringLiteral("main.xml"), firmware->MainXMLDoc());
    if (QFile::exists(dir.filePath(QStringLiteral("main.xml"))))
        firmware->Main()->Load(std::make_shared<TMainImageDataLoaderV3>(firmware->MainXMLDoc()->Root(), packageFile));
    // The variables sit inside the work document, so this has to follow its loading.
    firmware->Variables()->LoadFromXMLNode(firmware->WorkXML()->ChildNodes()->GetItems(QStringLiteral("vars")));
    const std::shared_ptr<IMediaLib> media = firmware->MediaLib();
    media->GenerateDefaults();
    const ILyxXmlDocumentPtr colors = ReadXmlFile(dir.filePath(QStringLiteral("medialib.xml")));
    const ILyxXmlNodePtr list = colors->Root()->ChildNodes()->FindByNodeName(QStringLiteral("colors"));
    if (list)
        for (const ILyxXmlNodePtr& color : list->ChildNodes()->ToArray())
            if (color->NodeType() == ntElement)
                media->NewValue(QStringLiteral("colors"), color->GetAttrs(QStringLiteral("n")), color->GetAttrs(QStringLiteral("v")));
    return firmware;
}

QString DemoProgramFile(const QString& aOut) { return QDir(aOut).absoluteFilePath(QStringLiteral("dunel")); }

// Normalised because file names are appended to it directly, as MakeDemoData does with
// settings.key.
QString DemoDataFolder(const QString& aOut) { return NormalizeDirPath(QDir(aOut).absoluteFilePath(QStringLiteral("data"))); }

TDemoData MakeDemoData(const TDemoDataOptions& aOptions) {
    const TRegisteredLibraries libraries(NonVisualLibraries());
    const QDir sources(aOptions.Sources);
    const QDir out(aOptions.Out);
    TDemoData made;
    made.DataFolder = DemoDataFolder(aOptions.Out);
    made.LinkPath = aOptions.LinkPath.isEmpty() ? out.absoluteFilePath(QStringLiteral("ttyDEMO")) : aOptions.LinkPath;
    const QString firmwareFolder = NormalizeDirPath(out.absoluteFilePath(QStringLiteral("Прошивки")));
    const QString simFolder = out.absoluteFilePath(QStringLiteral("sim"));
    MakeFolder(made.DataFolder);
    MakeFolder(firmwareFolder);
    MakeFolder(simFolder);

    // The package, written by the program's saver into the firmware folder.
    const IFirmwarePtr firmware = LoadDemoPackageSources(sources.filePath(QStringLiteral("package")), firmwareFolder);
    made.FirmwareID = firmware->Props()->ID();
    const std::shared_ptr<ISaver<IFirmware>> saver = NewFirmwareSaver(firmwareFolder, firmware);
    firmware->SetSaver(saver);
    firmware->Save();
    made.PackageFile = std::dynamic_pointer_cast<TCustomFirmwareFileSaver>(saver)->FileName();

    WriteSecretOnce(made.DataFolder + QStringLiteral("settings.key"), RandomBytes(kSettingsKeyBytes).toHex().toUpper());
    const QString codeTable = made.DataFolder + QStringLiteral("packet-codes.txt");
    // New random bytes are drawn on each run but dropped when the file exists. The simulator is
    // given the file's path, not its contents, so a rerun goes on with the table already there.
    WriteSecretOnce(codeTable, PacketCodeTableText(RandomBytes(kPacketCodeCount)));
    // Unlike the secrets, this is written again on each run, so a changed LinkPath reaches the
    // program.
    WriteDesktop(made.DataFolder + QStringLiteral("dunel.desktop.xml"), made.LinkPath);

    const TSimMemory memory = MakeSimMemory(firmware, sources.filePath(QStringLiteral("controller.xml")), QDir(simFolder));
    made.SimArgs << QStringLiteral("--table") << codeTable << QStringLiteral("--link") << made.LinkPath << QStringLiteral("--firmware")
                 << made.FirmwareID << QStringLiteral("--client") << memory.Client << QStringLiteral("--serial") << memory.Serial
                 << memory.Args;
    made.SimArgsFile = QDir(simFolder).filePath(QStringLiteral("args"));
    // One argument a line, so an argument may hold spaces, as a path can, but no newline.
    WriteFileAtomic(made.SimArgsFile, (made.SimArgs.join(u'\n') + u'\n').toUtf8());
    return made;
}

QStringList ReadDemoSimArgs(const QString& aFileName) {
    const TBytes bytes = ReadFileBytes(aFileName);
    // SkipEmptyParts drops the empty piece after the final newline; it would drop an empty
    // argument as well.
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .split(u'\n', Qt::SkipEmptyParts);
}

} // namespace dunel
