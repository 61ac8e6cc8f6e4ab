/*
 * Tests documents from end to end: building them, saving them to strings, streams and files,
 * reading them back from bytes in several encodings, and the errors on the way. Two comparisons
 * carry much of the weight: saved bytes against a fixed sample text, and reading raw bytes against
 * reading their decoded text. The last test mutates saved documents at random from a fixed seed
 * and requires that what was read can be written, read again and written the same. Two tests need
 * the xmllint program. Files are made in temporary folders that vanish with each test.
 */
#include "foundation/xml/xmldocument.h"
#include "foundation/xml/xmltext.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include "testing/exceptiontext.h"
#include "testing/qstringprint.h"
#include "testing/xmltree.h"

#include <gtest/gtest.h>
#include <random>
#include <thread>
#include <unistd.h>

using namespace dunel;

namespace {

QByteArray Bom() { return QByteArray("\xEF\xBB\xBF"); }

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; a file that fails
// to open is reported and then read as empty.
QByteArray FileBytes(const QString& name) {
    QFile f(name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll();
}

// A failed ASSERT leaves only this helper, and the calling test goes on.
void WriteBytes(const QString& name, const QByteArray& bytes) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The root "none" is there to be replaced by the load. The loader keeps only a pointer to the
// bytes, which is enough because they are parsed before this returns. Errors of a strict read pass
// out to the caller.
ILyxXmlDocumentPtr LoadBytes(const QByteArray& bytes, bool strict = true) {
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("none"));
    doc->Load(std::make_shared<TMemoryLoader>(bytes.constData(), bytes.size(), strict));
    return doc;
}

// With an empty line end and indent the document comes out as one compact string.
QString OneLine(const ILyxXmlDocumentPtr& doc) { return DocumentToXmlText(doc, QString(), QString()); }

// What a loader makes of the bytes: the error it raises and the top level
// it leaves.
QString ReadByLoader(const QByteArray& bytes, bool strict) {
    // This document begins with a declaration and a root, while ReadDecoded begins with an empty
    // list, so the two can agree only if reading first drops what the list held.
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("none"));
    const QString error =
        ExceptionText([&] { doc->Load(std::make_shared<TMemoryLoader>(bytes.constData(), bytes.size(), strict)); });
    // The tree is described after an error too, so two readers must agree on how far they got and
    // not just on the message.
    return error + u'|' + DescribeXmlTree(doc->ChildNodes());
}

// The same, read from the whole text as the decoder gives it.
QString ReadDecoded(const QByteArray& bytes, bool strict) {
    const auto nodes = std::make_shared<TLyxXmlNodes>();
    // Removes the mark as the loader does, and turns broken sequences into replacement characters
    // before the parser sees them.
    const QString text = DecodeXmlBytes(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
    const QString error = ExceptionText([&] { ParseXmlText(nodes, text, strict); });
    return error + u'|' + DescribeXmlTree(nodes);
}

// A small configuration with every kind of node and the characters that
// need escaping in plain XML, but none of the HTML-only entities.
ILyxXmlDocumentPtr SampleDocument() {
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("xcfg"));
    // Index 1 lies between the declaration and the root; Root passes over the comment.
    doc->ChildNodes()->Insert(1, std::make_shared<TLyxXmlNode>(doc->ChildNodes(), ntComment, QStringLiteral(" Настройки ")));
    const auto root = doc->Root();
    root->a(QStringLiteral("ver"), 3)->a(QStringLiteral("on"), true);
    root->SetAttrHex(QStringLiteral("addr"), 0x1F0);
    const auto port = root->AddElement(QStringLiteral("port"));
    // The value holds all five characters that XML has predefined entities for, so each escape
    // shows in the saved text.
    port->a(QStringLiteral("n"), "COM1")->a(QStringLiteral("s"), "a<b & \"c\" 'd'");
    port->SetText(QStringLiteral("Порт > 1"));
    root->AddElement(QStringLiteral("empty"));
    // CDATA carries markup characters unescaped, unlike the text of port.
    root->AddElement(QStringLiteral("raw"))->SetCData(QStringLiteral("<x> & </x>"));
    const auto list = root->AddElement(QStringLiteral("list"));
    list->ChildNodes()->AddComment(QStringLiteral("items"));
    list->AddElement(QStringLiteral("i"))->a(QStringLiteral("v"), "1");
    list->AddElement(QStringLiteral("i"))->a(QStringLiteral("v"), "2");
    return doc;
}

// The exact text of SampleDocument, without the mark; a change to one needs the same change in the
// other. An element holding text stays on one line, since added blanks would become part of its
// text, while one holding elements is spread over indented lines.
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
    // The declaration and the root, both made by the constructor.
    ASSERT_EQ(doc->ChildNodes()->Count(), 2);
    EXPECT_EQ(doc->XmlTag(), doc->ChildNodes()->Get(0));
    EXPECT_EQ(doc->Root(), doc->ChildNodes()->Get(1));
    EXPECT_TRUE(doc->IsRootExists());
    doc->Root()->AddElement(QStringLiteral("child"));
    const auto saver = std::make_shared<TStringSaver>(QStringLiteral("\r\n"), QStringLiteral("  "));
    doc->Save(saver);
    EXPECT_EQ(saver->Str(), QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<xdsk>\r\n  <child/>\r\n</xdsk>\r\n"));
    // Init discards the added child along with the old root.
    doc->Init(QStringLiteral("other"));
    EXPECT_EQ(OneLine(doc), QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><other/>"));

    const auto comment = LoadBytes("<!-- only -->");
    EXPECT_FALSE(comment->IsRootExists());
    EXPECT_EQ(comment->XmlTag(), nullptr);
    EXPECT_EQ(ExceptionText([&] { comment->Root(); }), QStringLiteral("Exception:Root element not assigned!"));
    // The declaration is recognised in capitals too.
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
    // This save starts from the tree that was read, so any value, escape or line break altered by
    // reading would show as different bytes.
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
    // A hard link gives the old file a second name. Writing in place would change what both names
    // show; putting a new file under the first name leaves the link with the old bytes.
    ASSERT_EQ(::link(QFile::encodeName(name).constData(), QFile::encodeName(link).constData()), 0);
    SampleDocument()->Save(std::make_shared<TFileSaver>(name));
    // The old file was never emptied or overwritten: a new one took its name.
    EXPECT_EQ(FileBytes(link), QByteArray("previous"));
    EXPECT_EQ(FileBytes(name), Bom() + QByteArray(kSampleText));

    // A tree the text form cannot hold is refused and the saved file stays.
    const ILyxXmlDocumentPtr unwritable = SampleDocument();
    // The text "-->" would end the comment early, so the writer refuses the tree.
    unwritable->Root()->ChildNodes()->AddComment(QStringLiteral("-->"));
    EXPECT_THROW(unwritable->Save(std::make_shared<TFileSaver>(name)), ELyxXmlException);
    EXPECT_EQ(FileBytes(name), Bom() + QByteArray(kSampleText));
    // Just the target and the hard link: the refused save has left no temporary file either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);

    // The folder does not exist, so the new file cannot be created there.
    EXPECT_THROW(SampleDocument()->Save(std::make_shared<TFileSaver>(dir.filePath(QStringLiteral("no/such.xml")))),
                 EFCreateError);
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
    EXPECT_THROW(doc->Load(std::make_shared<TFileLoader>(dir.filePath(QStringLiteral("missing.xml")), true)), EFOpenError);
    // Opening failed before the document was touched, so it still has the tree it was built with.
    EXPECT_EQ(OneLine(doc), QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><x/>"));
}

TEST(XmlDocument, EncodingByByteOrderMark) {
    const QString text = QStringLiteral("<r n=\"Блок\">Датчик &euro;</r>");
    // Each unit of a QString takes two bytes. They are copied in the machine's order, so this is
    // UTF-16 LE on a little-endian machine.
    QByteArray utf16le(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    QByteArray utf16be = utf16le;
    // Swapping the bytes of each pair gives the big-endian form.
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
        // No mark is 99 bytes long, so the case without a mark proves that the function writes a 0
        // itself.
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
    // Left at the end on purpose: a loader reading from the current position would find nothing.
    stream.Seek(0, TSeekOrigin::soEnd);
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
    doc->Load(std::make_shared<TStreamLoader>(stream, true));
    EXPECT_EQ(doc->Root()->Text(), QStringLiteral("Датчик €"));
}

// UTF-8 files are read from their bytes; whatever the bytes, the result is
// the one of reading their decoded text.
TEST(XmlDocument, Utf8BytesReadAsTheirDecodedText) {
    // The byte reader must produce as many replacement characters for a broken sequence as the
    // decoder does, and must compare names in their decoded form: FF and FE both become U+FFFD, so
    // the tags written with them match.
    const QByteArray cases[] = {
        "<?xml version=\"1.0\"?><r n=\"\xD0\x91\xD0\xBB\xD0\xBE\xD0\xBA \xF0\x9F\x98\x80\">"
        "\xD0\xA2\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82 &laquo;\xD0\xB6&raquo;\xF0\x9F\x98\x80"
        "<![CDATA[ \xD0\xB6 ]]><!-- \xD0\xB6 --><!\xD0\xB6></r>",
        Bom() + Bom() + "<r/>",                       // a second mark is text
        "<r>\xFF</r>",                                 // not UTF-8 in text,
        "<r a=\"\xC0\xAF\"/>",                        // overlong forms in a value,
        "<r a=\"\xE0\x80\xAF\"/>",
        "<r a=\"\xF0\x80\x80\xAF\"/>",
        "<r \xED\xA0\x80=\"1\"/>",                      // a surrogate in a name,
        "\xF4\x90\x80\x80<r/>",                         // above U+10FFFF,
        "<r>\xE2\x82z</r>",                             // cut short,
        "<r>\xF0\x9F\x98z</r>",
        "<r>x</r>\xE2\x82",                             // cut off at the end,
        "<r\xFF></r\xFE>",                              // names that decode alike,
        "<r\xEF\xBF\xBD>x</r\xFF>y",
        "<a></b\xFF>",                                  // and one in an error message
        "<r\xD0\xB6\xD0></r\xD0\xB6\xD0>",
        "<r>&#1078;&\xD0\xB6;&#x1F600;</r>",
    };
    for (const QByteArray& bytes : cases)
        for (const bool strict : {true, false})
            EXPECT_EQ(ReadByLoader(bytes, strict), ReadDecoded(bytes, strict)) << bytes.toHex().toStdString();
    // Values of every length up to two words, with an "&" or a quote anywhere.
    for (int length = 0; length <= 17; ++length)
        for (int at = -1; at < length; ++at)
            for (const char mark : {'&', '"'}) {
                // Here at = -1 leaves the value plain. Otherwise one character is replaced: an "&"
                // that begins no proper reference, or a quote that closes the value early and
                // makes the rest of the tag malformed, so both readers must also fail alike.
                QByteArray value(length, 'v');
                if (at >= 0) value[at] = mark;
                const QByteArray bytes = "<r a=\"" + value + "\" b=\"&lt;\"/>";
                ASSERT_EQ(ReadByLoader(bytes, true), ReadDecoded(bytes, true)) << bytes.toStdString();
            }

    // Random mixtures of markup, text, references and broken sequences.
    const char* pieces[] = {"<a",  ">",  "</a>", "<b x=\"", "\"",     " ",    "&amp;", "&",       ";",      "\xD0\xB6",
                            "\xF0\x9F\x98\x80", "\xFF", "\xD0", "<!--",   "-->",    "<![CDATA[", "]]>", "<?xml ", "?>",
                            "/",   "=",  "\r\n", "A",    "</A>",    "<!x>"};
    // A fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    for (int i = 0; i < 3000; ++i) {
        QByteArray bytes;
        // Between 0 and 23 pieces, so empty input occurs as well.
        for (int n = static_cast<int>(random() % 24); n > 0; --n) bytes += pieces[random() % std::size(pieces)];
        const bool strict = i % 2 == 0;
        ASSERT_EQ(ReadByLoader(bytes, strict), ReadDecoded(bytes, strict)) << bytes.toHex().toStdString();
    }
}

// The nodes of a read tree share memory; each part lives as long as
// somebody holds it, whichever thread lets go of the rest.
TEST(XmlDocument, PartsOfAReadTreeLiveOnTheirOwn) {
    // Declared outside the block below so that they outlive both documents; each one then stands
    // for a part held after its tree was let go.
    ILyxXmlNodePtr list, text, first, second;
    ILyxXmlAttributePtr attr;
    const auto copy = std::make_shared<TLyxXmlNode>(QStringLiteral("copy"));
    QByteArray big = "<r><first>";
    for (int i = 0; i < 3000; ++i) big += "<i v=\"" + QByteArray::number(i) + "\">text</i>";
    // The first 10 bytes are "<r><first>", so mid(10) is the run of 3000 items alone. It is copied
    // before the append changes big, and both sub-trees get the same content.
    big += "</first><second>" + big.mid(10) + "</second></r>";
    {
        ILyxXmlDocumentPtr doc = LoadBytes(Bom() + QByteArray(kSampleText));
        list = doc->Root()->GetNodeByPath(QStringLiteral("list"));
        text = doc->Root()->GetNodeByPath(QStringLiteral("port"))->ChildNodes()->Get(0);
        attr = doc->Root()->Attributes()->Get(0);
        // Copied while the source is alive, and compared below after it has gone.
        copy->Assign(doc->Root());
        // The document is released on another thread while parts of it are held here; the join
        // makes sure this has happened before the test goes on.
        std::thread([&doc] { doc.reset(); }).join();
        ILyxXmlDocumentPtr bigDoc = LoadBytes(big);
        first = bigDoc->Root()->GetNodeByPath(QStringLiteral("first"));
        second = bigDoc->Root()->GetNodeByPath(QStringLiteral("second"));
    }
    // The root that held list went with its document, and a held child does not keep its parent
    // alive.
    EXPECT_EQ(list->Parent(), nullptr);
    EXPECT_EQ(text->Value(), QStringLiteral("Порт > 1"));
    EXPECT_EQ(attr->Name(), QStringLiteral("ver"));
    EXPECT_EQ(attr->Node(), nullptr);
    // Child and attribute arrays of a read node grow like any other.
    for (int i = 3; i < 40; ++i) list->AddElement(QStringLiteral("i"))->a(QStringLiteral("v"), i);
    // Child 0 is the comment, so this is the first i, which was read with one attribute and now
    // grows to three.
    NodeImpl(*list).Children()[1]->a(QStringLiteral("w"), "x")->a(QStringLiteral("z"), "y");
    // Two items were read and 37 added, for v from 3 to 39; the comment is not an element and is
    // not counted.
    EXPECT_EQ(list->Elements()->Count(), 39);
    EXPECT_TRUE(NodeToXmlText(list, -1, QString(), QString())
                    .startsWith(QStringLiteral("<list><!--items--><i v=\"1\" w=\"x\" z=\"y\"/><i v=\"2\"/><i v=\"3\"/>")));
    // Assign took over the name too, or this text would begin with "copy" instead of "xcfg".
    EXPECT_EQ(NodeToXmlText(copy, -1, QString(), QString()), NodeToXmlText(LoadBytes(kSampleText)->Root(), -1, QString(), QString()));
    // Two sub-trees of one read, let go of on two threads at once.
    EXPECT_EQ(first->Elements()->Count(), 3000);
    std::thread a([&first] { first.reset(); });
    std::thread b([&second] { second.reset(); });
    a.join();
    b.join();
}

TEST(XmlDocument, StreamSaverWritesMarkAndTextAtThePosition) {
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("r"));
    doc->Root()->SetText(QStringLiteral("Ж"));
    TMemoryStream stream;
    const auto saver = std::make_shared<TStreamSaver>(stream, QStringConverter::Utf8, QStringLiteral("\r\n"), QStringLiteral("  "));
    doc->Save(saver);
    // The saver does not rewind, so the second document follows the first, with a mark of its own.
    doc->Save(saver);
    const QByteArray one = Bom() + QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<r>Ж</r>\r\n");
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size()), one + one);

    TMemoryStream ansi;
    // No encoding selects the legacy code page, where Ж is the single byte C6 and no mark is
    // written.
    doc->Save(std::make_shared<TStreamSaver>(ansi, std::nullopt, QString(), QString()));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(ansi.Memory()), ansi.Size()),
              QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?><r>\xC6</r>"));

    TMemoryStream utf16;
    doc->Save(std::make_shared<TStreamSaver>(utf16, QStringConverter::Utf16LE, QString(), QString()));
    EXPECT_EQ(utf16.Memory()[0], 0xFF);
    EXPECT_EQ(utf16.Memory()[1], 0xFE);
    // The low byte comes first in UTF-16 LE, so "<" stands directly after the two bytes of the
    // mark.
    EXPECT_EQ(utf16.Memory()[2], '<');
    const auto back = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
    // The save left the stream at its end, so this depends on the loader going back to the start;
    // the mark tells it to read UTF-16.
    back->Load(std::make_shared<TStreamLoader>(utf16, true));
    EXPECT_EQ(OneLine(back), OneLine(doc));
}

TEST(XmlDocument, StrictErrorsPassOutOfLoad) {
    // The element b is still open when the closing tag of r arrives.
    const QByteArray broken("<?xml version=\"1.0\"?><r><a/><b></r>");
    EXPECT_EQ(ExceptionText([&] { LoadBytes(broken); }),
              QStringLiteral("ELyxXmlParsingError:Закрывающий тег должен быть \"b\", а найден \"r\""));
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
    EXPECT_THROW(doc->Load(std::make_shared<TMemoryLoader>(broken.constData(), broken.size(), true)), ELyxXmlParsingError);
    EXPECT_EQ(OneLine(doc), QStringLiteral("<?xml version=\"1.0\"?><r><a/><b/></r>")); // what was read
    // The tolerant read closes b by itself and ends with the same tree, but without the error.
    EXPECT_EQ(OneLine(LoadBytes(broken, false)), QStringLiteral("<?xml version=\"1.0\"?><r><a/><b/></r>"));
}

// Text without the HTML-only entities is plain, well-formed XML.
TEST(XmlDocument, WellFormedForAnIndependentParser) {
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // Fails the test when the tool is absent, so that the check is not silently left out.
    ASSERT_FALSE(xmllint.isEmpty()) << "xmllint (libxml2-utils) is needed by this test";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("sample.xml"));
    SampleDocument()->Save(std::make_shared<TFileSaver>(name));
    QProcess lint;
    // With --noout xmllint only parses, and its exit code 0 means it found the file well-formed.
    lint.start(xmllint, {QStringLiteral("--noout"), name});
    ASSERT_TRUE(lint.waitForFinished(60000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
}

namespace {

// The files among these that xmllint does not take as XML with namespaces:
// every error or warning it gives names its file.
QSet<QString> NotWellFormed(const QStringList& aFiles) {
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    EXPECT_FALSE(xmllint.isEmpty()) << "xmllint (libxml2-utils) is needed by this test";
    const QSet<QString> files(aFiles.begin(), aFiles.end());
    QSet<QString> failed;
    // Keeps each command line to a bounded length: the caller may pass up to 12000 paths, which
    // makes 12 runs.
    constexpr qsizetype kBatch = 1000; // files a command line
    for (qsizetype from = 0; from < aFiles.size(); from += kBatch) {
        QProcess lint;
        lint.start(xmllint, QStringList{QStringLiteral("--noout"), QStringLiteral("--nonet")} + aFiles.mid(from, kBatch));
        EXPECT_TRUE(lint.waitForFinished(600000));
        // Each message begins with the file's name and ":".
        for (const QByteArray& line : lint.readAllStandardError().split('\n'))
            for (qsizetype colon = line.indexOf(':'); colon > 0; colon = line.indexOf(':', colon + 1))
                if (const QString name = QFile::decodeName(line.left(colon)); files.contains(name)) {
                    // The text before each colon is tried in turn, because a path may contain a
                    // colon itself; the first prefix that is one of the files settles the line.
                    // Lines that quote the file's content begin with no such name and add nothing.
                    failed.insert(name);
                    break;
                }
    }
    return failed;
}

} // namespace

// Damaged and hostile files: documents the program writes, mutated at
// random, read strict and tolerant. Whatever the reader takes (but a text
// without an element, which no document can hold) the writer writes, as
// XML that an independent parser (xmllint) reads without a word, that holds
// no character XML forbids, and that reads back as a tree the writer writes
// the same again: a file reaches its form at its first save. A tree that is
// XML as it stands reads back as itself.
TEST(XmlDocument, MutatedDocumentsReadWriteAndReadBack) {
    // A second seed with characters outside ASCII that HTML has names for, in a text and in a
    // value; the sample document avoids these.
    const ILyxXmlDocumentPtr entities = std::make_shared<TLyxXmlDocument>(QStringLiteral("xdsk"));
    entities->Root()->AddElement(QStringLiteral("t"))->SetText(QStringLiteral("«Блок» é € — x"));
    entities->Root()->AddElement(QStringLiteral("v"))->a(QStringLiteral("n"), "Д & ©");
    QList<QByteArray> seeds;
    for (const ILyxXmlDocumentPtr& doc : {SampleDocument(), entities}) {
        TMemoryStream stream;
        doc->Save(std::make_shared<TStreamSaver>(stream, QStringConverter::Utf8, QStringLiteral("\r\n"), QStringLiteral("  ")));
        // Copied out of the stream's memory, which goes at the end of each round.
        seeds << QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
    }
    // Besides ordinary markup the pieces hold characters XML forbids, both raw, such as 01 and
    // U+FFFF, and as references, such as &#0; and &#xD800;. They also hold half-open constructs, a
    // stray byte that is not UTF-8 and a misplaced declaration.
    const QByteArray pieces[] = {"<a>", "</a>", "</zz>", "<b/>", "<", ">", "/", "=", "\"", " ", "&amp;", "&lt;", "&eacute;",
                                 "&#x1;", "&#xFFFF;", "&#0;", "&#xD800;", "\x01", "\x0B", "\xEF\xBF\xBF", "\xC3\xA9", "\xD0\xB6",
                                 "<!--", "-->", "<![CDATA[", "]]>", "<?p x?>", "<!D>", "\r\n", "&", ";", "x", "\xFF",
                                 "--", ":", "'", "<?xml version=\"1.0\"?>", "<!DOCTYPE d>", "xmlns"};
    std::mt19937 random(20240612);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList outputs;
    int read = 0, asXml = 0, rootless = 0;
    for (int i = 0; i < 6000; ++i) {
        // The two seeds take turns, and each mutant gets one to four changes.
        QByteArray bytes = seeds[i % seeds.size()];
        for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n) {
            // One draw a statement: the same mutants whatever the compiler.
            const qsizetype at = static_cast<qsizetype>(random() % static_cast<uint32_t>(bytes.size()));
            const uint32_t kind = random() % 3;
            const uint32_t what = random();
            const uint32_t size = random();
            // Inserts a piece, removes one to eight bytes, or repeats up to 16 bytes of the text
            // at another place. Positions count bytes, so a change may split a UTF-8 character.
            // All four numbers are drawn whichever kind is chosen, so the kind does not shift the
            // sequence.
            switch (kind) {
            case 0: bytes.insert(at, pieces[what % std::size(pieces)]); break;
            case 1: bytes.remove(at, 1 + static_cast<qsizetype>(size % 8)); break;
            default: bytes.insert(at, bytes.mid(static_cast<qsizetype>(what % static_cast<uint32_t>(bytes.size())), 1 + size % 16));
            }
            // The next round takes a remainder by the size, which must not be zero, so a text that
            // was removed entirely becomes a minimal document.
            if (bytes.isEmpty()) bytes = "<r/>";
        }
        // Files are written with line breaks; lists and clipboards on one line.
        const QString eol = i % 3 == 2 ? QString() : QStringLiteral("\r\n");
        // Every third mutant is saved on one line; since the seeds alternate by two, both of them
        // meet both forms.
        const QString indent = eol.isEmpty() ? QString() : QStringLiteral("  ");
        // Both saves of a mutant go through here with the same line end and indent; otherwise
        // their bytes could not be compared.
        const auto save = [&](const ILyxXmlDocumentPtr& aDoc) {
            TMemoryStream stream;
            aDoc->Save(std::make_shared<TStreamSaver>(stream, QStringConverter::Utf8, eol, indent));
            return QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
        };
        for (const bool strict : {true, false}) {
            SCOPED_TRACE(bytes.toStdString());
            auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
            try {
                doc->Load(std::make_shared<TMemoryLoader>(bytes.constData(), bytes.size(), strict));
            } catch (const ELyxXmlParsingError&) {
                // A refusal by the parser is a valid outcome and leaves nothing to write. An
                // exception of another type is not caught and fails the test.
                continue;
            }
            ++read;
            QByteArray written;
            const QString refusal = ExceptionText([&] { written = save(doc); });
            // Checked after the save on purpose: a document without an element can be read, but
            // writing it must end in exactly this error.
            if (!doc->IsRootExists()) {
                ++rootless;
                ASSERT_EQ(refusal, QStringLiteral("ELyxXmlException:Документ без корневого элемента нельзя записать в XML"));
                continue;
            }
            // The answer of ExceptionText when nothing was raised.
            ASSERT_EQ(refusal, QStringLiteral("no exception"));
            ASSERT_EQ(FirstCharXmlForbids(written.mid(3)), QString()); // less the mark
            // Read strictly even when the mutant was read tolerantly: what the writer makes must
            // hold up without leniency.
            auto back = std::make_shared<TLyxXmlDocument>(QStringLiteral("x"));
            ASSERT_EQ(ExceptionText([&] { back->Load(std::make_shared<TMemoryLoader>(written.constData(), written.size(), true)); }),
                      QStringLiteral("no exception"));
            // The fixed point after one save.
            ASSERT_EQ(QString::fromUtf8(save(back)), QString::fromUtf8(written));
            // For other trees the first save may change the form, so only the fixed point above is
            // required of them.
            if (IsXmlAsItStands(doc)) {
                ++asXml;
                ASSERT_EQ(DescribeXmlTree(back->ChildNodes()), DescribeXmlTree(doc->ChildNodes()));
            }
            // The flag becomes 0 or 1, so mutant 17 gives 17-0.xml and 17-1.xml and neither read
            // overwrites the other's file.
            const QString name = dir.filePath(QStringLiteral("%1-%2.xml").arg(i).arg(strict));
            // Without a DTD xmllint knows only the five predefined entities, so the text passes
            // through WithNumericReferences before it is stored for the check.
            WriteBytes(name, WithNumericReferences(written));
            outputs << name;
        }
    }
    RecordProperty("read", read);
    RecordProperty("xml as it stands", asXml);
    // Guards against an empty success: were nearly all of the 12000 reads refused, the loop would
    // pass without having checked much. The two limits below do the same for the tree comparison
    // and for documents without a root.
    EXPECT_GT(read, 3000);
    EXPECT_GT(asXml, 1000);
    EXPECT_GT(rootless, 0);
    // Reports each rejected file with its content, which must be read now because the folder is
    // removed when the test ends.
    for (const QString& bad : NotWellFormed(outputs)) ADD_FAILURE() << FileBytes(bad).toStdString();
}
