#include "controls/filedialog.h"

#include "foundation/datetime.h"
#include "foundation/fileutils.h"
#include "foundation/formatsettings.h"

#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QTreeView>
#include <array>

namespace dunel {

namespace {

// The columns of Qt's file list.
constexpr int kSizeColumn = 1;
constexpr int kKindColumn = 2;
constexpr int kDateColumn = 3;

// Qt's file list with the sizes, kinds and dates written by the program.
// Qt's model goes on sorting by its own values (by kind: Qt's own kinds).
class TFileListTexts : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& aIndex, int aRole) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        const int column = aIndex.column();
        if (aRole != Qt::DisplayRole || !files || (column != kSizeColumn && column != kKindColumn && column != kDateColumn))
            return QIdentityProxyModel::data(aIndex, aRole);
        const QModelIndex source = mapToSource(aIndex);
        const QFileInfo info = files->fileInfo(source);
        switch (column) {
        case kSizeColumn: return files->isDir(source) ? QString() : FileSizeText(info.size());
        case kKindColumn: return FileKindText(info);
        default: {
            const QDateTime changed = FileLastModified(info.filePath());
            if (!changed.isValid()) return QString();
            return FormatDateTime(QStringLiteral("ddddd tt"), UnixMSecsToLocal(changed.toMSecsSinceEpoch()));
        }
        }
    }
};

} // namespace

void PrepareFileDialog(QFileDialog& aDialog) {
    aDialog.setOption(QFileDialog::DontUseNativeDialog);
    aDialog.setProxyModel(new TFileListTexts(&aDialog));
    // Qt sizes the list's columns for its own short texts: here sizes, kinds
    // and dates follow what they show, and the names take the rest.
    if (auto* list = aDialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = list->header();
        header->setStretchLastSection(false);
        for (int column = 1; column < header->count(); ++column) header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
}

QString FileSizeText(int64_t aBytes) {
    if (aBytes < 1024) {
        // 1 байт, 2 байта, 5 байт; 11 to 14 take the last form.
        const int64_t last = aBytes % 10;
        const bool few = last >= 2 && last <= 4 && (aBytes % 100 < 12 || aBytes % 100 > 14);
        return QString::number(aBytes) + (few ? QStringLiteral(" байта") : QStringLiteral(" байт"));
    }
    static const std::array<QString, 4> kUnits{QStringLiteral("КБ"), QStringLiteral("МБ"), QStringLiteral("ГБ"), QStringLiteral("ТБ")};
    double value = static_cast<double>(aBytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < kUnits.size()) {
        value /= 1024;
        ++unit;
    }
    return QString::number(value, 'f', 2).replace(u'.', u',') + u' ' + kUnits[unit];
}

QString FileKindText(const QFileInfo& aInfo) {
    if (aInfo.isRoot()) return QStringLiteral("Диск");
    if (aInfo.isDir()) return QStringLiteral("Папка");
    const QString suffix = aInfo.suffix();
    if (suffix.isEmpty()) return QStringLiteral("Файл");
    return QStringLiteral("Файл \"") + suffix.toUpper() + u'"';
}

} // namespace dunel
