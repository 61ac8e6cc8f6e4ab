// dunel-fuzzseeds <folder>: writes the seed corpus of every fuzz program
// into <folder>/<program>/, small valid inputs made by the program's own
// writers, so that a short fuzzing run starts from input that reaches past
// the first checks of each reader. Each input starts with the bytes by which
// its fuzz program chooses a mode, as that program reads them. Made at build
// time, so the seeds follow the formats as they change.
//
// A new fuzz program gets its entry in Seeds() below; the test command
// fails for a fuzz program without seeds.

#include "block/packetcrypt.h"
#include "block/relaycomport.h"
#include "clients/datafiles.h"
#include "clients/recordingfolds.h"
#include "clients/recordingjournal.h"
#include "clients/restorepoints.h"
#include "customprops/medialib.h"
#include "foundation/isodatetime.h"
#include "foundation/settingscipher.h"
#include "foundation/storagestream.h"
#include "foundation/streamutils.h"
#include "foundation/xml/xmldocument.h"
#include "orn/firmware/firmwareutils.h"
#include "orn/firmware/storagev3.h"
#include "orn/model/historystream.h"
#include "orn/model/injectionbuffers.h"
#include "testing/firmwarefixture.h"
#include "testing/firmwarepack.h"
#include "testing/memorylogger.h"
#include "testing/tzscope.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <map>
#include <vector>

using namespace dunel;

namespace {

using TSeeds = std::vector<TBytes>;

TBytes Cat(std::initializer_list<TBytes> aParts) {
    TBytes all;
    for (const TBytes& part : aParts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TBytes Utf8(const QString& aText) {
    const QByteArray bytes = aText.toUtf8();
    return TBytes(bytes.begin(), bytes.end());
}

TBytes Utf16(const QString& aText) {
    const auto* data = reinterpret_cast<const uint8_t*>(aText.utf16());
    return TBytes(data, data + aText.size() * 2);
}

// A mode byte and a text in UTF-8, as several fuzz programs read them.
TSeeds TextSeeds(uint8_t aMode, std::initializer_list<const char*> aTexts) {
    TSeeds seeds;
    for (const char* text : aTexts) seeds.push_back(Cat({{aMode}, Utf8(QString::fromUtf8(text))}));
    return seeds;
}

// ---- XML ----------------------------------------------------------------------------

// Every kind of node, entities, blanks at the edges of a text, quoted
// attribute names and the auto-close names of the fuzz program (a, BR).
ILyxXmlDocumentPtr SampleXml() {
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("cfg"));
    const auto top = doc->ChildNodes();
    top->Insert(1, std::make_shared<TLyxXmlNode>(top, ntDocType, QStringLiteral("DOCTYPE cfg")));
    top->Insert(2, std::make_shared<TLyxXmlNode>(top, ntComment, QStringLiteral(" Настройки ")));
    const auto root = doc->Root();
    root->a(QStringLiteral("ver"), 3)->a(QStringLiteral("on"), true)->a(QStringLiteral("n"), "a<b & \"c\" 'd' «е» €");
    root->SetAttrHex(QStringLiteral("addr"), 0x1F0);
    root->AddElement(QStringLiteral("t"))->SetText(QStringLiteral(" Порт > 1\t"));
    root->AddElement(QStringLiteral("raw"))->SetCData(QStringLiteral("<x> & ]]> </x>"));
    const auto list = root->AddElement(QStringLiteral("list"));
    list->ChildNodes()->AddComment(QStringLiteral("items"));
    list->AddElement(QStringLiteral("i"))->a(QStringLiteral("v"), "1 2");
    list->AddElement(QStringLiteral("a"))->a(QStringLiteral("q\"u\""), "x")->a(QStringLiteral("odd\""), "y z");
    const auto mixed = root->AddElement(QStringLiteral("p"));
    mixed->ChildNodes()->Add(std::make_shared<TLyxXmlNode>(mixed->ChildNodes(), ntText, QStringLiteral("one")));
    mixed->AddElement(QStringLiteral("BR"));
    mixed->ChildNodes()->Add(std::make_shared<TLyxXmlNode>(mixed->ChildNodes(), ntCData, QStringLiteral("two")));
    return doc;
}

TBytes SavedXml(const ILyxXmlDocumentPtr& aDoc, QStringConverter::Encoding aEncoding, bool aIndented) {
    TMemoryStream stream;
    aDoc->Save(std::make_shared<TStreamSaver>(stream, aEncoding, aIndented ? QStringLiteral("\r\n") : QString(),
                                              aIndented ? QStringLiteral("  ") : QString()));
    return stream.TakeBytes();
}

// xml_fuzz: mode bits 1 strict, 2 auto-close names, 4 written indented.
TSeeds XmlSeeds() {
    const ILyxXmlDocumentPtr doc = SampleXml();
    return {Cat({{5}, SavedXml(doc, QStringConverter::Utf8, true)}), Cat({{1}, SavedXml(doc, QStringConverter::Utf8, false)}),
            Cat({{7}, SavedXml(doc, QStringConverter::Utf8, true)}), Cat({{0}, SavedXml(doc, QStringConverter::Utf16LE, true)}),
            Cat({{1}, SavedXml(doc, QStringConverter::Utf16BE, false)})};
}

// ---- dates, fields, containers, settings ----------------------------------------------

// isodatetime_fuzz: the zone is the mode byte's index into the program's
// list (the same list here), bit 7 reads the rest as UTF-16.
TSeeds IsoDateTimeSeeds() {
    static const char* const kZones[] = {"UTC0", "ABC-14", "ABC12", "ABC3:30", "CET-1CEST,M3.5.0,M10.5.0/3",
                                         "AEST-10AEDT,M10.1.0,M4.1.0/3"};
    TSeeds seeds;
    for (uint8_t zone = 0; zone < std::size(kZones); ++zone) {
        TZScope tz(kZones[zone]);
        seeds.push_back(Cat({{zone}, Utf8(DateTimeToIso8601(EncodeDateTime(2024, 3, 5, 14, 7, 9, 250), true))}));
        seeds.push_back(Cat({{zone}, Utf8(DateTimeToIso8601(EncodeDateTime(2024, 7, 15, 2, 30, 0, 0), false))}));
        const TDateTime edge = zone % 2 ? kMinDateTime : kMaxDateTime;
        seeds.push_back(Cat({{static_cast<uint8_t>(zone | 0x80)}, Utf16(DateTimeToIso8601(edge, true))}));
    }
    seeds.push_back(Cat({{0}, Utf8(QStringLiteral("2024-03-05"))}));
    return seeds;
}

// streamutils_fuzz: each field behind an operation byte (0 short string,
// 1 long string, 2 byte array, 3 nested stream; bit 3 the ANSI code page).
TSeeds StreamUtilsSeeds() {
    TMemoryStream s;
    const auto op = [&](uint8_t aOp) { s.WriteBuffer(&aOp, 1); };
    op(0);
    WriteStr8(s, QStringLiteral("Датчик 1"));
    op(1);
    WriteStr16(s, QStringLiteral("Длинная строка с «кавычками»"));
    op(2);
    WriteBytes16(s, TBytes{0, 1, 2, 0x55, 0xAA, 0xFF});
    op(3);
    TMemoryStream nested(TBytes{9, 8, 7, 6});
    WriteStream(s, &nested);
    op(8);
    WriteStr8(s, QStringLiteral("Текст"), kAnsiEncoding);
    op(9);
    WriteStr16(s, QStringLiteral("Ещё текст"), kAnsiEncoding);
    op(0);
    WriteStr8(s, QString());
    return {s.TakeBytes()};
}

TBytes SavedContainer(std::initializer_list<std::pair<const char*, TBytes>> aEntries) {
    TStorageStream container;
    for (const auto& [name, bytes] : aEntries) container.SetStream(QString::fromUtf8(name), new TMemoryStream(bytes), true);
    TMemoryStream image;
    container.SaveToStream(image);
    return image.TakeBytes();
}

TSeeds StorageStreamSeeds() {
    return {SavedContainer({{"props", Utf8(QStringLiteral("свойства"))}, {"sensors", TBytes{1, 2, 3}}, {"empty", {}}})};
}

// settingscipher_fuzz: values enciphered under the key that program uses.
TSeeds SettingsCipherSeeds() {
    QTemporaryDir dir;
    const QString keyFile = dir.filePath(QStringLiteral("settings.key"));
    QFile key(keyFile);
    if (!key.open(QIODevice::WriteOnly) || key.write("00112233445566778899AABBCCDDEEFF00112233445566778899AABB") != 56 ||
        !key.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw Exception(QStringLiteral("Cannot write the key file"));
    key.close();
    TLyxSettingsCipher::SetKeyFile(keyFile);
    TLyxSettingsCipher cipher;
    TSeeds seeds;
    for (const char* text : {"user@example.org", "пароль 123", "x"})
        seeds.push_back(Utf8(cipher.EncryptString(QString::fromUtf8(text))));
    return seeds;
}

// ---- histories and client files --------------------------------------------------------

TBytes HistoryBytes(bool aVariable) {
    auto history = std::make_shared<THistoryStream>();
    history->SetDataSizeVariable(aVariable);
    for (int32_t i = 0; i < 6; ++i) {
        TBytes record(aVariable ? static_cast<size_t>(i + 1) : 4);
        for (size_t k = 0; k < record.size(); ++k) record[k] = static_cast<uint8_t>(i * 16 + k);
        history->Write(i * 250, record);
    }
    return history->GetStream()->Bytes();
}

// history_fuzz: bit 0 of the mode byte makes the record size variable.
TSeeds HistorySeeds() { return {Cat({{0}, HistoryBytes(false)}), Cat({{1}, HistoryBytes(true)})}; }

// clientfiles_fuzz: a restore point and a data file, whole and their props alone.
TSeeds ClientFilesSeeds() {
    TMemoryStream pointProps;
    WriteRestorePointProps(pointProps, {.ModifiedDateTime = EncodeDateTime(2024, 3, 5, 10, 20, 30, 0),
                                        .FirmwareID = QStringLiteral("FW1"),
                                        .SerialNumber = QStringLiteral("SN-0042"),
                                        .Channels = 4,
                                        .Params = {QStringLiteral("Обороты=900")},
                                        .SysVars = {QStringLiteral("v=1")},
                                        .Name = QStringLiteral("Точка 1")});
    TMemoryStream sensors;
    WriteRestoreSensors(sensors, {{QStringLiteral("Датчик"), TBytes{1, 2, 3, 4}}, {QStringLiteral("s2"), TBytes{}}});
    TMemoryStream fileProps;
    WriteDataFileProps(fileProps, {.FirmwareID = QStringLiteral("FW1"),
                                   .Caption = QStringLiteral("Запись"),
                                   .Note = QStringLiteral("заметка"),
                                   .SysVars = {QStringLiteral("v=1")},
                                   .TimeMilliSeconds = 12000,
                                   .TotalCount = 6});
    TMemoryStream histories;
    WriteHistoryRecords(histories, {{QStringLiteral("Обороты"), HistoryBytes(false)}, {QStringLiteral("t"), HistoryBytes(true)}});
    TRecordingNote note;
    note.Kind = TRecordingNote::TKind::rnPartly;
    note.Caption = QStringLiteral("Запись восстановлена не полностью");
    note.Text = QStringLiteral("Запись «0001» восстановлена: записей: 3 из 5.");
    note.JournalFileName = QStringLiteral("/visit/0001.d.journal");
    note.DataFileName = QStringLiteral("/visit/0001.d");
    note.KeptAs = QStringLiteral("/visit/0001.d.journal.damaged");
    note.Records = 3;
    note.LostRecords = 2;
    return {SavedContainer({{"props", pointProps.Bytes()}, {"sensors", sensors.Bytes()}}),
            SavedContainer({{"props", fileProps.Bytes()}, {"sensors", histories.Bytes()}, {"params", histories.Bytes()}}),
            pointProps.Bytes(), fileProps.Bytes(), PendingNotesBytes({note})};
}

// recordingjournal_fuzz: journals as the program's recording writes them:
// steps of a sensor's and a parameter's history, one step that only moves
// the time on, and a recording with a third history that starts late.
TSeeds RecordingJournalSeeds() {
    QTemporaryDir folder;
    if (!folder.isValid()) throw Exception(QStringLiteral("No temporary folder"));
    TSeeds seeds;
    for (const int items : {2, 3}) {
        std::vector<IHistoryPtr> histories;
        TRecordingJournalOptions options;
        options.DataFileName = folder.filePath(QStringLiteral("%1.d").arg(items, 4, 10, QLatin1Char('0')));
        options.RecordingID = TBytes{'r', static_cast<uint8_t>(items)};
        options.Props = {.FirmwareID = QStringLiteral("FW1"), .Caption = QStringLiteral("Запись"), .Note = {},
                         .SysVars = {QStringLiteral("SN=7")}, .TimeMilliSeconds = 0, .TotalCount = 0};
        for (int i = 0; i < items; ++i) {
            auto history = std::make_shared<THistoryStream>();
            history->SetDataSizeVariable(i == 1);
            histories.push_back(history);
            options.Items.push_back({i == 1 ? QStringLiteral("p") : QStringLiteral("Датчик %1").arg(i), i == 1, history, 0});
        }
        int32_t timeMs = 0;
        options.TimeMs = [&timeMs] { return timeMs; };
        options.IntervalMs = 24 * 3600 * 1000;
        TRecordingJournal journal(options);
        int32_t record = 0;
        for (const int32_t upTo : {2, 5, 5, 7}) {
            for (; record < upTo; ++record)
                for (int i = 0; i < items; ++i)
                    if (i < 2 || record >= 4)
                        histories[static_cast<size_t>(i)]->Append(record, TBytes(i == 1 ? 1 + record % 3 : 4, static_cast<uint8_t>(record)));
            timeMs += 250;
            if (!journal.StepNow()) throw Exception(journal.Error());
        }
        seeds.push_back(ReadFileBytes(TRecordingJournal::FileNameOf(options.DataFileName)));
    }
    return seeds;
}

// ---- controller link -------------------------------------------------------------------

// packet_fuzz: mode byte (bit 0 cipher on, bit 1 finding the code index,
// bits 2-7 the code index), delivery byte, then the line's bytes; the
// cipher's code table is the fuzz program's.
TSeeds PacketSeeds() {
    TBytes table(256);
    for (int i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 167 + 13);
    const TPacketHeader reply{.bAddrFrom = kBlockAddress, .AddrTo = kPcAddress, .bCommand = 0x01};
    const std::vector<TPacketRec> packets{TPacketRec(reply, TBytes{0x10, 0x20, 0x55, 0xAA, 0x30}),
                                          TPacketRec({.bAddrFrom = kBlockAddress, .AddrTo = kPcAddress, .bCommand = kCommandInitNotice}, {}),
                                          TPacketRec({.bAddrFrom = kBlockAddress, .AddrTo = kPcAddress, .bCommand = 0x02, .bREZ = 3}, {1}),
                                          TPacketRec(0x05, TBytes(40, 0x5A))};
    TSeeds seeds;
    for (const auto& [mode, delivery] : std::initializer_list<std::pair<uint8_t, uint8_t>>{{0, 0}, {1, 0x05}, {3, 0x80}, {0x41, 0x40}}) {
        auto crypt = std::make_shared<TPacketCrypt>();
        crypt->SetCodeTable(table);
        crypt->SetEnabled(mode & 1);
        crypt->SetCodeIndex(static_cast<uint8_t>(mode & 0xFC));
        TBytes seed{mode, delivery};
        for (const TPacketRec& packet : packets) seed = Cat({seed, PacketToBytesForSend(packet, crypt.get())});
        seeds.push_back(seed);
    }
    return seeds;
}

// relayreply_fuzz: the relay's replies, one JSON object per line.
TSeeds RelayReplySeeds() {
    QByteArray lines;
    for (const QJsonObject& reply :
         {QJsonObject{{QStringLiteral("data"), TP2PComPort::EncodeData(TBytes{0x55, 1, 2, 3, 0xAA})}},
          QJsonObject{{QStringLiteral("err"), QStringLiteral("Порт\r\nзанят")}}, QJsonObject{{QStringLiteral("size"), 12}},
          QJsonObject{{QStringLiteral("ports"), QJsonArray{QStringLiteral("ttyUSB0"), QStringLiteral("ttyS1")}}}})
        lines += QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
    return {TBytes(lines.begin(), lines.end())};
}

// ---- formulas, masks and value texts ----------------------------------------------------

// formula_fuzz: bits of the mode byte choose the engine's settings.
TSeeds FormulaSeeds() {
    TSeeds seeds = TextSeeds(0, {"1 + 2 * 3 - 4 / 5", "('abc' = 'ABC') @ POS('C', 'abc') @ ('[' < 'a')",
                                 "BEGIN VAR 'i', 's' END; FOR $i := 0, $i < 10, $i++ DO $s := $s + $i NEXT; $s END",
                                 "FORMATF('%1.2f', 1.5) @ LENGTH(STRINGOFCHAR('x', 5))", "'Датчик' == 'Д*'"});
    const TSeeds variables = TextSeeds(8, {"BEGIN DEFINE('c', 1); $c := $c * 2; $c END"});
    seeds.insert(seeds.end(), variables.begin(), variables.end());
    return seeds;
}

// formulan_fuzz: bit 0 of the mode byte compiles the text apart.
TSeeds FormulaNSeeds() {
    TSeeds seeds = TextSeeds(0, {"(1 + 2) * 3 / 4 - 5 ^ 2", "sin(0) + cos(0) * 2"});
    const TSeeds compiled = TextSeeds(1, {"2 ^ 10 - 1"});
    seeds.insert(seeds.end(), compiled.begin(), compiled.end());
    return seeds;
}

// mask_fuzz: the mask, a zero byte and the text.
TSeeds MaskSeeds() {
    TSeeds seeds;
    for (const auto& [mask, text] : std::initializer_list<std::pair<const char*, const char*>>{
             {"*.m3", "firmware.m3"}, {"[a-z]?[!0-9]*", "ab_x"}, {"Датчик ??", "Датчик 12"}})
        seeds.push_back(Cat({Utf8(QString::fromUtf8(mask)), {0}, Utf8(QString::fromUtf8(text))}));
    return seeds;
}

// valuetext_fuzz: display formats and integer texts as packages hold them.
TSeeds ValueTextSeeds() {
    TSeeds seeds;
    for (const char* text : {"%.2f °C", "%8.3e", "%-10.1n", "%0:12.4m", "%g", "$FFFF", " -12345", "0x7FFFFFFF"})
        seeds.push_back(Utf8(QString::fromUtf8(text)));
    return seeds;
}

// injectionbuffers_fuzz: a cyclogram of eight items (one cylinder after
// another opening) and a histogram of eight entries, as the controller
// writes them.
TSeeds InjectionBufferSeeds() {
    std::vector<TDiagramItemRec> items;
    for (int k = 0; k < 8; ++k)
        items.push_back({.B = static_cast<uint8_t>(1u << k), .G = static_cast<uint8_t>(k % 2 ? 1u << k : 0), .T = static_cast<uint16_t>(80 * k)});
    std::vector<TH2_Rec> entries;
    for (int k = 0; k < 8; ++k)
        entries.push_back(H2Entry(static_cast<uint16_t>(80 + 8 * k), static_cast<uint16_t>(120 + 8 * k), static_cast<uint16_t>(160 + 8 * k)));
    return {EncodeDiagramItems(items), EncodeH2Entries(entries)};
}

// ---- firmware packages and their media library -----------------------------------------

const QString kPackageFile = QStringLiteral("/nonexistent/fuzz/p.m3");

TBytes PackageBytes() {
    const IFirmwarePtr firmware = MakeRichFirmware(QStringLiteral("FUZZ"), QFileInfo(kPackageFile).path());
    TMemoryStream stream;
    SaveFirmwareStreamV3(stream, firmware, kPackageFile, std::make_shared<TVirtualClock>(FixtureSaveTime()));
    return stream.TakeBytes();
}

// firmwarepackage_fuzz: the mode byte modulo 3: a version-3 file, a
// version-2 file, or the six XML texts separated by 0xFF bytes (also with
// the consts, styles and dashboard empty, as a damaged package has them).
TSeeds FirmwarePackageSeeds() {
    const TBytes v3 = PackageBytes();
    TPackedFirmware package = UnpackFirmwareBytes(v3);
    const auto texts = [&package](bool aDamaged) {
        TBytes out{2};
        for (size_t i = 0; i < package.Blocks.size(); ++i) {
            const int block = static_cast<int>(i) + 1;
            const bool empty = aDamaged && (block == fbConsts || block == fbStyles || block == fbVisual);
            out = Cat({out, i ? TBytes{0xFF} : TBytes{}, empty ? TBytes{} : package.Blocks[i]});
        }
        return out;
    };
    const TBytes whole = texts(false);
    const TBytes damaged = texts(true);
    package.Version = 2;
    return {Cat({{0}, v3}), Cat({{1}, PackFirmwareBytes(package)}), whole, damaged};
}

// medialib_fuzz: bit 0 of the mode byte reads the rest as the library's
// unpacked body, else as the package's tail.
TSeeds MediaLibSeeds() {
    TMediaLib lib;
    lib.GenerateDefaults();
    lib.NewValue(QStringLiteral("Тексты"), QStringLiteral("Приветствие"), QStringLiteral("Здравствуйте"));
    TMemoryStream tail;
    lib.SaveToStream(tail);
    return {Cat({{0}, tail.Bytes()}), Cat({{1}, lib.SaveBody()})};
}

// firmwareprops_fuzz: the mode byte modulo 3: the start of a version-3 or
// a version-2 file, or the XML text of block 1.
TSeeds FirmwarePropsSeeds() {
    const TBytes v3 = PackageBytes();
    TPackedFirmware package = UnpackFirmwareBytes(v3);
    const TBytes props = package.Blocks.at(0);
    package.Version = 2;
    return {Cat({{0}, v3}), Cat({{1}, PackFirmwareBytes(package)}), Cat({{2}, props})};
}

// Each fuzz program by its name.
std::map<QString, std::function<TSeeds()>> Seeds() {
    return {{QStringLiteral("xml_fuzz"), XmlSeeds},
            {QStringLiteral("isodatetime_fuzz"), IsoDateTimeSeeds},
            {QStringLiteral("streamutils_fuzz"), StreamUtilsSeeds},
            {QStringLiteral("storagestream_fuzz"), StorageStreamSeeds},
            {QStringLiteral("settingscipher_fuzz"), SettingsCipherSeeds},
            {QStringLiteral("history_fuzz"), HistorySeeds},
            {QStringLiteral("clientfiles_fuzz"), ClientFilesSeeds},
            {QStringLiteral("recordingjournal_fuzz"), RecordingJournalSeeds},
            {QStringLiteral("packet_fuzz"), PacketSeeds},
            {QStringLiteral("relayreply_fuzz"), RelayReplySeeds},
            {QStringLiteral("formula_fuzz"), FormulaSeeds},
            {QStringLiteral("formulan_fuzz"), FormulaNSeeds},
            {QStringLiteral("mask_fuzz"), MaskSeeds},
            {QStringLiteral("valuetext_fuzz"), ValueTextSeeds},
            {QStringLiteral("injectionbuffers_fuzz"), InjectionBufferSeeds},
            {QStringLiteral("firmwarepackage_fuzz"), FirmwarePackageSeeds},
            {QStringLiteral("firmwareprops_fuzz"), FirmwarePropsSeeds},
            {QStringLiteral("medialib_fuzz"), MediaLibSeeds}};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    try {
        for (const auto& [name, make] : Seeds()) {
            QDir dir(folder.filePath(name));
            dir.removeRecursively();
            if (!folder.mkpath(name)) throw Exception(QStringLiteral("Cannot make the folder ") + dir.path());
            const TSeeds seeds = make();
            for (size_t i = 0; i < seeds.size(); ++i)
                WriteFileAtomic(dir.filePath(QStringLiteral("seed-%1").arg(i + 1, 2, 10, QLatin1Char('0'))), seeds[i]);
        }
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().toUtf8().constData());
        return 1;
    }
    return 0;
}
