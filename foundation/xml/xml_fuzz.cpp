// Feeds arbitrary bytes to the XML reader through the memory loader (so the
// byte-order mark chooses the encoding), strict and tolerant, with and
// without auto-close names. A tree it accepts the writer must write (but a
// text without an element, which no document can hold), as XML that
// libxml2, the parser of xmllint, reads without an error or a warning,
// holding no character XML forbids, and reading back in strict mode as a
// tree that is written the same again: a file reaches its form at its first
// save. A tree that is XML as it stands reads back as itself, node for
// node. Any crash, sanitizer report, refusal or broken round trip is a
// fault; parsing errors are the reader's normal answer.
#include "foundation/xml/xmldocument.h"
#include "testing/xmltree.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

using namespace dunel;

namespace {

[[noreturn]] void Fail(const char* aWhat, const QString& aDetail = {}) {
    std::fprintf(stderr, "%s\n%s\n", aWhat, aDetail.toUtf8().constData());
    std::abort();
}

// The first error or warning libxml2 gives for the text; empty when none.
QString XmlLintMessage(const QByteArray& aXml) {
    static QString first;
    first.clear();
    xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr aError) {
        if (first.isEmpty()) first = QString::fromUtf8(aError->message).trimmed() + QStringLiteral(" (line %1)").arg(aError->line);
    });
    xmlDocPtr doc = xmlReadMemory(aXml.constData(), static_cast<int>(aXml.size()), "written.xml", nullptr, XML_PARSE_NONET);
    if (!doc && first.isEmpty()) first = QStringLiteral("no document");
    xmlFreeDoc(doc);
    return first;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the mode, the rest is the file.
    const uint8_t mode = data[0];
    const bool strict = mode & 1;
    const QStringList autoClose = mode & 2 ? QStringList{QStringLiteral("BR"), QStringLiteral("a")} : QStringList{};
    const bool indented = mode & 4;

    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("r"));
    try {
        doc->Load(std::make_shared<TMemoryLoader>(data + 1, static_cast<int64_t>(size - 1), strict, autoClose));
    } catch (const ELyxXmlParsingError&) {
        return 0;
    }

    const auto save = [indented](const ILyxXmlDocumentPtr& aDoc) {
        TMemoryStream stream;
        aDoc->Save(std::make_shared<TStreamSaver>(stream, QStringConverter::Utf8, indented ? QStringLiteral("\r\n") : QString(),
                                                  indented ? QStringLiteral("  ") : QString()));
        return QByteArray(reinterpret_cast<const char*>(stream.Memory()), static_cast<qsizetype>(stream.Size()));
    };
    QByteArray written;
    try {
        written = save(doc);
    } catch (const ELyxXmlException& e) {
        if (!doc->IsRootExists() && e.Message() == QStringLiteral("Документ без корневого элемента нельзя записать в XML")) return 0;
        Fail("the writer refuses a tree the reader made", e.Message());
    }
    if (!doc->IsRootExists()) Fail("a document without an element was written");
    const QByteArray text = written.mid(3); // less the mark
    if (const QString forbidden = FirstCharXmlForbids(text); !forbidden.isEmpty()) Fail("the writer wrote a character XML forbids", forbidden);
    auto back = std::make_shared<TLyxXmlDocument>(QStringLiteral("r"));
    try {
        back->Load(std::make_shared<TMemoryLoader>(written.constData(), written.size(), true));
    } catch (const ELyxXmlParsingError& e) {
        Fail("what the writer wrote does not read back", e.Message());
    }
    QByteArray again;
    try {
        again = save(back);
    } catch (const ELyxXmlException& e) {
        Fail("what the writer wrote reads back as a tree it refuses", e.Message());
    }
    if (again != written) Fail("what the writer wrote is written otherwise at its next save", QString::fromUtf8(written + "\n--\n" + again));
    if (IsXmlAsItStands(doc) && DescribeXmlTree(back->ChildNodes()) != DescribeXmlTree(doc->ChildNodes()))
        Fail("a tree that is XML reads back as another", DescribeXmlTree(doc->ChildNodes()) + u'\n' + DescribeXmlTree(back->ChildNodes()));
    if (const QString message = XmlLintMessage(WithNumericReferences(written)); !message.isEmpty())
        Fail("what the writer wrote is no XML for libxml2", message + u'\n' + QString::fromUtf8(text));
    return 0;
}
