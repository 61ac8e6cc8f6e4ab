#pragma once
// A thin layer over the SQLite C API for the client index: one connection
// opened in serialized mode, prepared statements whose values are always
// bound parameters, and transactions that roll back unless committed.
//
// Statement texts are TSqlText, which only a text fixed at compile time can
// make: no SQL is ever built from input.
//
// A connection and its statements belong to one thread at a time (the client
// records use them on the main thread, and on the thread of their writes
// while every other use waits for those: see SetBeforeUse).

#include "foundation/datetime.h"
#include "foundation/exceptions.h"

#include <QString>
#include <cstdint>
#include <functional>

struct sqlite3;
struct sqlite3_stmt;

namespace dunel {

DUNEL_DECLARE_EXCEPTION(ESqlError, Exception);

class TSqlText {
public:
    template <size_t N>
    consteval TSqlText(const char (&aText)[N]) : fText(aText) {}
    const char* Text() const { return fText; }

private:
    const char* fText;
};

class TSqlStatement {
public:
    TSqlStatement(sqlite3* aDb, TSqlText aSql); // ESqlError
    ~TSqlStatement();
    TSqlStatement(const TSqlStatement&) = delete;
    TSqlStatement& operator=(const TSqlStatement&) = delete;

    // Parameters by name (":vin"); a name the statement lacks raises.
    void BindText(const char* aName, const QString& aValue);
    void BindInt(const char* aName, int64_t aValue);
    // A date-time as local "YYYY-MM-DD HH:MM:SS.SSS" text.
    void BindDateTime(const char* aName, TDateTime aValue);

    // Runs to the next row: true with a row, false when done.
    bool Step();
    // Runs a statement that returns no row.
    void Execute() { while (Step()) {} }
    // Ready to run again, its parameters unbound: a statement run many
    // times is prepared once.
    void Reset();

    int ColumnCount();
    QString ColumnName(int aColumn);
    // The declared type of a table column ("DATETIME"), empty for an expression.
    QString ColumnDeclType(int aColumn);
    bool IsNull(int aColumn);
    int64_t ColumnInt(int aColumn);
    QString ColumnText(int aColumn); // the empty text for NULL
    // A date-time column in any of the forms it may be stored in (see
    // ParseDbDateTime); false when it holds none.
    bool ColumnDateTime(int aColumn, TDateTime& aValue);

private:
    int ParamIndex(const char* aName);
    [[noreturn]] void Raise();

    sqlite3* fDb;
    sqlite3_stmt* fStmt = nullptr;
};

class TSqlConnection {
public:
    explicit TSqlConnection(QString aFileName) : fFileName(std::move(aFileName)) {}
    ~TSqlConnection();
    TSqlConnection(const TSqlConnection&) = delete;
    TSqlConnection& operator=(const TSqlConnection&) = delete;

    // Opens (creating the file when missing) with a write-ahead log that it
    // neither syncs to the disk nor takes into the file (an index made again
    // from the files it indexes, written on the main thread); ESqlError on
    // failure, and the connection stays closed.
    void Open();
    // Takes the write-ahead log of the database aFileName into its file,
    // synced, through a connection of its own, while others may go on
    // writing; aEmptyTheLog: no other connection is open, and the log is
    // left empty. Any thread; a failure leaves the log for the next time.
    static void Checkpoint(const QString& aFileName, bool aEmptyTheLog = false);
    void Close();
    bool Connected() const { return fDb != nullptr; }
    const QString& FileName() const { return fFileName; }

    // A statement on the open connection; ESqlError when closed.
    TSqlStatement Prepare(TSqlText aSql) { return TSqlStatement(Handle(), aSql); }
    // Runs a text that may hold several statements.
    void Execute(TSqlText aSql);
    sqlite3* Handle();
    // Runs before every use of the connection (a statement, a transaction,
    // the close): its owner waits there for the writes it left to another
    // thread, which use it meanwhile.
    void SetBeforeUse(std::function<void()> aBeforeUse) { fBeforeUse = std::move(aBeforeUse); }

private:
    QString fFileName;
    sqlite3* fDb = nullptr;
    std::function<void()> fBeforeUse;
};

// A transaction (a savepoint, so one may run inside another): rolled back on
// destruction unless committed.
class TSqlTransaction {
public:
    explicit TSqlTransaction(TSqlConnection& aConn);
    ~TSqlTransaction();
    TSqlTransaction(const TSqlTransaction&) = delete;
    TSqlTransaction& operator=(const TSqlTransaction&) = delete;
    void Commit();

private:
    sqlite3* fDb;
    bool fDone = false;
};

// Local date-times as the index stores them: "YYYY-MM-DD HH:MM:SS.SSS", so
// that text order is time order, also against the column default's
// "YYYY-MM-DD HH:MM:SS".
QString DbDateTimeText(TDateTime aValue);
// Reads that text and the older forms: without fraction or seconds, with
// "T" for the blank, a date alone. False for anything else.
bool ParseDbDateTime(const QString& aText, TDateTime& aValue);

} // namespace dunel
