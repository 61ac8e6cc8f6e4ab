#include "shell/verifiedxmlfile.h"

#include "foundation/fileutils.h"
#include "foundation/guard.h"
#include "foundation/format.h"
#include "foundation/systemerror.h"
#include "foundation/xml/xmldocument.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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

ESettingsFileDamaged::ESettingsFileDamaged(TSettingsFileDamage aDamage)
    : Exception(aDamage.Reason), fDamage(std::move(aDamage)) {}

namespace {

// The text after the document's last element, blanks, comments and
// processing instructions aside, is the root's end: a file cut short ends
// elsewhere, however tolerant the reader was of it.
bool EndsWithRoot(QString aTail, const QString& aRootName, bool aRootHasChildren) {
    for (;;) {
        while (!aTail.isEmpty() && aTail.back().isSpace()) aTail.chop(1);
        qsizetype start = -1;
        if (aTail.endsWith(QStringLiteral("-->"))) start = aTail.lastIndexOf(QStringLiteral("<!--"));
        else if (aTail.endsWith(QStringLiteral("?>"))) start = aTail.lastIndexOf(QStringLiteral("<?"));
        else break;
        if (start < 0) return false;
        aTail.truncate(start);
    }
    if (!aTail.endsWith(u'>')) return false;
    if (!aRootHasChildren && aTail.endsWith(QStringLiteral("/>"))) return true;
    aTail.chop(1);
    while (!aTail.isEmpty() && aTail.back().isSpace()) aTail.chop(1);
    return aTail.endsWith(QStringLiteral("</") + aRootName);
}

// The last part of the file's text, enough to hold the root's end.
QString TextTail(const QByteArray& aBytes) {
    constexpr qsizetype kTail = 64 * 1024;
    size_t bom = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(aBytes.constData());
    if (DetectXmlEncoding(data, static_cast<size_t>(aBytes.size()), bom) != QStringConverter::Utf8)
        return DecodeXmlBytes(data, static_cast<size_t>(aBytes.size()));
    // A character cut at the window's start spoils only that start.
    return QString::fromUtf8(aBytes.right(std::min<qsizetype>(kTail, aBytes.size() - static_cast<qsizetype>(bom))));
}

// What is wrong with the file's bytes; empty when they are a whole document
// of that root (or hold no element at all), which is then in aDocument.
QString FindDamage(const ILyxXmlDocumentPtr& aDocument, const QString& aFileName, const QString& aRootName) {
    const qint64 size = QFileInfo(aFileName).size();
    if (size > kMaxSettingsFileBytes)
        return QStringLiteral("файл размером %1 МБ больше допустимых для него %2 МБ")
            .arg(QString::number(static_cast<double>(size) / (1024 * 1024), 'f', 1))
            .arg(kMaxSettingsFileBytes / (1024 * 1024));
    // Opened here for the system's code: Qt's text for it is English.
    const int handle = ::open(QFile::encodeName(aFileName).constData(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) throw EFOpenError(FileErrorText(errno));
    QFile file;
    if (!file.open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(handle);
        throw EFOpenError(FileErrorText(EBADF));
    }
    // The file may have grown since its size was read.
    const QByteArray bytes = file.read(kMaxSettingsFileBytes + 1);
    if (bytes.size() > kMaxSettingsFileBytes) return FindDamage(aDocument, aFileName, aRootName);
    const TXmlLimits limits{.MaxDepth = kMaxSettingsFileDepth};
    try {
        aDocument->Load(std::make_shared<TMemoryLoader>(bytes.constData(), bytes.size(), true, QStringList(), limits));
    } catch (const Exception& e) {
        // The reader's own message may quote the file: only the depth is said.
        const QString tooDeep = Format(QStringLiteral("XML вложен глубже %d уровней"), {kMaxSettingsFileDepth});
        if (e.Message() == tooDeep) return QStringLiteral("элементы вложены глубже %1 уровней").arg(kMaxSettingsFileDepth);
        return QStringLiteral("текст файла не является документом XML");
    }
    if (!aDocument->IsRootExists()) return {};
    const ILyxXmlNodePtr root = aDocument->Root();
    if (root->NodeName() != aRootName) return QStringLiteral("в нём нет корневого элемента \"%1\"").arg(aRootName);
    if (!EndsWithRoot(TextTail(bytes), aRootName, root->ChildNodes()->Count() > 0))
        return QStringLiteral("файл обрезан, документ в нём не закончен");
    return {};
}

} // namespace

TSettingsFileDamage ReadSettingsXmlFile(const ILyxXmlDocumentPtr& aDocument, const QString& aFileName,
                                        const QString& aRootName) {
    TSettingsFileDamage damage;
    damage.Reason = FindDamage(aDocument, aFileName, aRootName);
    if (!damage.Damaged()) return damage;
    aDocument->ChildNodes()->Clear();
    damage.KeptAs = KeepFileAside(aFileName);
    return damage;
}

QString SettingsFileDamageText(const QString& aFileName, const TSettingsFileDamage& aDamage) {
    const QString text = QStringLiteral("Файл настроек \"%1\" повреждён (%2) и не использован.").arg(aFileName, aDamage.Reason);
    if (aDamage.KeptAs.isEmpty())
        return text + QStringLiteral(" Его не удалось переименовать, поэтому программа не будет его перезаписывать.");
    return text + QStringLiteral(" Он сохранён как \"%1\", программа начнёт с новых настроек.").arg(aDamage.KeptAs);
}

} // namespace dunel
