// Feeds arbitrary bytes to the XML reader through the memory loader (so the
// byte-order mark chooses the encoding), strict and tolerant, with and
// without auto-close names. A tree it accepts the writer must write (reader
// and writer agree on what a tree can be), in text that holds no character
// XML forbids and that reads back in strict mode as the same tree, node for
// node. Any crash, sanitizer report, refusal or broken round trip is a
// fault; parsing errors are the reader's normal answer.
#include "foundation/xml/xmldocument.h"
#include "testing/xmltree.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace dunel;

namespace {

[[noreturn]] void Fail(const char* aWhat, const QString& aDetail = {}) {
    std::fprintf(stderr, "%s\n%s\n", aWhat, aDetail.toUtf8().constData());
    std::abort();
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

    TMemoryStream stream;
    try {
        doc->Save(std::make_shared<TStreamSaver>(stream, QStringConverter::Utf8, indented ? QStringLiteral("\r\n") : QString(),
                                                 indented ? QStringLiteral("  ") : QString()));
    } catch (const ELyxXmlException& e) {
        Fail("the writer refuses a tree the reader made", e.Message());
    }
    const QByteArray written(reinterpret_cast<const char*>(stream.Memory()) + 3, static_cast<qsizetype>(stream.Size() - 3));
    if (const QString forbidden = FirstCharXmlForbids(written, false); !forbidden.isEmpty())
        Fail("the writer wrote a character XML forbids", forbidden);
    auto back = std::make_shared<TLyxXmlDocument>(QStringLiteral("r"));
    try {
        back->Load(std::make_shared<TMemoryLoader>(stream.Memory(), stream.Size(), true));
    } catch (const ELyxXmlParsingError& e) {
        Fail("what the writer wrote does not read back", e.Message());
    }
    const QString before = DescribeXmlTree(doc->ChildNodes());
    const QString after = DescribeXmlTree(back->ChildNodes());
    if (before != after) Fail("what the writer wrote reads back as another tree", before + u'\n' + after);
    return 0;
}
