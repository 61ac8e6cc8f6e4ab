/*
 * Takes package files through their whole life in a temporary folder: a sample package is built in
 * memory, saved, taken apart byte by byte, loaded, damaged, and saved again. Results are compared
 * as exact bytes, exact exception texts and log entries, so changing a message or the layout of
 * the output fails a test here. The helpers at the top read blocks with plain zlib and pointer
 * arithmetic, which lets the format be checked without trusting the loaders that are being tested.
 * Later tests drive the props readers directly on XML fragments, the command-line pack tool, and
 * the Base64 decoder. They share the cipher key in the global settings, so a test that changes it
 * has to put it back.
 */
#include "orn/firmware/storage.h"

#include "customprops/medialib.h"
#include "foundation/cipher.h"
#include "foundation/isodatetime.h"
#include "foundation/streams.h"
#include "foundation/xml/xmldocument.h"
#include "foundation/xml/xmlnodes.h"
#include "orn/firmware/firmwaresettings.h"
#include "orn/firmware/firmwareutils.h"
#include "orn/firmware/ornvariables.h"
#include "orn/firmware/propsxml.h"
#include "orn/firmware/storagev2.h"
#include "orn/firmware/storagev3.h"
#include "testing/exceptiontext.h"
#include "testing/firmwarefixture.h"
#include "testing/firmwarepack.h"
#include "testing/memorylogger.h"
#include "testing/qstringprint.h"
#include "testing/tzscope.h"
#include "testing/xmltree.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>

using namespace dunel;

namespace {

// GoogleTest builds a new fixture for each test, so each starts with its own empty folder. Members
// are destroyed in reverse order: the folder goes first, while the log and the storage scope still
// exist.
class FirmwareStorage : public ::testing::Test {
protected:
    // The name is joined as text and nothing checks that the file exists, so the result serves
    // equally for a file about to be written and for one that must not appear. An absolute name
    // would come back unchanged, outside the folder.
    QString Path(const QString& aName) const { return QDir(fDir.path()).filePath(aName); }
    QString Folder() const { return fDir.path(); }

    // The test bodies ask the registries for loaders and savers by version but never register one,
    // so the entries must be in place before a body runs. Being declared first, this member is
    // built before the others and destroyed after them.
    TScopedFirmwareStorage fStorage;
    TScopedMemoryLogger fLog;
    QTemporaryDir fDir;
};

// The caller receives just the root node, and the document pointer goes out of scope on return, so
// the node has to stay usable without it. The byte array lives until after Load has finished,
// which the loader needs as it is given a bare pointer.
ILyxXmlNodePtr ParseNode(const QString& aXml) {
    auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
    const QByteArray bytes = aXml.toUtf8();
    document->Load(std::make_shared<TMemoryLoader>(bytes.constData(), bytes.size(), true));
    return document->Root();
}

QString Text(const TBytes& aBytes) { return QString::fromUtf8(reinterpret_cast<const char*>(aBytes.data()), static_cast<qsizetype>(aBytes.size())); }

// Adds neither a byte-order mark nor an XML declaration. Blocks built with it therefore differ
// from what the saver writes, and they show that the loaders accept such bare text.
TBytes Bytes(const QString& aText) {
    const QByteArray utf8 = aText.toUtf8();
    return TBytes(utf8.begin(), utf8.end());
}

// Where each block of a package file starts (its length field), and where
// the media library starts, read independently of the loaders.
std::vector<size_t> BlockStarts(const TBytes& aFile) {
    std::vector<size_t> starts;
    // Skips the two-byte signature; the first length field follows it directly.
    size_t pos = 2;
    for (int i = 0; i < 6; ++i) {
        starts.push_back(pos);
        int32_t length;
        // The field may lie at an odd offset, so it is copied out instead of being read through a
        // cast pointer. It is taken in the host's byte order and is not checked against the file
        // size, so this helper wants a sound file.
        std::memcpy(&length, aFile.data() + pos, 4);
        // The length does not count its own four bytes. A block at 2 with length 10 puts the next
        // one at 2 + 4 + 10 = 16.
        pos += 4 + static_cast<size_t>(length);
    }
    // The seventh entry closes the sixth block, so starts[i + 1] is the end of block i for all six
    // without a special case.
    starts.push_back(pos);
    return starts;
}

// The output buffer is fixed at 16 MiB. A text that inflates to more gives Z_BUF_ERROR and fails
// the expectation, so raise the size if the sample package ever grows that far. On entry size is
// the room available, on return the number of bytes produced.
TBytes PlainInflate(const uint8_t* aData, size_t aSize) {
    TBytes out(16 * 1024 * 1024);
    uLongf size = out.size();
    EXPECT_EQ(uncompress(out.data(), &size, aData, static_cast<uLong>(aSize)), Z_OK);
    out.resize(size);
    return out;
}

// compressBound gives the largest size the result can have, so one call is enough and the buffer
// is then cut to the real size. The level has to match the saver's, because the result is compared
// byte for byte with a stored block.
TBytes PlainDeflate(const TBytes& aText) {
    uLongf size = compressBound(static_cast<uLong>(aText.size()));
    TBytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, aText.data(), static_cast<uLong>(aText.size()), Z_DEFAULT_COMPRESSION), Z_OK);
    out.resize(size);
    return out;
}

} // namespace

namespace {

// Counts the images handed to it; it reads no file.
class TCountingParser : public IImageDataParser {
public:
    // The count rises when an image file lets the parser in, so a count of zero after a refused
    // Parse shows that the refusal came before the parser was reached.
    void Parse(const std::shared_ptr<IImageDataFile>&, const QString&) override { ++fCalls; }
    int fCalls = 0;
};

} // namespace

// Detection looks at the first two bytes and nothing more, while the registries decide whether a
// known version can be loaded or saved. The two answers are checked separately because they differ
// for versions 0, 1 and 2.
TEST_F(FirmwareStorage, VersionDetection) {
    struct Case {
        TBytes Start;
        int32_t Version;
    };
    // The word is stored low byte first: 52 8B reads as 0x8B52 and means 3, while the same bytes
    // swapped read as 0x528B and mean nothing, hence 0. The third byte, where there is one, must
    // not influence the answer.
    for (const Case& c : {Case{{0x52, 0x8B, 0x00}, 3}, Case{{0x41, 0x7A}, 2}, Case{{0x00, 0x00, 0x52}, 0}, Case{{0x8B, 0x52}, 0},
                          Case{{0xFF, 0xFF, 0xFF}, 0}}) {
        WriteFileAtomic(Path(QStringLiteral("f.bin")), c.Start);
        EXPECT_EQ(DetectFirmwareFileVersion(Path(QStringLiteral("f.bin"))), c.Version);
    }
    // One byte is less than a signature word. That has to raise a read error, not return 0, which
    // stands for a readable file with some other word.
    WriteFileAtomic(Path(QStringLiteral("f.bin")), TBytes{0x52});
    EXPECT_EQ(ExceptionText([&] { DetectFirmwareFileVersion(Path(QStringLiteral("f.bin"))); }),
              QStringLiteral("EReadError:Файл прошивки \"") + Path(QStringLiteral("f.bin")) + QStringLiteral("\" обрывается в сигнатуре"));
    EXPECT_EQ(FirmwareExtension(2), QStringLiteral(".m"));
    EXPECT_EQ(ExceptionText([] { NewFirmwareLoader(1, QStringLiteral("x")); }), QStringLiteral("Exception:Unsupported version: 1"));
    // Version 2 has a loader but no saver, so the same number that the loader registry accepts is
    // refused here.
    EXPECT_EQ(ExceptionText([] { FirmwareSaverClassByVersion(2); }), QStringLiteral("Exception:Unsupported version: 2"));
}

// The bytes of a written file checked with plain zlib and RC6: the signature,
// six blocks compressed at zlib's default level (the second enciphered), each
// an XML text in UTF-8 with a byte-order mark, CR LF and two-space indent.
TEST_F(FirmwareStorage, FileLayoutCheckedIndependently) {
    const QString file = SaveFixtureFirmware(MakeRichFirmware(QStringLiteral("FW1"), Folder()), Folder());
    const TBytes bytes = ReadFileBytes(file);
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0x52);
    EXPECT_EQ(bytes[1], 0x8B);
    const std::vector<size_t> starts = BlockStarts(bytes);
    // A fatal check, because the slices below run up to the last start; with a wrong length they
    // would read past the end of the vector.
    ASSERT_LE(starts.back(), bytes.size());
    const QStringList roots{QStringLiteral("props"), QStringLiteral("root"), QStringLiteral("root"), QStringLiteral("root"),
                            QStringLiteral("root"), QStringLiteral("root")};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        // Adding 4 steps over the length field. With starts of 2 and 16 this takes bytes 6 to 15,
        // ten in all.
        TBytes stored(bytes.begin() + static_cast<long>(starts[i]) + 4, bytes.begin() + static_cast<long>(starts[i + 1]));
        // The main block is compressed first and enciphered afterwards, so it has to be deciphered
        // before it can be inflated.
        if (i == 1) {
            // The buffer starts as zeros, so a configured key shorter than 28 bytes would be
            // filled up with zeros at its end.
            TBytes key(28);
            const QByteArray hex = QByteArray::fromHex(FirmwareSettings().CryptKeyHex.toLatin1());
            std::copy(hex.begin(), hex.end(), key.begin());
            PRC6Context context = RC6Init(key.data(), key.size());
            // Works in place. CFB keeps the length, so the block needs no padding and
            // stored.size() still holds afterwards.
            RC6DecryptCFB(*context, stored.data(), stored.size());
            RC6Done(context);
        }
        const TBytes text = PlainInflate(stored.data(), stored.size());
        // Compressing the text again must give the stored bytes exactly. This fixes the
        // compression level and also shows that nothing trails the compressed stream within the
        // block.
        EXPECT_EQ(PlainDeflate(text), stored);
        ASSERT_GT(text.size(), 3u);
        EXPECT_EQ(TBytes(text.begin(), text.begin() + 3), (TBytes{0xEF, 0xBB, 0xBF}));
        const QString xml = Text(TBytes(text.begin() + 3, text.end()));
        EXPECT_TRUE(xml.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<") + roots[i])) << xml.left(60).toStdString();
        EXPECT_TRUE(xml.contains(QStringLiteral(">\r\n  <"))) << xml.left(200).toStdString();
    }
    const TPackedFirmware unpacked = UnpackFirmwareBytes(bytes);
    const QString props = Text(unpacked.Blocks[0]);
    EXPECT_TRUE(props.contains(QStringLiteral("ID=\"FW1\""))) << props.toStdString();
    EXPECT_TRUE(props.contains(QStringLiteral("Active=\"0\"")));
    EXPECT_FALSE(props.contains(QStringLiteral("ver=")));
    // Exact comparison is possible because the sample package is saved with a fixed time and not
    // with the current one.
    EXPECT_TRUE(props.contains(QStringLiteral("Saved=\"") + DateTimeToIso8601(FixtureSaveTime(), true) + u'"'));
    // The note contains markup characters; inside CDATA they appear as typed, not as entities.
    EXPECT_TRUE(props.contains(QStringLiteral("<![CDATA[Заметка <b>&</b>")));
    EXPECT_TRUE(props.contains(QStringLiteral("BootVersion=\"0x1A\" HardwareVersion=\"0xFF\"")));
    const QString main = Text(unpacked.Blocks[1]);
    // Paths under the package's folder are written relative to it with forward slashes. The reload
    // test expects them back as absolute paths.
    EXPECT_TRUE(main.contains(QStringLiteral("FileName=\"img/main.hex\""))) << main.toStdString();
    // The digits before the Z are the same clock reading that the reload test expects, so image
    // file times are stored without a time zone shift.
    EXPECT_TRUE(main.contains(QStringLiteral("FileTime=\"2022-01-02T03:04:05.600Z\"")));
    EXPECT_TRUE(main.contains(QStringLiteral("<CodeTableFileName>tables/code.tbl</CodeTableFileName>")));
    // Interval bounds are written in decimal, whereas brick addresses are written in hexadecimal:
    // 256 and 384 here are the 0x100 and 0x180 of the reload test.
    EXPECT_TRUE(main.contains(QStringLiteral("<interval from=\"256\" to=\"384\"")));
    EXPECT_TRUE(main.contains(QStringLiteral("addr=\"0x210\" idx=\"0x2\"")));
    // 40 words are 160 Base64 characters: three lines.
    const qsizetype brick = main.indexOf(QStringLiteral("<brick"));
    // Cuts out the text between the end of the first brick's opening tag and its closing tag. Two
    // breaks for three lines mean there is none before the first line or after the last.
    const QString brickText = main.mid(main.indexOf(u'>', brick) + 1, main.indexOf(QStringLiteral("</brick>"), brick) - main.indexOf(u'>', brick) - 1);
    EXPECT_EQ(brickText.count(QStringLiteral("\r\n")), 2) << brickText.toStdString();
    EXPECT_TRUE(main.contains(QStringLiteral("<i v=\"0x1\" n=\"Другая\"")));
    EXPECT_TRUE(main.contains(QStringLiteral("<r o=\"0x1C\"")));
    const QString work = Text(unpacked.Blocks[3]);
    EXPECT_TRUE(work.contains(QStringLiteral("<vars lid=\"0x2\"")));
    // The variable's value must not be readable in the work block, although a reload returns it in
    // full.
    EXPECT_FALSE(work.contains(QStringLiteral("тайна")));
}

// Byte equality after a reload is the strongest check that no field is lost, reordered or
// reformatted. The single field checks in between are there to say which value went wrong when the
// final comparison fails.
TEST_F(FirmwareStorage, SaveLoadSaveGivesTheSameBytes) {
    const QString file = SaveFixtureFirmware(MakeRichFirmware(QStringLiteral("FW1"), Folder()), Folder());
    const TBytes first = ReadFileBytes(file);

    auto loaded = std::make_shared<TFirmware>();
    // The version is taken from the file's own signature, so detection, registry and loader are
    // tested as the chain a caller would use.
    loaded->SetLoader(NewFirmwareLoader(DetectFirmwareFileVersion(file), file));
    loaded->Load();
    EXPECT_TRUE(loaded->IsLoaded());
    const IFirmwarePropsPtr props = loaded->Props();
    EXPECT_EQ(props->ID(), QStringLiteral("FW1"));
    EXPECT_FALSE(props->Active());
    EXPECT_EQ(props->FileDateTime(), FixtureSaveTime());
    EXPECT_EQ(props->BlockIdents(), (std::vector<RBlockIdent>{{1, 2}, {0x1A, 0xFF}}));
    EXPECT_EQ(props->ParamCaptions()->GetValue(QStringLiteral("rpm")), QStringLiteral("Обороты"));
    EXPECT_EQ(props->Note(), QStringLiteral("Заметка <b>&</b>\r\nвторая строка"));
    const auto main = loaded->Main();
    // Relative paths from the file have been resolved against the folder of the package, so the
    // model holds absolute ones.
    EXPECT_EQ(main->CodeTableFileName(), QDir(Folder()).filePath(QStringLiteral("tables/code.tbl")));
    ASSERT_EQ(main->Files()->Count(), 1);
    const auto image = main->Files()->GetItems(0);
    EXPECT_EQ(image->FileName(), QDir(Folder()).filePath(QStringLiteral("img/main.hex")));
    EXPECT_EQ(image->FileTime(), EncodeDateTime(2022, 1, 2, 3, 4, 5, 600));
    // The intervals come back in the order they were given. They are not sorted by address: 0x100
    // stands before 7.
    EXPECT_EQ(image->ExcludeAddressIntervals(), (std::vector<RAddressInterval>{{0x100, 0x180}, {7, 9}}));
    EXPECT_EQ(image->ImageData()->DataType(), idtMain);
    ASSERT_EQ(image->ImageData()->DataBricks()->Count(), 2);
    const auto brick = image->ImageData()->DataBricks()->GetItems(1);
    EXPECT_EQ(brick->Address(), 0x210);
    EXPECT_EQ(brick->PageIndex(), 3);
    EXPECT_EQ(brick->EncodedHeader(), (TBytes{0xDE, 0xAD, 1}));
    EXPECT_EQ(brick->DataSize(), 40);
    // The checksum read from the file is kept first, then worked out again from the brick's data;
    // equality shows that the stored value and the decoded data belong together.
    const uint16_t crc = brick->CRC32();
    brick->RecalcCRC32();
    EXPECT_EQ(brick->CRC32(), crc);
    ASSERT_EQ(main->EEPROMFiles()->Count(), 1);
    EXPECT_EQ(main->EEPROMFiles()->GetItems(0)->EEPROMData()->GetItems(0)->Data(), (TBytes{1, 2, 3, 4}));
    EXPECT_EQ(main->ImageRules()->GetItems(0)->ImageDataFilesDict()->GetValue(1), QStringLiteral("Другая"));
    EXPECT_EQ(loaded->Variables()->FindVarByName(QStringLiteral("пароль"))->Value(), QStringLiteral("тайна"));
    EXPECT_EQ(loaded->MediaLib()->GetValue(QStringLiteral("colors"), QStringLiteral("mine"), QString()), QStringLiteral("#123"));
    EXPECT_EQ(loaded->VisualXML()->ChildNodes()->GetItems(QStringLiteral("RootPanel"))->Text(), QStringLiteral("текст"));

    // A second load reads everything again, nothing doubles.
    loaded->Load();
    EXPECT_EQ(loaded->Main()->Files()->Count(), 1);
    // The variables are filled from the work document on each load, so a load that did not clear
    // them first would give 4 here.
    EXPECT_EQ(loaded->Variables()->Count(), 2);

    // The save comes after the second load, so the comparison also covers what a repeated load
    // might have left behind. It depends on the fixed save time, since the Saved attribute would
    // otherwise differ.
    SaveFixtureFirmware(loaded, Folder());
    EXPECT_EQ(ReadFileBytes(file), first);
}

// Damages one sound package in many ways and compares the full error text. Each message has to
// name the block and the reason, and for a truncated file also the number of bytes that were left.
TEST_F(FirmwareStorage, DamagedFilesGiveClearErrors) {
    const QString file = SaveFixtureFirmware(MakeRichFirmware(QStringLiteral("FW1"), Folder()), Folder());
    const TBytes good = ReadFileBytes(file);
    const std::vector<size_t> starts = BlockStarts(good);
    // No file is written under this name. The bytes come from a memory stream and the path just
    // tells the loader where the package would lie.
    const QString base = Path(QStringLiteral("x.m3"));
    // Each call gets a new package object, so an attempt that failed halfway cannot influence the
    // next. The result is the exception's class and message in one string, or "no exception".
    const auto load = [&](const TBytes& aBytes) {
        return ExceptionText([&] {
            TMemoryStream stream(aBytes);
            LoadFirmwareStreamV3(stream, std::make_shared<TFirmware>(), base);
        });
    };
    // The undamaged bytes must load first; otherwise the failures below would prove nothing about
    // the damage.
    EXPECT_EQ(load(good), QStringLiteral("no exception"));
    const QStringList blocks{QStringLiteral("1 (props)"),  QStringLiteral("2 (main)"),   QStringLiteral("3 (consts)"),
                             QStringLiteral("4 (work)"),   QStringLiteral("5 (styles)"), QStringLiteral("6 (visual)")};
    // A length one too long takes a byte of what follows into the block:
    // bytes after the compressed stream are refused, whichever block it is.
    for (size_t block = 0; block < 6; ++block) {
        TBytes bad = good;
        int32_t length;
        std::memcpy(&length, bad.data() + starts[block], 4);
        // The block boundary moves by one byte while the file keeps its size. For the last block
        // the extra byte comes from the media library, so the sample package must have one.
        ++length;
        std::memcpy(bad.data() + starts[block], &length, 4);
        // The package's loader skips the props block, which the props reader reads.
        const QString error = block == 0 ? ExceptionText([&] {
            TMemoryStream stream(bad);
            ReadFirmwarePropsV3(stream);
        })
                                         : load(bad);
        EXPECT_EQ(error, QStringLiteral("EFirmwareDataError:Блок ") + blocks[static_cast<int>(block)] +
                             QStringLiteral(": после сжатых данных ещё 1 байт"))
            << block;
    }
    // Cut anywhere before the media library: a read error that names the
    // block and what is wrong.
    for (size_t cut = 0; cut < starts.back(); ++cut) {
        const QString error = load(TBytes(good.begin(), good.begin() + static_cast<long>(cut)));
        // Finds the block that the cut falls into: the first start beyond the cut, less one. With
        // starts of 2 and 16, a cut at 10 gives block 0 and a cut at 16 gives block 1. For cuts of
        // 0 and 1 the subtraction wraps round to a huge index, which is why both branches below
        // test for cut >= 2 before using it.
        const auto block = static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), cut) - starts.begin()) - 1;
        QString expected = QStringLiteral("EReadError:Файл прошивки обрывается в сигнатуре");
        // Fewer than four bytes of the length field are left. A cut exactly at the start of a
        // block counts here too, with none of the field present.
        if (cut >= 2 && cut < starts[block] + 4) {
            expected = QStringLiteral("EReadError:Блок ") + blocks[static_cast<int>(block)] + QStringLiteral(": файл обрывается в поле длины");
        } else if (cut >= 2) {
            int32_t length;
            std::memcpy(&length, good.data() + starts[block], 4);
            // The last number is what remains after the length field: a block at 2 in a file cut
            // at 10 has 10 - 2 - 4 = 4 bytes left. This holds for the props block as well, because
            // the loader skips its content but still checks its length.
            expected = QStringLiteral("EReadError:Блок %1: длина %2 больше, чем осталось в файле (%3 байт)")
                           .arg(blocks[static_cast<int>(block)]).arg(length).arg(cut - starts[block] - 4);
        }
        // Stops at the first wrong position, as one mistake would otherwise be reported for
        // thousands of cuts.
        ASSERT_EQ(error, expected) << cut;
    }
    // The media library is read as far as it goes.
    for (size_t cut = starts.back(); cut < good.size(); ++cut) load(TBytes(good.begin(), good.begin() + static_cast<long>(cut)));

    for (size_t block : {0, 3, 5}) {
        // The size of the whole file is the interesting positive value: it looks plausible but can
        // never fit, because the signature and the length field already take up part of the file.
        // Negative lengths need their own message and must not be converted to a huge unsigned
        // size.
        for (int32_t length : {-1, INT32_MIN, INT32_MAX, static_cast<int32_t>(good.size())}) {
            TBytes bad = good;
            std::memcpy(bad.data() + starts[block], &length, 4);
            const QString prefix = QStringLiteral("EReadError:Блок ") + blocks[static_cast<int>(block)] + QStringLiteral(": ");
            const QString expected = length < 0 ? prefix + QStringLiteral("отрицательная длина %1").arg(length)
                                                : prefix + QStringLiteral("длина %1 больше, чем осталось в файле (%2 байт)")
                                                               .arg(length).arg(good.size() - starts[block] - 4);
            EXPECT_EQ(load(bad), expected) << block << " " << length;
        }
    }

    TBytes wrongSignature = good;
    // Bytes 41 7A make the word of version 2. It is a known signature, yet the version 3 reader
    // must refuse it.
    wrongSignature[0] = 0x41;
    wrongSignature[1] = 0x7A;
    EXPECT_EQ(load(wrongSignature), QStringLiteral("Exception:Wrong signature: 0x7A41"));

    TBytes corrupt = good;
    // Leaves the length field and the first four bytes of the compressed data alone, as well as
    // the last six, and alters every third byte between them. The block boundaries stay valid, so
    // the error has to come from the inflate step.
    for (size_t i = starts[2] + 8; i < starts[3] - 6; i += 3) corrupt[i] ^= 0x5A;
    EXPECT_TRUE(load(corrupt).startsWith(QStringLiteral("EFirmwareDataError:Блок 3 (consts): сжатые данные повреждены"))) << load(corrupt).toStdString();

    // XML that does not parse, and content the image model refuses, name their block.
    TPackedFirmware package = UnpackFirmwareBytes(good);
    package.Blocks[3] = Bytes(QStringLiteral("<root><Sensors></root>"));
    // The Sensors element is never closed, so the parser fails after the block has been inflated
    // without trouble.
    EXPECT_TRUE(load(PackFirmwareBytes(package)).startsWith(QStringLiteral("EFirmwareDataError:Блок 4 (work): "))) << load(PackFirmwareBytes(package)).toStdString();
    package = UnpackFirmwareBytes(good);
    package.Blocks[1] = Bytes(QStringLiteral("<root><Files><File FileName=\"a.hex\" FileTime=\"вчера\"/></Files></root>"));
    // This XML is well formed; it is the file time, a word instead of a date, that the reader of
    // the main document refuses.
    EXPECT_TRUE(load(PackFirmwareBytes(package)).startsWith(QStringLiteral("EFirmwareDataError:Блок 2 (main): "))) << load(PackFirmwareBytes(package)).toStdString();

    // Another key deciphers the main block into noise.
    fLog->Clear();
    // The settings are shared by the whole process, so a copy is kept to be put back.
    const TFirmwareSettings saved = FirmwareSettings();
    TFirmwareSettings other = saved;
    // 56 digits give 28 bytes, the same length as the key buffer in the layout test, so the load
    // fails over the key's content and not over its length.
    other.CryptKeyHex = QStringLiteral("00112233445566778899AABBCCDDEEFF00112233445566778899AABB");
    SetFirmwareSettings(other);
    const QString wrongKey = load(good);
    // The old key returns before anything is checked, so a failed expectation cannot leave the
    // other key in force for later tests.
    SetFirmwareSettings(saved);
    // CFB deciphers with any key without complaint. A wrong key therefore shows up when the result
    // is read as compressed XML, and the error names the block, not the key.
    EXPECT_TRUE(wrongKey.startsWith(QStringLiteral("EFirmwareDataError:Блок 2 (main): "))) << wrongKey.toStdString();
    EXPECT_EQ(fLog->Count(QStringLiteral("Ошибка чтения зашифрованных данных: ")), 1);
    // Neither key may appear in the log, although the failure to decipher is reported there.
    EXPECT_FALSE(fLog->Contains(saved.CryptKeyHex));
    EXPECT_FALSE(fLog->Contains(other.CryptKeyHex));
}

// Goes through TFirmware and the registered loader, where a failing load is repeated, unlike the
// stream tests above that call the reader once.
TEST_F(FirmwareStorage, AFailedLoadRaisesAfterThreeAttempts) {
    const QString file = SaveFixtureFirmware(MakeRichFirmware(QStringLiteral("FW1"), Folder()), Folder());
    TBytes bytes = ReadFileBytes(file);
    // Index 4 is the fifth block, styles, so four blocks before it can still be read.
    const size_t start = BlockStarts(bytes)[4];
    int32_t length;
    std::memcpy(&length, bytes.data() + start, 4);
    // Keeps the four bytes of the length field and six bytes of data, which is the 6 in the
    // expected message. The length was read beforehand because the message quotes it.
    bytes.resize(start + 10);
    WriteFileAtomic(file, bytes);
    auto firmware = std::make_shared<TFirmware>();
    firmware->SetLoader(NewFirmwareLoader(3, file));
    const QString error = QStringLiteral("Блок 5 (styles): длина %1 больше, чем осталось в файле (6 байт)").arg(length);
    EXPECT_EQ(ExceptionText([&] { firmware->Load(); }), QStringLiteral("EReadError:") + error);
    EXPECT_FALSE(firmware->IsLoaded());
    // The same failure three times is logged once.
    EXPECT_EQ(fLog->Texts(etError), QStringList{QStringLiteral("LoaderV3: ") + error});
    EXPECT_EQ(firmware->Props()->ID(), QStringLiteral("FW1")); // the props block was sound
}

// A file can carry another signature than its caller assumed. Then no props loader can be made at
// all, and the reason has to survive until the load reports it.
TEST_F(FirmwareStorage, VersionThreeLoaderGivenAVersionTwoFile) {
    TPackedFirmware package;
    package.Version = 2;
    for (TBytes& block : package.Blocks) block = Bytes(QStringLiteral("<root/>"));
    WriteFileAtomic(Path(QStringLiteral("old.m")), PackFirmwareBytes(package));
    const auto loader = NewFirmwareLoader(3, Path(QStringLiteral("old.m")));
    // The failure is not raised here: the method returns null and keeps the reason, which Load
    // then puts into its own message.
    EXPECT_EQ(loader->GetPropsLoader(), nullptr);
    // Three attempts, the same failure logged once; the error names its cause.
    EXPECT_EQ(fLog->Texts(etError), QStringList{QStringLiteral("LoaderV3.GetPropsLoader: Wrong signature: 0x7A41")});
    auto firmware = std::make_shared<TFirmware>();
    firmware->SetLoader(loader);
    EXPECT_EQ(ExceptionText([&] { firmware->Load(); }),
              QStringLiteral("Exception:Не удалось прочитать свойства прошивки из файла \"") + Path(QStringLiteral("old.m")) +
                  QStringLiteral("\": Wrong signature: 0x7A41"));
    EXPECT_FALSE(firmware->IsLoaded());

    // A props block that the props reader refuses names the file and the block.
    TPackedFirmware current = UnpackFirmwareBytes(ReadFileBytes(SaveFixtureFirmware(MakeRichFirmware(QStringLiteral("P"), Folder()), Folder())));
    // Here the signature is right and a props loader is made, but reading the date fails. The
    // error is therefore an EFirmwareDataError with the block's name, where the wrong signature
    // gave a plain Exception.
    current.Blocks[0] = Bytes(QStringLiteral("<props ID=\"P\" Saved=\"вчера\"/>"));
    // Replaces the package that was saved under the same ID just above.
    WriteFileAtomic(Path(QStringLiteral("P.m3")), PackFirmwareBytes(current));
    auto refused = std::make_shared<TFirmware>();
    refused->SetLoader(NewFirmwareLoader(3, Path(QStringLiteral("P.m3"))));
    EXPECT_EQ(ExceptionText([&] { refused->Load(); }),
              QStringLiteral("EFirmwareDataError:Не удалось прочитать свойства прошивки из файла \"") + Path(QStringLiteral("P.m3")) +
                  QStringLiteral("\": Блок 1 (props): Значение 'вчера' не является датой и временем!"));
}

TEST_F(FirmwareStorage, CurrentPropsLayout) {
    // Reads a bare XML fragment, with no package file, signature or compression involved, so a
    // failure here lies in the props reader.
    const auto read = [](const QString& aXml) {
        auto props = std::make_shared<TFirmwareProps>();
        props->Load(std::make_shared<TFirmwarePropsXMLLoader>(ParseNode(aXml)));
        return props;
    };
    // Both times are supplied because the reader insists on them; a fragment without Saved is
    // shown to raise further down.
    const QString times = QStringLiteral("Saved=\"2024-01-02T03:04:05+03:00\" Modified=\"2023-06-07T08:09:10.500+03:00\"");
    auto props = read(QStringLiteral("<props ID=\"A1\" ") + times +
                      QStringLiteral("><Idents><x BootVersion=\"0x10\" HardwareVersion=\"7\"/><y BootVersion=\"zz\"/></Idents>"
                                     "<Params><Param><Name>a</Name><Caption>one</Caption></Param>"
                                     "<Param><Name>a</Name><Caption>two</Caption></Param></Params><TimeParameter>tp</TimeParameter></props>"));
    EXPECT_EQ(props->ID(), QStringLiteral("A1"));
    EXPECT_EQ(props->Version(), 3); // neither "ver" nor "Version": unchanged
    EXPECT_TRUE(props->Active());
    EXPECT_EQ(props->Note(), QString());
    EXPECT_EQ(props->TimeParameterName(), QStringLiteral("tp"));
    EXPECT_EQ(props->FileDateTime(), Iso8601ToDateTime(QStringLiteral("2024-01-02T03:04:05+03:00")));
    // "0x10" is read as 16 and "7" as decimal. Text that is no number and a missing attribute both
    // give 0 without an error, and the names of the ident elements do not matter.
    EXPECT_EQ(props->BlockIdents(), (std::vector<RBlockIdent>{{0x10, 7}, {0, 0}}));
    // The two captions share the name "a": the later one replaces the earlier, and no duplicate is
    // kept.
    EXPECT_EQ(props->ParamCaptions()->Count(), 1);
    EXPECT_EQ(props->ParamCaptions()->GetValue(QStringLiteral("a")), QStringLiteral("two"));

    // With both attributes present, "ver" wins over "Version".
    EXPECT_EQ(read(QStringLiteral("<props ver=\"2\" Version=\"5\" Active=\"0\" ") + times + QStringLiteral("/>"))->Version(), 2);
    // An Active of "2" counts as false, just as "0" does, while a missing attribute means true, as
    // the first fragment showed.
    EXPECT_FALSE(read(QStringLiteral("<props Version=\"0x2\" Active=\"2\" ") + times + QStringLiteral("/>"))->Active());
    // The dollar sign is the Pascal way to mark a hexadecimal number, accepted beside 0x.
    EXPECT_EQ(read(QStringLiteral("<props Version=\"$2\" ") + times + QStringLiteral("/>"))->Version(), 2);
    EXPECT_TRUE(ExceptionText([&] { read(QStringLiteral("<props ID=\"A\" Modified=\"2024-01-02T03:04:05Z\"/>")); })
                    .startsWith(QStringLiteral("EConvertError:")));

    // Written: no version, captions and idents as read back.
    auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("props"));
    props->Save(std::make_shared<TFirmwarePropsXMLSaver>(document->Root(), std::make_shared<TVirtualClock>(FixtureSaveTime())));
    // Saving changes the object as well as the XML: the clock's time becomes the file time of the
    // props that were saved.
    EXPECT_EQ(props->FileDateTime(), FixtureSaveTime());
    EXPECT_FALSE(document->Root()->HasAttribute(QStringLiteral("ver")));
    EXPECT_FALSE(document->Root()->HasAttribute(QStringLiteral("Version")));
    EXPECT_EQ(document->Root()->ChildNodes()->GetItems(QStringLiteral("Idents"))->ChildNodes()->Get(0)->GetAttrs(QStringLiteral("BootVersion")),
              QStringLiteral("0x10"));
    auto again = std::make_shared<TFirmwareProps>();
    again->Load(std::make_shared<TFirmwarePropsXMLLoader>(document->Root()));
    EXPECT_EQ(again->FileDateTime(), FixtureSaveTime());
    EXPECT_EQ(again->FirmwareDateTime(), props->FirmwareDateTime());
    // The second ident was read from "zz" and became 0 and 0; it must survive the round trip like
    // an ordinary pair.
    EXPECT_EQ(again->BlockIdents(), props->BlockIdents());

    // The "no date" value and a date from before standard time, whose offset
    // had seconds, read back unchanged in the zones of such offsets.
    for (const char* zone : {"Europe/Moscow", "Asia/Yekaterinburg", "America/New_York"})
        for (const TDateTime modified : {TDateTime{0}, EncodeDateTime(1901, 2, 3, 4, 5, 6, 7)}) {
            // The zone has to cover both the save and the load, because each converts between
            // local time and the offset in the text.
            TZScope tz(zone);
            props->SetFirmwareDateTime(modified);
            props->Save(std::make_shared<TFirmwarePropsXMLSaver>(document->Root(), std::make_shared<TVirtualClock>(FixtureSaveTime())));
            auto back = std::make_shared<TFirmwareProps>();
            back->Load(std::make_shared<TFirmwarePropsXMLLoader>(document->Root()));
            EXPECT_EQ(back->FirmwareDateTime(), modified) << zone;
        }
}

// The saver refuses what its loader would refuse, naming the block, before a
// byte is written: the package saved before stays as it was, and no
// temporary file is left behind.
TEST_F(FirmwareStorage, TheSaverRefusesWhatItsLoaderRefuses) {
    // These two need constant initialisers: the lambdas below have empty capture lists and can
    // read them only because they are constant expressions.
    const int64_t nodes = kPackageXmlLimits.MaxNodes;
    const int32_t depth = kPackageXmlLimits.MaxDepth;
    const struct {
        const char* what;
        std::function<void(const IFirmwarePtr&)> spoil;
        QString error;
    } cases[] = {
        {"more nodes and attributes in the work block than the loader reads",
         [](const IFirmwarePtr& f) {
             // Each pass adds two counted items, an element and its attribute. With a limit of
             // 100, fifty passes add 100, and the root element already takes the total over the
             // limit.
             for (int64_t i = 0; i < nodes / 2; ++i) f->WorkXML()->AddElement(QStringLiteral("p"))->SetAttrs(QStringLiteral("n"), QStringLiteral("x"));
         },
         QStringLiteral("EFirmwareDataError:Блок 4 (work): В XML больше %1 узлов и атрибутов").arg(nodes)},
        {"styles nested deeper than the loader reads",
         [](const IFirmwarePtr& f) {
             ILyxXmlNodePtr node = f->StylesXML();
             // The nesting starts below an existing node, so this many further levels exceed the
             // limit by at least one: a limit of 3 gives 4 levels.
             for (int32_t i = 0; i < depth; ++i) node = node->AddElement(QStringLiteral("s"));
         },
         QStringLiteral("EFirmwareDataError:Блок 5 (styles): XML вложен глубже %1 уровней").arg(depth)},
        {"a dashboard the writer cannot write",
         [](const IFirmwarePtr& f) { f->VisualXML()->ChildNodes()->AddComment(QStringLiteral("a-->b")); },
         QStringLiteral("EFirmwareDataError:Блок 6 (visual): Комментарий нельзя записать в XML: \"a-->b\"")},
        {"consts without an element that the writer cannot write",
         [](const IFirmwarePtr& f) {
             // Clearing the document's children removes the root element too, so a block without
             // an element has to pass through the same writer checks as the others.
             f->ConstsXMLDoc()->ChildNodes()->Clear();
             f->ConstsXMLDoc()->ChildNodes()->AddComment(QStringLiteral("a-->b"));
         },
         QStringLiteral("EFirmwareDataError:Блок 3 (consts): Комментарий нельзя записать в XML: \"a-->b\"")},
    };
    const QString file = SaveFixtureFirmware(MakeRichFirmware(QStringLiteral("FW1"), Folder()), Folder());
    const TBytes before = ReadFileBytes(file);
    // Hidden files are listed as well, since a temporary file left by a failed save might be
    // hidden.
    const auto entries = [&] { return QDir(Folder()).entryList(QDir::Files | QDir::Hidden); };
    const QStringList entriesBefore = entries();
    for (const auto& c : cases) {
        // Each case spoils a newly made package with the same ID, so all of them aim at the file
        // saved above and none inherits the damage of another.
        const IFirmwarePtr firmware = MakeRichFirmware(QStringLiteral("FW1"), Folder());
        c.spoil(firmware);
        EXPECT_EQ(ExceptionText([&] { SaveFixtureFirmware(firmware, Folder()); }), c.error) << c.what;
        EXPECT_EQ(ReadFileBytes(file), before) << c.what;
        EXPECT_EQ(entries(), entriesBefore) << c.what;
    }
}

// The older layout keeps its data under shorter names and in a nested Props element, and its times
// are bare digits. The test feeds fragments to its reader directly, as the test of the current
// layout does.
TEST_F(FirmwareStorage, OlderPropsLayout) {
    const auto read = [](const QString& aXml) {
        auto props = std::make_shared<TFirmwareProps>();
        props->Load(std::make_shared<TOrnFilePrevVersionFirmwarePropsLoader>(ParseNode(aXml)));
        return props;
    };
    // The times are year, month, day, hour, minute, second and milliseconds without separators:
    // 20240102030405006 is 2 January 2024, 03:04:05.006.
    auto props = read(QStringLiteral("<p t=\"20240102030405006\"><Props A=\"0\" mdt=\"20230607080910500\"><Caption>C1</Caption>"
                                     "<Note>n</Note><tp>time</tp><Idents><i Boot=\"0x3\" Hard=\"4\"/></Idents>"
                                     "<Params><p Nam=\"a\" Cap=\"A\"/><p Nam=\"b\" Cap=\"B\"/></Params></Props></p>"));
    // There is no id attribute here, so the caption serves as the ID.
    EXPECT_EQ(props->ID(), QStringLiteral("C1"));
    // Without a "ver" attribute this reader sets 0, whereas the current layout's reader leaves the
    // version unchanged.
    EXPECT_EQ(props->Version(), 0);
    EXPECT_FALSE(props->Active());
    EXPECT_EQ(props->FileDateTime(), EncodeDateTime(2024, 1, 2, 3, 4, 5, 6));
    EXPECT_EQ(props->FirmwareDateTime(), EncodeDateTime(2023, 6, 7, 8, 9, 10, 500));
    EXPECT_EQ(props->Note(), QStringLiteral("n"));
    EXPECT_EQ(props->TimeParameterName(), QStringLiteral("time"));
    EXPECT_EQ(props->BlockIdents(), (std::vector<RBlockIdent>{{3, 4}}));
    EXPECT_EQ(props->ParamCaptions()->GetValue(QStringLiteral("b")), QStringLiteral("B"));

    // An id attribute alone is enough: the Props element and both times may be missing, and the
    // package then counts as active.
    props = read(QStringLiteral("<p id=\"X\" ver=\"2\"/>"));
    EXPECT_EQ(props->ID(), QStringLiteral("X"));
    EXPECT_EQ(props->Version(), 2);
    EXPECT_TRUE(props->Active());
    // With neither an id nor a caption there is nothing to name the package by, so the load is
    // refused.
    EXPECT_EQ(ExceptionText([&] { read(QStringLiteral("<p><Props/></p>")); }), QStringLiteral("Exception:Error on load firmware ID"));
    // A missing time is accepted, but one that is too short raises an error.
    EXPECT_TRUE(ExceptionText([&] { read(QStringLiteral("<p id=\"X\" t=\"2024\"/>")); }).startsWith(QStringLiteral("EConvertError:")));
    // The largest value of each field in one string, so a field cut one digit too short or too
    // long would show.
    EXPECT_EQ(ParseCompactDateTime(QStringLiteral("19991231235959999")), EncodeDateTime(1999, 12, 31, 23, 59, 59, 999));
}

TEST_F(FirmwareStorage, VersionTwoPackage) {
    TPackedFirmware package;
    package.Version = 2;
    package.Blocks[0] = Bytes(QStringLiteral("<root id=\"OLD\" ver=\"2\"><Props><Note>старая</Note></Props></root>"));
    package.Blocks[1] = Bytes(QStringLiteral(
        "<root><Img><Config><Hex><h Name=\"a.hex\" Caption=\"A\" Main=\"1\"/><h Name=\"sub\\b.hex\" Caption=\"B\"/>"
        "<h Name=\"..\\evil.hex\" Caption=\"E\"/></Hex></Config>"
        "<Rules><r ofs=\"12\"><i v=\"3\">a.hex</i></r></Rules></Img></root>"));
    package.Blocks[2] = Bytes(QStringLiteral("<root><cs/></root>"));
    package.Blocks[3] = Bytes(QStringLiteral("<root><vars lid=\"0x1\"><var id=\"0x1\" n=\"v\" sec=\"0\">plain</var></vars></root>"));
    package.Blocks[4] = Bytes(QStringLiteral("<root/>"));
    package.Blocks[5] = Bytes(QStringLiteral("<root><RootPanel/></root>"));
    const QString file = Path(QStringLiteral("OLD.m"));
    WriteFileAtomic(file, PackFirmwareBytes(package));
    EXPECT_EQ(DetectFirmwareFileVersion(file), 2);

    auto firmware = std::make_shared<TFirmware>();
    firmware->SetLoader(NewFirmwareLoader(2, file));
    firmware->Load();
    EXPECT_EQ(firmware->Props()->ID(), QStringLiteral("OLD"));
    EXPECT_EQ(firmware->Props()->Version(), 2);
    EXPECT_EQ(firmware->Props()->Note(), QStringLiteral("старая"));
    const auto files = firmware->Main()->Files();
    ASSERT_EQ(files->Count(), 3); // the path leading out of the folder is kept, not opened
    // The stored path has its ".." applied: with the package in /tmp/d, "..\evil.hex" becomes
    // /tmp/evil.hex.
    EXPECT_EQ(files->GetItems(2)->FileName(), QDir::cleanPath(Path(QStringLiteral("../evil.hex"))));
    EXPECT_TRUE(ExceptionText([&] { files->GetItems(2)->Parse(std::make_shared<TCountingParser>(), QString()); })
                    .startsWith(QStringLiteral("EPathOutsideFolder:")));
    EXPECT_EQ(files->GetItems(0)->FileName(), Path(QStringLiteral("a.hex")));
    EXPECT_EQ(files->GetItems(0)->ImageData()->DataType(), idtMain);
    // Backslashes stored in the file are read as folder separators.
    EXPECT_EQ(files->GetItems(1)->FileName(), Path(QStringLiteral("sub/b.hex")));
    // The caption from the configuration becomes the image's ID; the file name is not used for it.
    EXPECT_EQ(files->GetItems(1)->ImageData()->ID(), QStringLiteral("B"));
    // The offset is decimal in this layout, while the version 3 saver writes it in hexadecimal.
    EXPECT_EQ(firmware->Main()->ImageRules()->GetItems(0)->Offset(), 12);
    EXPECT_EQ(firmware->Main()->ImageRules()->GetItems(0)->ImageDataFilesDict()->GetValue(3), QStringLiteral("a.hex"));
    EXPECT_EQ(firmware->Variables()->GetItems(0)->Value(), QStringLiteral("plain"));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("evil.hex")));

    // Saving writes version 3 only.
    EXPECT_EQ(ExceptionText([&] { NewFirmwareSaver(Folder(), firmware); }), QStringLiteral("Exception:Unsupported version: 2"));
    // Made directly, past the registry, the saver still compares the version of the props with the
    // one it writes, and it does so before creating the file.
    EXPECT_EQ(ExceptionText([&] { TFirmwareSaver(Path(QStringLiteral("OLD.m3"))).Save(firmware); }),
              QStringLiteral("Exception:Wrong firmware version: 2 (need version: 3)"));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("OLD.m3"))));

    // A version-2 file of the current props layout.
    package.Blocks[0] = Bytes(QStringLiteral("<props ID=\"NEW\" Saved=\"2024-01-02T03:04:05Z\" Modified=\"2024-01-02T03:04:05Z\"/>"));
    WriteFileAtomic(file, PackFirmwareBytes(package));
    auto current = std::make_shared<TFirmwareProps>();
    current->Load(NewFirmwareLoader(2, file)->GetPropsLoader());
    EXPECT_EQ(current->ID(), QStringLiteral("NEW"));
    // The props keep the default version 3 although the file is of version 2, because the fragment
    // has no version attribute. The version of the props and that of the file are separate things.
    EXPECT_EQ(current->Version(), 3);
}

TEST_F(FirmwareStorage, SaverFileNames) {
    const IFirmwarePtr firmware = MakeRichFirmware(QStringLiteral("ABC"), Folder(), 1);
    // Asks for the name the saver would use and writes nothing, so the loop over IDs leaves the
    // folder as it is.
    const auto fileOf = [&](const QString& aID) {
        firmware->Props()->SetID(aID);
        return std::dynamic_pointer_cast<TCustomFirmwareFileSaver>(NewFirmwareSaver(Folder(), firmware))->FileName();
    };
    EXPECT_EQ(fileOf(QStringLiteral("ABC")), Path(QStringLiteral("ABC.m3")));
    // What follows the dot is replaced by the extension, so the IDs "ABC" and "ABC.1" lead to the
    // same file.
    EXPECT_EQ(fileOf(QStringLiteral("ABC.1")), Path(QStringLiteral("ABC.m3")));
    // One byte is enough, because the search for an existing file looks at names and not at
    // content.
    WriteFileAtomic(Path(QStringLiteral("b.M3")), TBytes{1});
    EXPECT_EQ(fileOf(QStringLiteral("B")), Path(QStringLiteral("b.M3"))); // the existing file, in its own case
    // Both kinds of slash are refused on whichever platform the test runs, as are the empty ID and
    // the two dot names.
    for (const char* id : {"", "..", "../x", "a/b", "a\\b", "."}) {
        EXPECT_TRUE(ExceptionText([&] { fileOf(QString::fromLatin1(id)); }).startsWith(QStringLiteral("EFirmwareFileName:"))) << id;
    }

    firmware->Props()->SetID(QStringLiteral("B"));
    // The file name is settled when the saver is made, so the ID has to be set first.
    firmware->SetSaver(NewFirmwareSaver(Folder(), firmware));
    firmware->Save();
    // The one-byte file has been replaced by a real package under its old name. Reading a version
    // from it would have failed before.
    EXPECT_EQ(DetectFirmwareFileVersion(Path(QStringLiteral("b.M3"))), 3);
    EXPECT_EQ(QDir(Folder()).entryList(QDir::Files).size(), 1);
    // This save does not go through the fixed clock of the sample package, so the time is the real
    // one and can only be compared as later.
    EXPECT_GT(firmware->Props()->FileDateTime(), FixtureSaveTime()); // the current time
}

// An image file beside the package's folder (the saver writes "../" for it)
// or anywhere else outside is kept with its bricks and written back; only
// opening it, or a code table outside, is refused.
TEST_F(FirmwareStorage, ImagesOutsideThePackageFolderAreKeptButNeverOpened) {
    // A folder one level down, so that a file beside the package's folder still lies within the
    // temporary one.
    const QString folder = Path(QStringLiteral("packages"));
    QDir().mkpath(folder);
    const IFirmwarePtr firmware = MakeRichFirmware(QStringLiteral("P"), folder, 1);
    // Leads out by one level: from packages, the file hex/main.hex is written as
    // "../hex/main.hex".
    firmware->Main()->Files()->GetItems(0)->SetFileName(Path(QStringLiteral("hex/main.hex")));
    firmware->Main()->Files()->Add(std::make_shared<TImageDataFile>(QStringLiteral("/etc/passwd")));
    firmware->Main()->Files()->Add(std::make_shared<TImageDataFile>(QDir(folder).filePath(QStringLiteral("img/in.hex"))));
    firmware->Main()->SetCodeTableFileName(QStringLiteral("/etc/shadow"));
    const QString file = SaveFixtureFirmware(firmware, folder);
    const TBytes first = ReadFileBytes(file);
    EXPECT_TRUE(Text(UnpackFirmwareBytes(first).Blocks[1]).contains(QStringLiteral("FileName=\"../hex/main.hex\"")));

    auto loaded = std::make_shared<TFirmware>();
    loaded->SetLoader(NewFirmwareLoader(3, file));
    loaded->Load();
    const auto files = loaded->Main()->Files();
    ASSERT_EQ(files->Count(), 3);
    EXPECT_EQ(files->GetItems(0)->FileName(), Path(QStringLiteral("hex/main.hex")));
    // The bricks come from the package itself, so an image that may not be opened again still has
    // its data.
    EXPECT_EQ(files->GetItems(0)->ImageData()->DataBricks()->Count(), 2);
    EXPECT_EQ(files->GetItems(1)->FileName(), QStringLiteral("/etc/passwd"));
    EXPECT_EQ(loaded->Main()->CodeTableFileName(), QStringLiteral("/etc/shadow"));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("main.hex")));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("passwd")));
    EXPECT_TRUE(fLog->Contains(QStringLiteral("shadow")));

    // Opening: an outside image or code table never reaches the parser.
    auto parser = std::make_shared<TCountingParser>();
    for (int i : {0, 1}) {
        EXPECT_TRUE(ExceptionText([&] { files->GetItems(i)->Parse(parser, QString()); }).startsWith(QStringLiteral("EPathOutsideFolder:")));
    }
    // This image lies inside the folder; it is the code table's path that causes the refusal.
    EXPECT_TRUE(ExceptionText([&] { files->GetItems(2)->Parse(parser, loaded->Main()->CodeTableFileName()); })
                    .startsWith(QStringLiteral("EPathOutsideFolder:")));
    EXPECT_EQ(parser->fCalls, 0);
    // With both paths inside, the parser is reached. This shows that the refusals above came from
    // the paths and not from the parser or the image list.
    files->GetItems(2)->Parse(parser, QDir(folder).filePath(QStringLiteral("tables/code.tbl")));
    EXPECT_EQ(parser->fCalls, 1);

    // Saved again, nothing is lost.
    SaveFixtureFirmware(loaded, folder);
    EXPECT_EQ(ReadFileBytes(file), first);
}

// The developers' tool: a package taken apart and put together again is the
// same file.
TEST_F(FirmwareStorage, UnpackAndPackGiveTheSameFile) {
    const QString file = SaveFixtureFirmware(MakeRichFirmware(QStringLiteral("FW1"), Folder()), Folder());
    UnpackFirmwareFile(file, Path(QStringLiteral("parts")));
    const QString props = Text(ReadFileBytes(Path(QStringLiteral("parts/props.xml"))));
    EXPECT_TRUE(props.contains(QStringLiteral("ID=\"FW1\"")));
    EXPECT_TRUE(Text(ReadFileBytes(Path(QStringLiteral("parts/main.xml")))).contains(QStringLiteral("<brick")));
    PackFirmwareFile(Path(QStringLiteral("parts")), Path(QStringLiteral("again.m3")));
    EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("again.m3"))), ReadFileBytes(file));
    // The third argument replaces the key from the settings. With a key of four bytes the main
    // block cannot be read, and the tool reports that as damaged data.
    EXPECT_TRUE(ExceptionText([&] { UnpackFirmwareFile(file, Path(QStringLiteral("p2")), QStringLiteral("00112233")); })
                    .startsWith(QStringLiteral("EFirmwareDataError:")));
}

namespace {

struct TToolRun {
    int Code;
    QString Out;
    QString Err;
};

// Runs the tool's entry point in the same process, with strings in place of the standard streams.
// QTextStream holds its output back, so both are flushed before the strings are copied into the
// result.
TToolRun RunTool(const QStringList& aArgs) {
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    const int code = RunFirmwarePack(aArgs, outStream, errStream);
    outStream.flush();
    errStream.flush();
    return {code, out, err};
}

} // namespace

// The package tool is for package authors: it packs only what the program
// would load, in a version it can write, and says which block is wrong.
TEST_F(FirmwareStorage, PackToolRefusesWhatTheProgramWouldRefuse) {
    const TToolRun help = RunTool({QStringLiteral("--help")});
    EXPECT_EQ(help.Code, 0);
    EXPECT_TRUE(help.Out.contains(QStringLiteral("dunel-firmwarepack"))) << help.Out.toStdString();
    EXPECT_EQ(help.Err, QString());
    // The exit codes form a small contract: 0 for success and help, 2 for a wrong command line,
    // and 1 for input that is refused. Help goes to the output stream, the usage error to the
    // error stream.
    const TToolRun wrong = RunTool({QStringLiteral("pack")});
    EXPECT_EQ(wrong.Code, 2);
    EXPECT_TRUE(wrong.Err.contains(QStringLiteral("dunel-firmwarepack")));
    EXPECT_EQ(wrong.Out, QString());

    const QString file = SaveFixtureFirmware(MakeRichFirmware(QStringLiteral("FW1"), Folder()), Folder());
    const QString parts = Path(QStringLiteral("parts"));
    EXPECT_EQ(RunTool({QStringLiteral("unpack"), file, parts}).Code, 0);
    const QString packed = Path(QStringLiteral("again.m3"));
    EXPECT_EQ(RunTool({QStringLiteral("pack"), parts, packed}).Code, 0);
    EXPECT_EQ(ReadFileBytes(packed), ReadFileBytes(file));

    struct Case {
        const char* File;
        QString Text;
        QString Error;
    };
    const Case cases[] = {
        {"work.xml", QStringLiteral("<root><Sensors></root>"), QStringLiteral("Блок 4 (work): ")},
        {"props.xml", QStringLiteral("<props ID=\"FW1\"/>"), QStringLiteral("Блок 1 (props): ")},
        {"main.xml", QStringLiteral("<root><Files><File FileTime=\"вчера\"/></Files></root>"), QStringLiteral("Блок 2 (main): ")},
        {"visual.xml", QStringLiteral("<root><a></b></root>"), QStringLiteral("Блок 6 (visual): ")},
        {"version.txt", QStringLiteral("4"), QStringLiteral("version.txt: версия 4 не поддерживается, пишутся версии 2 и 3")},
        {"version.txt", QStringLiteral("x"), QStringLiteral("version.txt: версия x не поддерживается, пишутся версии 2 и 3")},
    };
    // A successful run has already produced the target file, so comparing it afterwards shows that
    // a refused run left it untouched. The part is restored at the end of each pass, so the next
    // case contains a single mistake.
    for (const Case& c : cases) {
        const QString part = QDir(parts).filePath(QString::fromLatin1(c.File));
        const TBytes original = ReadFileBytes(part);
        WriteFileAtomic(part, Bytes(c.Text));
        const TToolRun run = RunTool({QStringLiteral("pack"), parts, packed});
        EXPECT_EQ(run.Code, 1) << c.File;
        EXPECT_TRUE(run.Err.startsWith(c.Error)) << run.Err.toStdString();
        EXPECT_EQ(ReadFileBytes(packed), ReadFileBytes(file)) << c.File; // nothing written
        WriteFileAtomic(part, original);
    }

    // Unpacking a damaged file names the block too.
    TBytes damaged = ReadFileBytes(file);
    // The starts are worked out before the file is cut. Two of the four bytes of the fourth
    // block's length field remain.
    damaged.resize(BlockStarts(damaged)[3] + 2);
    WriteFileAtomic(packed, damaged);
    const TToolRun cut = RunTool({QStringLiteral("unpack"), packed, Path(QStringLiteral("p3"))});
    EXPECT_EQ(cut.Code, 1);
    // The tool prints the bare message and a line end, without the exception's class name that the
    // other tests see.
    EXPECT_EQ(cut.Err, QStringLiteral("Блок 4 (work): файл обрывается в поле длины\n"));
}

// A damaged package whose consts, styles or dashboard block holds no
// element opens, so it saves too: that block is written as it was read (an
// empty one stays empty), and the package reopens the same.
TEST_F(FirmwareStorage, ABlockWithoutAnElementIsSavedAsItWasRead) {
    const QString file = SaveFixtureFirmware(MakeRichFirmware(QStringLiteral("FW1"), Folder()), Folder());
    const TPackedFirmware good = UnpackFirmwareBytes(ReadFileBytes(file));
    const struct {
        const char* what;
        QByteArray text;
    } damages[] = {
        {"empty", QByteArray()},
        {"a mark and blanks", QByteArray("\xEF\xBB\xBF\r\n  \r\n")},
        {"a declaration and a comment", QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<!-- нет элемента -->")},
    };
    // Describes all five XML documents, not just the damaged one, so a save that repairs one block
    // but disturbs a neighbour is noticed.
    const auto trees = [](const IFirmwarePtr& aFirmware) {
        QStringList out;
        for (const ILyxXmlDocumentPtr& document : {aFirmware->MainXMLDoc(), aFirmware->ConstsXMLDoc(), aFirmware->WorkXMLDoc(),
                                                   aFirmware->StylesXMLDoc(), aFirmware->VisualXMLDoc()})
            out << DescribeXmlTree(document->ChildNodes());
        return out;
    };
    const auto damaged = [](const IFirmwarePtr& aFirmware, int aBlock) {
        return aBlock == fbConsts ? aFirmware->ConstsXMLDoc() : aBlock == fbStyles ? aFirmware->StylesXMLDoc() : aFirmware->VisualXMLDoc();
    };
    // Uses a new package object each time, so what is compared comes from the file and not from an
    // earlier load.
    const auto open = [&] {
        auto firmware = std::make_shared<TFirmware>();
        firmware->SetLoader(NewFirmwareLoader(3, file));
        firmware->Load();
        return firmware;
    };
    for (const int block : {fbConsts, fbStyles, fbVisual}) {
        for (const auto& damage : damages) {
            SCOPED_TRACE((FirmwareBlockTitle(block) + QStringLiteral(": ") + QString::fromLatin1(damage.what)).toStdString());
            TPackedFirmware package = good;
            package.Blocks[static_cast<size_t>(block - 1)] = TBytes(damage.text.begin(), damage.text.end());
            // Overwrites the file that the previous pass saved; each pass starts from the sound
            // package with one block replaced.
            WriteFileAtomic(file, PackFirmwareBytes(package));
            // The package tool takes it apart and puts it together the same
            // (it handles block texts alike, whichever block it is).
            if (block == fbStyles) {
                const TToolRun unpack = RunTool({QStringLiteral("unpack"), file, Path(QStringLiteral("parts"))});
                const TToolRun pack = RunTool({QStringLiteral("pack"), Path(QStringLiteral("parts")), Path(QStringLiteral("again.m3"))});
                EXPECT_EQ(unpack.Code + pack.Code, 0) << (unpack.Err + pack.Err).toStdString();
                EXPECT_EQ(ReadFileBytes(Path(QStringLiteral("again.m3"))), ReadFileBytes(file));
            }
            const IFirmwarePtr opened = open();
            // If the damaged block had a root element after all, the rest of the pass would test
            // nothing.
            ASSERT_FALSE(damaged(opened, block)->IsRootExists());
            const QStringList read = trees(opened);
            const QString refusal = ExceptionText([&] { SaveFixtureFirmware(opened, Folder()); });
            EXPECT_EQ(refusal, QStringLiteral("no exception"));
            // The failure has been recorded, and the file still holds the damaged package, so the
            // remaining comparisons would be meaningless.
            if (refusal != QStringLiteral("no exception")) continue;
            const TBytes saved = ReadFileBytes(file);
            const TBytes stored = UnpackFirmwareBytes(saved).Blocks[static_cast<size_t>(block - 1)];
            // An empty block must not gain a byte-order mark or a declaration. For the other
            // damages the trees are compared instead of the stored bytes.
            if (damage.text.isEmpty()) {
                EXPECT_EQ(stored, TBytes());
            }
            const IFirmwarePtr reopened = open();
            EXPECT_FALSE(damaged(reopened, block)->IsRootExists());
            const QStringList again = trees(reopened);
            for (qsizetype i = 0; i < read.size(); ++i) EXPECT_EQ(again[i], read[i]) << "document " << i;
            // The variables come from the work block, which stays sound in all the passes.
            EXPECT_EQ(reopened->Variables()->Count(), 2);
            SaveFixtureFirmware(reopened, Folder());
            EXPECT_EQ(ReadFileBytes(file), saved); // saved once, it stays as it is
        }
    }
}

// Brick text is read leniently, as Qt's decoder reads it: every character
// outside the alphabet (line breaks, "=", letters beyond Latin) is passed over.
TEST(FirmwareBase64, LenientDecodingSkipsWhatIsNotInTheAlphabet) {
    QByteArray random(3000, '\0');
    // The multiplication wraps in unsigned arithmetic and gives the same scattered bytes on each
    // run, so a failure can be repeated. 3000 bytes divide by 3, so this text needs no "=" at its
    // end.
    for (int i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
    const QString lines = EncodeBase64Lines(TBytes(random.begin(), random.end()));
    // The short texts cover the odd cases: "QUJD" is ABC, an "=" in the middle does not end the
    // text, "QUJDRA" without padding still gives ABCD, and a lone "Q" has six bits, too few for a
    // byte.
    for (const QString& text : {lines, QStringLiteral("QUJD\r\nREVG"), QStringLiteral("QU=JD=RE"), QStringLiteral("Q\tU ЖJ€D-_"),
                                QStringLiteral("QUJDRA"), QStringLiteral("Q"), QString(), QStringLiteral("====")}) {
        // Qt's own decoder supplies the expected bytes. Letters beyond Latin-1 are lost in the
        // conversion, but what replaces them is outside the alphabet too and is skipped alike.
        const QByteArray expected = QByteArray::fromBase64(text.toLatin1());
        EXPECT_EQ(DecodeBase64Lines(text), TBytes(expected.begin(), expected.end())) << text.left(20).toStdString();
    }
}
