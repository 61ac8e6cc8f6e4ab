#include "clients/clientfiles.h"

#include "foundation/format.h"
#include "foundation/strings.h"
#include "foundation/tokenizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>

namespace dunel {

QStringList ListFolder(const QString& aFolder, bool aFolders, const QString& aExtension) {
    const QDir::Filters kinds = (aFolders ? QDir::Dirs : QDir::Files | QDir::System) | QDir::NoDotAndDotDot | QDir::Hidden;
    QStringList names = QDir(aFolder).entryList(kinds, QDir::Unsorted);
    if (!aExtension.isEmpty()) {
        const QString suffix = u'.' + aExtension;
        names.removeIf([&](const QString& n) { return !n.endsWith(suffix, Qt::CaseInsensitive); });
    }
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int c = AnsiCompareText(a, b);
        return c != 0 ? c < 0 : CompareStr(a, b) < 0;
    });
    return names;
}

bool PathEntryExists(const QString& aPath) {
    struct stat st;
    return ::lstat(QFile::encodeName(aPath).constData(), &st) == 0;
}

bool FileModifiedTime(const QString& aFileName, TDateTime& aValue) {
    const QFileInfo info(aFileName);
    if (!info.exists()) return false;
    aValue = FileTimeToLocalDateTime(QDateTimeToFileTime(info.lastModified()));
    return true;
}

QString ClientFolderName(const QString& aClientID) {
    QString name = MakeValidFileName(aClientID);
    if (name.startsWith(u'.')) name.prepend(u'_');
    return name;
}

QString ClientFolderPath(const QString& aStorageFolder, const QString& aName) {
    const QString base = QDir::cleanPath(aStorageFolder);
    const QString path = QDir::cleanPath(base + u'/' + aName);
    const bool plain = !aName.isEmpty() && aName != QStringLiteral(".") && aName != QStringLiteral("..") &&
                       !aName.contains(u'/') && !aName.contains(u'\\');
    if (!plain || QFileInfo(path).path() != base)
        throw EPathOutsideFolder(Format(QStringLiteral("Путь \"%s\" выходит за пределы каталога \"%s\"!"), {aName, base}));
    return NormalizeDirPath(path);
}

QString LineName(const QString& aLine) {
    const int eq = aLine.indexOf(u'=');
    return eq < 0 ? QString() : aLine.left(eq);
}

QString LineValue(const QString& aLine) {
    const int eq = aLine.indexOf(u'=');
    return eq < 0 ? QString() : aLine.mid(eq + 1);
}

int IndexOfName(const QStringList& aLines, const QString& aName) {
    for (int i = 0; i < aLines.size(); ++i)
        if (aLines[i].contains(u'=') && AnsiSameText(LineName(aLines[i]), aName)) return i;
    return -1;
}

QString ValueOfName(const QStringList& aLines, const QString& aName) {
    const int i = IndexOfName(aLines, aName);
    return i < 0 ? QString() : LineValue(aLines[i]);
}

void SetValueOfName(QStringList& aLines, const QString& aName, const QString& aValue) {
    const int i = IndexOfName(aLines, aName);
    if (aValue.isEmpty()) {
        if (i >= 0) aLines.removeAt(i);
    } else if (i >= 0) {
        aLines[i] = aName + u'=' + aValue;
    } else {
        aLines << aName + u'=' + aValue;
    }
}

const QString& LineAt(const QStringList& aLines, int aIndex) {
    if (aIndex < 0 || aIndex >= aLines.size())
        throw EListError(Format(QStringLiteral("List index out of bounds (%d)"), {aIndex}));
    return aLines[aIndex];
}

[[noreturn]] void RaiseDamagedFile(const QString& aFileName) {
    throw EReadError(QStringLiteral("Файл повреждён: ") + aFileName);
}

QString FileNameWithoutExtension(const QString& aFileName) {
    const int dot = aFileName.lastIndexOf(u'.');
    return dot < 0 ? aFileName : aFileName.left(dot);
}

std::shared_ptr<IStorageStream> LoadStorageFile(const QString& aFileName) {
    auto storage = std::make_shared<TStorageStream>();
    TMemoryStream bytes(ReadFileBytes(aFileName));
    try {
        storage->LoadFromStream(bytes);
    } catch (const EStreamError&) {
        RaiseDamagedFile(aFileName);
    }
    return storage;
}

void SaveStorageFile(IStorageStream& aStorage, const QString& aFileName) {
    TAtomicFileStream file(aFileName);
    aStorage.SaveToStream(file);
    file.Commit();
}

} // namespace dunel
