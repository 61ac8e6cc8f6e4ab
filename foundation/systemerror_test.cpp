#include "foundation/systemerror.h"

#include "foundation/exceptions.h"
#include "foundation/streams.h"
#include "testing/qstringprint.h"

#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// The reasons a user meets, in Russian whatever the system's locale; a
// missing thing is a device at a port and a file or folder with files.
TEST(SystemErrors, ReasonsInRussian) {
    const struct {
        int Code;
        const char* AtADevice;
        const char* WithAFile;
    } cases[] = {
        {ENOENT, "нет такого устройства", "нет такого файла или папки"},
        {EACCES, "нет доступа", "нет доступа"},
        {EBUSY, "устройство занято", "устройство занято"},
        {ENOSPC, nullptr, "на диске нет места"},
        {EROFS, nullptr, "диск доступен только для чтения"},
        {EISDIR, nullptr, "это папка"},
        {ENOTDIR, nullptr, "часть пути не является папкой"},
        {EEXIST, nullptr, "файл уже существует"},
        {ENAMETOOLONG, nullptr, "слишком длинное имя"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        if (c.AtADevice) {
            EXPECT_EQ(SystemErrorText(c.Code), QString::fromUtf8(c.AtADevice));
        }
        EXPECT_EQ(FileErrorText(c.Code), QString::fromUtf8(c.WithAFile));
    }
}

// A file that cannot be opened or made is said with its name and reason.
TEST(SystemErrors, FileStreamsSayWhyInRussian) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("нет/файла.bin");
    const struct {
        const char* What;
        QString File;
        TFileMode Mode;
        QString Message;
    } cases[] = {
        {"missing", missing, TFileMode::fmOpenRead, "Не удалось открыть файл \"" + missing + "\". нет такого файла или папки"},
        {"folder", dir.path(), TFileMode::fmOpenRead, "Не удалось открыть файл \"" + dir.path() + "\". это папка"},
        {"no folder", missing, TFileMode::fmCreate, "Не удалось создать файл \"" + missing + "\". нет такого файла или папки"},
    };
    for (const auto& c : cases) {
        try {
            TFileStream file(c.File, c.Mode);
            ADD_FAILURE() << c.What;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.Message) << c.What;
        }
    }
}

} // namespace
