#include "clients/sqlitedb.h"

#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/systemerror.h"

#include <QRegularExpression>
#include <memory>
#include <sqlite3.h>

namespace dunel {

namespace {

// The reason as the user reads it, by the database's result code: the
// extended code where it says more, else the primary one; a file that
// cannot be opened, read or written adds the system's reason.
QString DbErrorText(int aCode, int aSystemCode) {
    const int primary = aCode & 0xFF;
    const char* text = "ошибка базы данных";
    if (aCode == SQLITE_READONLY_DBMOVED) {
        text = "файл базы данных удалён или перемещён";
    } else {
        switch (primary) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: text = "база данных занята другой программой"; break;
        case SQLITE_READONLY: text = "база данных доступна только для чтения"; break;
        case SQLITE_IOERR: text = "ошибка ввода-вывода"; break;
        case SQLITE_CORRUPT: text = "файл базы данных повреждён"; break;
        case SQLITE_NOTADB: text = "файл не является базой данных"; break;
        case SQLITE_CANTOPEN: text = "не удалось открыть файл базы данных"; break;
        case SQLITE_FULL: text = "на диске нет места"; break;
        case SQLITE_PERM:
        case SQLITE_AUTH: text = "нет доступа к базе данных"; break;
        case SQLITE_NOMEM: text = "недостаточно памяти"; break;
        case SQLITE_CONSTRAINT: text = "данные нарушают ограничение базы данных"; break;
        default: break;
        }
    }
    const bool withFile = primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR;
    return TextWithCode(QString::fromUtf8(text), aCode, withFile ? aSystemCode : 0);
}

// The database's own English words are for the developers: they go to the
// log, and the user reads the reason in Russian. aResult counts only
// without a connection (no memory for one).
[[noreturn]] void RaiseDbError(sqlite3* aDb, int aResult, const char* aDetail = nullptr) {
    const int code = aDb ? sqlite3_extended_errcode(aDb) : aResult;
    const int systemCode = aDb ? sqlite3_system_errno(aDb) : 0;
    const char* detail = aDetail ? aDetail : aDb ? sqlite3_errmsg(aDb) : sqlite3_errstr(aResult);
    // A tool without a log still gets the error itself.
    if (const std::shared_ptr<ILyxLogger> logger = FindLogger())
        logger->Warn(QStringLiteral("%s (код: %d)"), {QString::fromUtf8(detail), code}, {QStringLiteral("SQLite")});
    throw ESqlError(DbErrorText(code, systemCode));
}

// Days between the Julian day epoch and 1899-12-30.
constexpr double kJulianDayOfTDateTimeZero = 2415018.5;

} // namespace

// --- statement ---

TSqlStatement::TSqlStatement(sqlite3* aDb, TSqlText aSql) : fDb(aDb) {
    if (sqlite3_prepare_v2(fDb, aSql.Text(), -1, &fStmt, nullptr) != SQLITE_OK) Raise();
}

TSqlStatement::~TSqlStatement() { sqlite3_finalize(fStmt); }

void TSqlStatement::Raise() { RaiseDbError(fDb, SQLITE_ERROR); }

int TSqlStatement::ParamIndex(const char* aName) {
    const int index = sqlite3_bind_parameter_index(fStmt, aName);
    if (index == 0) throw ESqlError(Format(QStringLiteral("В запросе нет параметра %s!"), {aName}));
    return index;
}

void TSqlStatement::BindText(const char* aName, const QString& aValue) {
    const QByteArray utf8 = aValue.toUtf8();
    if (sqlite3_bind_text(fStmt, ParamIndex(aName), utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        Raise();
}

void TSqlStatement::BindInt(const char* aName, int64_t aValue) {
    if (sqlite3_bind_int64(fStmt, ParamIndex(aName), aValue) != SQLITE_OK) Raise();
}

void TSqlStatement::BindDateTime(const char* aName, TDateTime aValue) { BindText(aName, DbDateTimeText(aValue)); }

bool TSqlStatement::Step() {
    const int rc = sqlite3_step(fStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Raise();
}

void TSqlStatement::Reset() {
    sqlite3_reset(fStmt);
    sqlite3_clear_bindings(fStmt);
}

int TSqlStatement::ColumnCount() { return sqlite3_column_count(fStmt); }

QString TSqlStatement::ColumnName(int aColumn) { return QString::fromUtf8(sqlite3_column_name(fStmt, aColumn)); }

QString TSqlStatement::ColumnDeclType(int aColumn) {
    const char* type = sqlite3_column_decltype(fStmt, aColumn);
    return type ? QString::fromUtf8(type) : QString();
}

bool TSqlStatement::IsNull(int aColumn) { return sqlite3_column_type(fStmt, aColumn) == SQLITE_NULL; }

int64_t TSqlStatement::ColumnInt(int aColumn) { return sqlite3_column_int64(fStmt, aColumn); }

QString TSqlStatement::ColumnText(int aColumn) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(fStmt, aColumn));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(fStmt, aColumn)) : QString();
}

bool TSqlStatement::ColumnDateTime(int aColumn, TDateTime& aValue) {
    switch (sqlite3_column_type(fStmt, aColumn)) {
    case SQLITE_TEXT:
        return ParseDbDateTime(ColumnText(aColumn), aValue);
    case SQLITE_FLOAT:
    case SQLITE_INTEGER: {
        // Numbers are the database's Julian day numbers, or day counts from 1899-12-30.
        const double v = sqlite3_column_double(fStmt, aColumn);
        aValue = v >= 1000000.0 ? v - kJulianDayOfTDateTimeZero : v;
        return aValue >= kMinDateTime && aValue <= kMaxDateTime;
    }
    default:
        return false;
    }
}

// --- connection ---

TSqlConnection::~TSqlConnection() { Close(); }

void TSqlConnection::Open() {
    if (fDb) return;
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    const int rc = sqlite3_open_v2(fFileName.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // Closed however the error is raised.
        const std::unique_ptr<sqlite3, int (*)(sqlite3*)> failed(db, sqlite3_close_v2);
        RaiseDbError(db, rc);
    }
    sqlite3_busy_timeout(db, 5000);
    fDb = db;
    // The index is rebuilt from the folders, which are the master copy, and
    // the main thread writes it: nothing it does waits on the disk. Its
    // commits go to a write-ahead log that this connection never syncs and
    // never takes into the file (neither as it grows nor when it closes);
    // Checkpoint does that elsewhere, synced, so a power cut may cost the
    // last changes, never the database. A file that takes no log (no
    // database, a folder without shared memory) keeps its journal, and its
    // first statement says what is wrong.
    sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

void TSqlConnection::Checkpoint(const QString& aFileName, bool aEmptyTheLog) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(aFileName.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        sqlite3_exec(db, aEmptyTheLog ? "PRAGMA wal_checkpoint(TRUNCATE)" : "PRAGMA wal_checkpoint(PASSIVE)", nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);
}

void TSqlConnection::Close() {
    if (!fDb) return;
    if (fBeforeUse) fBeforeUse();
    sqlite3_close_v2(fDb);
    fDb = nullptr;
}

sqlite3* TSqlConnection::Handle() {
    if (fBeforeUse) fBeforeUse();
    if (!fDb) throw ESqlError(QStringLiteral("База данных не открыта!"));
    return fDb;
}

void TSqlConnection::Execute(TSqlText aSql) {
    char* error = nullptr;
    if (sqlite3_exec(Handle(), aSql.Text(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::unique_ptr<char, void (*)(void*)> detail(error, sqlite3_free);
        RaiseDbError(fDb, SQLITE_ERROR, error);
    }
}

// --- transaction ---

TSqlTransaction::TSqlTransaction(TSqlConnection& aConn) : fDb(aConn.Handle()) {
    TSqlStatement(fDb, "SAVEPOINT dunel_tx").Execute();
}

TSqlTransaction::~TSqlTransaction() {
    if (fDone) return;
    // Nothing to report from here: the failure that led here is reported.
    sqlite3_exec(fDb, "ROLLBACK TO SAVEPOINT dunel_tx; RELEASE SAVEPOINT dunel_tx", nullptr, nullptr, nullptr);
}

void TSqlTransaction::Commit() {
    TSqlStatement(fDb, "RELEASE SAVEPOINT dunel_tx").Execute();
    fDone = true;
}

// --- date-times ---

QString DbDateTimeText(TDateTime aValue) {
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(aValue, y, mo, d, h, mi, s, ms);
    return Format(QStringLiteral("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d"), {y, mo, d, h, mi, s, ms});
}

bool ParseDbDateTime(const QString& aText, TDateTime& aValue) {
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?\s*$)"));
    const QRegularExpressionMatch m = re.match(aText);
    if (!m.hasMatch()) return false;
    const auto n = [&](int aI) { return m.captured(aI).isEmpty() ? 0 : m.captured(aI).toInt(); };
    const int ms = m.captured(7).isEmpty() ? 0 : (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    TDateTime date, time;
    if (!TryEncodeDate(n(1), n(2), n(3), date) || !TryEncodeTime(n(4), n(5), n(6), ms, time)) return false;
    aValue = EncodeDateTime(n(1), n(2), n(3), n(4), n(5), n(6), ms);
    return true;
}

} // namespace dunel
