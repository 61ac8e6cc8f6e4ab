#pragma once
// The client database: the index "db.sqlite3" over the client folder tree.
// The tree is the master copy; the index is made anew when it cannot be
// opened and completed from the folders ("<client>/data") at every opening.
//
// Every client handed out comes from the cache, so one index row gives one
// client object for the life of the database object.
//
// Main thread only (see clientsintf.h); the connection is opened in
// serialized mode all the same.

#include "clients/client.h"
#include "clients/clientsintf.h"
#include "foundation/interfaced.h"

namespace dunel {

class TSqlConnection;

class TCachedClients : public TInterfacedList<IClient> {
public:
    TCachedClients() : TInterfacedList<IClient>(dupAccept) {}
    // The first cached client of that index row, or nil.
    IClientPtr FindClientByID(int32_t aDbID);
    // Forgets the clients of a row that is gone.
    void RemoveClientByID(int32_t aDbID);
};

class TClients : public TInterfacedObject, public IClients {
public:
    // Opens or makes the index of aStorageFolder and completes it. Raises
    // "Необходимо задать каталог для хранения данных!" for an empty folder
    // and "Не удалось создать базу данных: <reason>" when the folder is not
    // there. An index that can be neither opened nor made anew (a full
    // disk, a folder in its way) is made in memory from the folders
    // (IndexError says why), as is the index of a folder that may not be
    // written (ReadOnly).
    // The visits' dates come from aClock (the system's when null).
    static std::shared_ptr<TClients> Create(const QString& aStorageFolder, std::shared_ptr<IClock> aClock = nullptr);

    TClients(const QString& aStorageFolder, std::shared_ptr<IClock> aClock);
    ~TClients() override;

    void Reconnect() override;
    QString StorageFolder() override { return fStorageFolder; }
    IClientPtr NewClient(const QString& aClientID, const QString& aSerialNumber, bool aCreateVisit) override;
    IClientPtr FindClientBy(TClientField aField, const QString& aValue) override;
    IClientPtr FindClientByClientID(const QString& aClientID) override;
    IClientPtr FindClientBySerialNumber(const QString& aSerialNumber) override;
    IClientPtr FindClientByFileName(const QString& aFileName) override;
    int32_t Count() override { return fCount; }
    bool ReadOnly() override { return fReadOnly; }
    // Why the index could not be kept on the disk (it is in memory), or empty.
    const QString& IndexError() const { return fIndexError; }
    std::vector<std::pair<int32_t, QString>> GetParamNames() override;
    std::vector<TClientRow> SelectClients(TDateTime aFromDateTime) override;

    // Brings the index in step with the client folders, the master copy
    // (at opening): each folder's client in one row with the identifier,
    // serial number, time and parameters of its INI file (a row of the same
    // folder under another identifier, which a rename cut short or a lost
    // log leaves, becomes its row); rows of no client's folder go (a folder
    // gone, empty, or holding another client; one that holds files but no
    // readable client file keeps its row); the
    // clients the index lacks are added (db_insert). Of two folders of one
    // identifier, the one its row names counts, else the first listed. A
    // folder that cannot be read is logged and passed over.
    void FillDB();
    const std::shared_ptr<TSqlConnection>& conn() const { return fConn; }
    const QString& DBFileName() const { return fDBFileName; }

private:
    // A connection to the index at aFileName.
    static std::shared_ptr<TSqlConnection> IndexConnection(const QString& aFileName);
    void Open();
    // The index made in memory from the folders.
    void OpenInMemory();
    void CreateDatabase();
    void CreateTables();
    void ReadCount();
    // The client of an INI file "data"; nil without the file or an identifier.
    IClientPtr LoadClientFromIni(const QString& aFileName);
    void LogError(const QString& aOperation, const std::exception& aError);

    QString fStorageFolder;
    QString fDBFileName;
    std::shared_ptr<IClock> fClock;
    std::shared_ptr<TSqlConnection> fConn;
    std::shared_ptr<TCachedClients> fCache;
    int32_t fCount = -1;
    bool fReadOnly = false;
    bool fInMemory = false;
    QString fIndexError;
};

} // namespace dunel
