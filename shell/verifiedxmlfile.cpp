#include "shell/verifiedxmlfile.h"

#include "foundation/guard.h"
#include "foundation/xml/xmldocument.h"

namespace dunel {

void ReadBackXml(TStream& aStream, const ILyxXmlDocumentPtr& aDocument) {
    aDocument->Load(std::make_shared<TStreamLoader>(aStream, true));
}

void WriteXmlFileVerified(const ILyxXmlDocumentPtr& aDocument, const QString& aFileName, const QString& aRootName,
                          const TXmlReadBack& aReadBack) {
    TAtomicFileStream file(aFileName);
    aDocument->Save(std::make_shared<TStreamSaver>(file, QStringConverter::Utf8, QStringLiteral("\r\n"), QStringLiteral("  ")));
    try {
        const auto check = std::make_shared<TLyxXmlDocument>(aRootName);
        file.SetPosition(0);
        aReadBack(file, check);
        if (!check->IsRootExists()) throw Exception(QStringLiteral("Root element not assigned!"));
    } catch (const std::exception& e) {
        throw EXmlReadBackError(ExceptionMessage(e));
    }
    file.Commit();
}

} // namespace dunel
