/*
 * Checks the Russian texts of the file list at two levels: the size formatter alone, and a real
 * dialog shown over a temporary folder. The dialog test makes a folder and two files, gives all
 * three one known time of change, prepares and shows the dialog, and then reads the cells through
 * the list's own model, so the whole way from the disk to the shown text is covered. Qt's file
 * model gathers its entries in the background, so events are pumped until an expected cell appears
 * before the rest is compared.
 */
#include "controls/filedialog.h"

#include "foundation/datetime.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTreeView>
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// The cases sit on the borders of the rules: 12 takes the last form although 2 and 22 do not, 1023
// is the last size told in bytes and 1024 the first in КБ. 1500000 / 1024 / 1024 is 1.4305, hence
// 1,43 МБ.
TEST(FileDialogTexts, SizesAreWrittenInRussian) {
    const struct {
        int64_t Bytes;
        const char* Text;
    } cases[] = {
        {0, "0 байт"},          {1, "1 байт"},          {2, "2 байта"},          {5, "5 байт"},
        {11, "11 байт"},        {12, "12 байт"},        {21, "21 байт"},         {22, "22 байта"},
        {1023, "1023 байта"},   {1024, "1,00 КБ"},      {3000, "2,93 КБ"},       {1500000, "1,43 МБ"},
        {3000000000, "2,79 ГБ"}, {int64_t{5} << 40, "5,00 ТБ"},
    };
    for (const auto& c : cases) EXPECT_EQ(FileSizeText(c.Bytes), QString::fromUtf8(c.Text)) << c.Bytes;
}

// Under the C locale Qt's own list says "Folder", "2.93 KiB" and
// "5 Mar 2026 14:07:09"; the dialog's list says it in Russian, the dates as
// the program writes them, and leaves the program's locale alone.
TEST(FileDialogTexts, TheListShowsKindsSizesAndDatesInRussian) {
    const QLocale before;
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("Прошивки")));
    // A failed ASSERT in here leaves only the lambda, not the test.
    const auto write = [&](const QString& aName, qsizetype aBytes) {
        QFile file(QDir(folder.path()).filePath(aName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(aBytes, 'x'));
    };
    write(QStringLiteral("FW7.m3"), 3000);
    write(QStringLiteral("readme"), 1);
    // A known local time of change on each entry.
    const int64_t changed = LocalToUnixMSecs(EncodeDateTime(2026, 3, 5, 14, 7, 9, 0));
    // The file clock counts from its own epoch, so the Unix milliseconds become a system time
    // first and are converted from that.
    const auto time = std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(changed)));
    for (const QString& name : QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        std::filesystem::last_write_time(QDir(folder.path()).filePath(name).toStdString(), time);

    QFileDialog dialog;
    PrepareFileDialog(dialog);
    EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
    dialog.setDirectory(folder.path());
    dialog.show();
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(list);
    // Finds the row by the name in column 0, because the row order depends on the model's sorting.
    // A missing row gives a marker text that equals no expected cell.
    const auto text = [&](const QString& aName, int aColumn) {
        const QAbstractItemModel* model = list->model();
        for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
            const QModelIndex name = model->index(row, 0, list->rootIndex());
            if (name.data().toString() == aName) return model->index(row, aColumn, list->rootIndex()).data().toString();
        }
        return QStringLiteral("<нет строки>");
    };
    const QString date = QStringLiteral("05.03.2026 14:07:09");
    ASSERT_TRUE(PumpUntil([&] { return text(QStringLiteral("readme"), 3) == date; }, 20000)) << text(QStringLiteral("readme"), 3).toStdString();
    const struct {
        const char* Name;
        const char* Size;
        const char* Kind;
    } rows[] = {
        {"Прошивки", "", "Папка"},
        {"FW7.m3", "2,93 КБ", "Файл \"M3\""},
        {"readme", "1 байт", "Файл"},
    };
    for (const auto& row : rows) {
        const QString name = QString::fromUtf8(row.Name);
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(text(name, 1), QString::fromUtf8(row.Size));
        EXPECT_EQ(text(name, 2), QString::fromUtf8(row.Kind));
        EXPECT_EQ(text(name, 3), date);
    }
    EXPECT_EQ(QLocale(), before);
}

} // namespace
