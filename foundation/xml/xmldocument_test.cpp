#include "foundation/xml/xmldocument.h"
#include "foundation/xml/xmltext.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace dunel;

namespace {

QByteArray Bom() { return QByteArray("\xEF\xBB\xBF"); }

QByteArray FileBytes(const QString& name) {
    QFile f(name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll();
}

void WriteBytes(const QString& name, const QByteArray& bytes) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

ILyxXmlDocumentPtr LoadBytes(const QByteArray& bytes, bool strict = true) {
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("none"));
    doc->Load(std::make_shared<TMemoryLoader>(bytes.constData(), bytes.size(), strict));
    return doc;
}

QString OneLine(const ILyxXmlDocumentPtr& doc) { return DocumentToXmlText(doc, QString(), QString()); }

// A small configuration with every kind of node and the characters that
// need escaping in plain XML, but none of the HTML-only entities.
ILyxXmlDocumentPtr SampleDocument() {
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("xcfg"));
    doc->ChildNodes()->Insert(1, std::make_shared<TLyxXmlNode>(doc->ChildNodes(), ntComment, QStringLiteral(" Настройки ")));
    const auto root = doc->Root();
    root->a(QStringLiteral("ver"), 3)->a(QStringLiteral("on"), true);
    root->SetAttrHex(QStringLiteral("addr"), 0x1F0);
    const auto port = root->AddElement(QStringLiteral("port"));
    port->a(QStringLiteral("n"), "COM1")->a(QStringLiteral("s"), "a<b & \"c\" 'd'");
    port->SetText(QStringLiteral("Порт > 1"));
    root->AddElement(QStringLiteral("empty"));
    root->AddElement(QStringLiteral("raw"))->SetCData(QStringLiteral("<x> & </x>"));
    const auto list = root->AddElement(QStringLiteral("list"));
    list->ChildNodes()->AddComment(QStringLiteral("items"));
    list->AddElement(QStringLiteral("i"))->a(QStringLiteral("v"), "1");
    list->AddElement(QStringLiteral("i"))->a(QStringLiteral("v"), "2");
    return doc;
}

const char kSampleText[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<!-- Настройки -->\r\n"
    "<xcfg ver=\"3\" on=\"true\" addr=\"0x1F0\">\r\n"
    "  <port n=\"COM1\" s=\"a&lt;b &amp; &quot;c&quot; &apos;d&apos;\">Порт &gt; 1</port>\r\n"
    "  <empty/>\r\n"
    "  <raw><![CDATA[<x> & </x>]]></raw>\r\n"
    "  <list>\r\n"
    "    <!--items-->\r\n"
    "    <i v=\"1\"/>\r\n"
    "    <i v=\"2\"/>\r\n"
    "  </list>\r\n"
    "</xcfg>\r\n";

} // namespace

TEST(XmlDocument, NewDocumentAndRoot) {
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("xdsk"));
    ASSERT_EQ(doc->ChildNodes()->Count(), 2);
    EXPECT_EQ(doc->XmlTag(), doc->ChildNodes()->Get(0));
    EXPECT_EQ(doc->Root(), doc->ChildNodes()->Get(1));
    EXPECT_TRUE(doc->IsRootExists());
    doc->Root()->AddElement(QStringLiteral("child"));
    const auto saver = std::make_shared<TStringSaver>(QStringLiteral("\r\n"), QStringLiteral("  "));
    doc->Save(saver);
    EXPECT_EQ(saver->Str(), QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<xdsk>\r\n  <child/>\r\n</xdsk>\r\n"));
    doc->Init(QStringLiteral("other"));
    EXPECT_EQ(OneLine(doc), QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><other/>"));

    const auto comment = LoadBytes("<!-- only -->");
    EXPECT_FALSE(comment->IsRootExists());
    EXPECT_EQ(comment->XmlTag(), nullptr);
    EXPECT_EQ(ExceptionText([&] { comment->Root(); }), QStringLiteral("Exception:Root element not assigned!"));
    EXPECT_NE(LoadBytes("<?XML version=\"1.0\"?><r/>")->XmlTag(), nullptr);
}

TEST(XmlDocument, FileBytesAreExactAndRoundTrip) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("dunel.config.xml"));
    SampleDocument()->Save(std::make_shared<TFileSaver>(name));
    const QByteArray golden = Bom() + QByteArray(kSampleText);
    EXPECT_EQ(FileBytes(name), golden);

    auto loaded = std::make_shared<TLyxXmlDocument>(QStringLiteral("xcfg"));
    loaded->Load(std::make_shared<TFileLoader>(name, true));
    EXPECT_EQ(loaded->Root()->GetValueByPath(QStringLiteral("port/@s")), QStringLiteral("a<b & \"c\" 'd'"));
    EXPECT_EQ(loaded->Root()->GetAttrHex(QStringLiteral("addr")), 0x1F0);
    const QString again = dir.filePath(QStringLiteral("again.xml"));
    loaded->Save(std::make_shared<TFileSaver>(again));
    EXPECT_EQ(FileBytes(again), golden);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2); // no temporary left behind
}

TEST(XmlDocument, SavingReplacesTheFileInsteadOfRewritingIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("d.xml"));
    const QString link = dir.filePath(QStringLiteral("previous.xml"));
    WriteBytes(name, "previous");
    ASSERT_EQ(::link(QFile::encodeName(name).constData(), QFile::encodeName(link).constData()), 0);
    SampleDocument()->Save(std::make_shared<TFileSaver>(name));
    // The old file was never emptied or overwritten: a new one took its name.
    EXPECT_EQ(FileBytes(link), QByteArray("previous"));
    EXPECT_EQ(FileBytes(name), Bom() + QByteArray(kSampleText));

    EXPECT_THROW(SampleDocument()->Save(std::make_shared<TFileSaver>(dir.filePath(QStringLiteral("no/such.xml")))),
                 EFCreateError);
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
    EXPECT_THROW(doc->Load(std::make_shared<TFileLoader>(dir.filePath(QStringLiteral("missing.xml")), true)), EFOpenError);
    EXPECT_EQ(OneLine(doc), QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><x/>"));
}

TEST(XmlDocument, EncodingByByteOrderMark) {
    const QString text = QStringLiteral("<r n=\"Блок\">Датчик &euro;</r>");
    QByteArray utf16le(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QByteArray utf16be = utf16le;
    for (qsizetype i = 0; i + 1 < utf16be.size(); i += 2) std::swap(utf16be[i], utf16be[i + 1]);
    const struct {
        const char* name;
        QByteArray bytes;
        QStringConverter::Encoding encoding;
        size_t bom;
    } cases[] = {
        {"UTF-8 with mark", Bom() + text.toUtf8(), QStringConverter::Utf8, 3},
        {"UTF-8 without mark", text.toUtf8(), QStringConverter::Utf8, 0},
        {"UTF-16 LE", QByteArray("\xFF\xFE") + utf16le, QStringConverter::Utf16LE, 2},
        {"UTF-16 BE", QByteArray("\xFE\xFF") + utf16be, QStringConverter::Utf16BE, 2},
    };
    for (const auto& c : cases) {
        size_t bom = 99;
        EXPECT_EQ(DetectXmlEncoding(reinterpret_cast<const uint8_t*>(c.bytes.constData()), c.bytes.size(), bom), c.encoding)
            << c.name;
        EXPECT_EQ(bom, c.bom) << c.name;
        const auto doc = LoadBytes(c.bytes);
        EXPECT_EQ(doc->Root()->GetAttrs(QStringLiteral("n")), QStringLiteral("Блок")) << c.name;
        EXPECT_EQ(doc->Root()->Text(), QStringLiteral("Датчик €")) << c.name;
    }
    // Stream loaders read from the start, wherever the stream stands.
    TMemoryStream stream(TBytes(cases[2].bytes.begin(), cases[2].bytes.end()));
    stream.Seek(0, TSeekOrigin::soEnd);
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
    doc->Load(std::make_shared<TStreamLoader>(stream, true));
    EXPECT_EQ(doc->Root()->Text(), QStringLiteral("Датчик €"));
}

TEST(XmlDocument, StreamSaverWritesMarkAndTextAtThePosition) {
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("r"));
    doc->Root()->SetText(QStringLiteral("Ж"));
    TMemoryStream stream;
    const auto saver = std::make_shared<TStreamSaver>(stream, QStringConverter::Utf8, QStringLiteral("\r\n"), QStringLiteral("  "));
    doc->Save(saver);
    doc->Save(saver);
    const QByteArray one = Bom() + QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r>Ж</r>\r\n");
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size()), one + one);

    TMemoryStream ansi;
    doc->Save(std::make_shared<TStreamSaver>(ansi, std::nullopt, QString(), QString()));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(ansi.Memory()), ansi.Size()),
              QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><r>\xC6</r>"));

    TMemoryStream utf16;
    doc->Save(std::make_shared<TStreamSaver>(utf16, QStringConverter::Utf16LE, QString(), QString()));
    EXPECT_EQ(utf16.Memory()[0], 0xFF);
    EXPECT_EQ(utf16.Memory()[1], 0xFE);
    EXPECT_EQ(utf16.Memory()[2], '<');
    const auto back = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
    back->Load(std::make_shared<TStreamLoader>(utf16, true));
    EXPECT_EQ(OneLine(back), OneLine(doc));
}

TEST(XmlDocument, StrictErrorsPassOutOfLoad) {
    const QByteArray broken("<?xml version=\"1.0\"?><r><a/><b></r>");
    EXPECT_EQ(ExceptionText([&] { LoadBytes(broken); }),
              QStringLiteral("ELyxXmlParsingError:Закрывающий тег должен быть \"b\", а найден \"r\""));
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
    EXPECT_THROW(doc->Load(std::make_shared<TMemoryLoader>(broken.constData(), broken.size(), true)), ELyxXmlParsingError);
    EXPECT_EQ(OneLine(doc), QStringLiteral("<?xml version=\"1.0\"?><r><a/><b/></r>")); // what was read
    EXPECT_EQ(OneLine(LoadBytes(broken, false)), QStringLiteral("<?xml version=\"1.0\"?><r><a/><b/></r>"));
}

// Text without the HTML-only entities is plain, well-formed XML.
TEST(XmlDocument, WellFormedForAnIndependentParser) {
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    ASSERT_FALSE(xmllint.isEmpty()) << "xmllint (libxml2-utils) is needed by this test";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("sample.xml"));
    SampleDocument()->Save(std::make_shared<TFileSaver>(name));
    QProcess lint;
    lint.start(xmllint, {QStringLiteral("--noout"), name});
    ASSERT_TRUE(lint.waitForFinished(60000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
}
