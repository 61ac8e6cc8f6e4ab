#pragma once
// A client folder in a temporary folder for the tests of the client records:
// the tree lies in <root>/storage/, so anything that escapes it shows up in
// the root; a memory logger; a clock the test sets; raw file helpers.

#include "clients/clients.h"
#include "foundation/clock.h"
#include "foundation/streams.h"
#include "foundation/streamutils.h"
#include "testing/memorylogger.h"
#include "testing/qstringprint.h"
#include "testing/sqlite3shell.h"

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace dunel {

class ClientsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fLog = InstallMemoryLogger();
        fStorage = fRoot.path() + QStringLiteral("/storage/");
        QDir().mkpath(fStorage);
    }
    void TearDown() override { RegisterLogger(nullptr); }

    std::shared_ptr<TClients> Open() {
        return TClients::Create(fStorage, fClock);
    }
    void LaterBy(double aDays) { fClock->Advance(std::llround(aDays * 86400000.0)); }
    QString Db(const QString& aSql) { return Sqlite3Shell(fStorage + QStringLiteral("db.sqlite3"), aSql); }

    // Writes a file below the client folder as CP1251 text with CR LF line
    // ends ('\n' in aText), making its folders.
    void WriteText(const QString& aPath, const QString& aText) {
        const QString path = fStorage + aPath;
        QDir().mkpath(QFileInfo(path).path());
        QString text = aText;
        text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        WriteFileAtomic(path, EncodeText(text, kAnsiEncoding));
    }
    // A file below the client folder read as CP1251, CR LF shown as '\n'.
    QString ReadText(const QString& aPath) {
        QString text = DecodeText(ReadFileBytes(fStorage + aPath), kAnsiEncoding);
        return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }
    QStringList RootEntries() { return QDir(fRoot.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden); }
    QStringList StorageFolders() {
        QStringList names = QDir(fStorage).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        names.sort();
        return names;
    }

    QTemporaryDir fRoot;
    QString fStorage;
    const std::shared_ptr<TVirtualClock> fClock = std::make_shared<TVirtualClock>(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0));
    std::shared_ptr<TMemoryLogBackend> fLog;
};

} // namespace dunel
