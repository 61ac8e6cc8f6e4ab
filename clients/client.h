#pragma once
// One client: its folder under the client folder, its INI file "data"
// ([Main] ClientID, SerialNumber; [Params] name=value, values
// percent-encoded) and its row in the index, kept in step.
//
// Database writes (db_insert, db_load, db_update) run each in one
// transaction; a failure is logged, rolled back, and after a reconnect the
// whole operation runs once more; a second failure is logged and dropped.
// The files are the master copy, so the caller never sees these errors.
//
// New parameter values (SetParams, SetParamValues) are the client's at
// once; in the program the INI file and the index follow on the thread of
// the clients' writes (recordwrites.h), and a file that could not take
// them is said and written whole at the next change.
//
// Made only by TClients. Main thread only (see clientsintf.h).

#include "clients/clientsintf.h"
#include "foundation/clock.h"
#include "foundation/interfaced.h"

#include <atomic>
#include <functional>
#include <memory>


namespace dunel {

// The section of the INI file "data" that holds the client's identity.
inline const QString kClientMainSection = QStringLiteral("Main");

class TNamedLines;
class TSqlConnection;
class TSqlStatement;

// Runs aBody in a transaction of the index at most twice: a failure is
// logged (aModules), rolled back, and aReconnect runs before the second
// attempt; false when both failed. Nothing raises.
bool RunDbTwice(TSqlConnection& aConn, const QStringList& aModules, const std::function<void()>& aReconnect,
                const std::function<void()>& aBody);
// A client's parameter rows (the values plain, not encoded), added whatever
// rows it has, in a time that grows with their number.
void InsertClientParams(TSqlConnection& aConn, int64_t aClientID, const std::vector<RNameValue>& aParams);

class TClient : public TInterfacedObject, public IClient {
public:
    TClient(std::weak_ptr<IClients> aOwner, std::shared_ptr<TSqlConnection> aConn, QString aStorageFolder,
            std::shared_ptr<IClock> aClock);
    ~TClient() override;

    void BeginUpdate() override { ++fUpdateCount; }
    void EndUpdate() override;
    bool Updating() override { return fUpdateCount > 0; }
    std::shared_ptr<IVisits> Visits() override;
    bool HasVisits() override;
    IVisitPtr SelectedVisit() override { return fSelectedVisit.lock(); }
    void SetSelectedVisit(const IVisitPtr& aVisit) override { fSelectedVisit = aVisit; }
    IVisitPtr SelectOrCreateLastVisit() override;
    void db_insert() override;
    std::shared_ptr<IClients> Owner() override { return fOwner.lock(); }
    int32_t dbID() override { return fdbID; }
    void SetdbID(int32_t aValue) override { fdbID = aValue; }
    QStringList& ParamsStrings() override;
    TDateTime ADateTime() override { return fADateTime; }
    void SetADateTime(TDateTime aValue) override { fADateTime = aValue; }
    QString ClientID() override { return fClientID; }
    void SetClientID(const QString& aValue) override;
    QString SerialNumber() override { return fSerialNumber; }
    void SetSerialNumber(const QString& aValue) override;
    QString FileName() override { return fFileName; }
    void SetFileName(const QString& aValue) override;
    QString Folder() override { return fFolder; }
    bool RenameClientID(const QString& aNewClientID) override;
    IVisitPtr CreateVisit(TDateTime aDateTime) override;
    QString GetParamByIndex(int32_t aIndex) override;
    void SetParamByIndex(int32_t aIndex, const QString& aValue) override;
    QString GetParamNames(int32_t aIndex) override;
    int32_t ParamCount() override;
    QString GetParams(const QString& aName) override;
    void SetParams(const QString& aName, const QString& aValue) override;
    void SetParamValues(const std::vector<RNameValue>& aValues) override;

    // Fills the parameters from the index, once per object; a client made
    // from its INI file counts as loaded.
    void db_load();
    void db_update();
    void FillVisits();
    QString DataFileName() const { return fDataFileName; }
    bool ParamsLoaded() const { return fParamsLoaded; }
    void SetParamsLoaded(bool aValue) { fParamsLoaded = aValue; }
    uint64_t ParamsVersion() override { return fParamsVersion; }

private:
    // The parameters, loaded from the index once.
    const QStringList& Params();
    void SaveClientIni();
    // Takes checked values into the list, and those that differ from what
    // it holds (every one with aAll) into the INI file (one write) and the
    // index (one transaction).
    void StoreParams(const std::vector<RNameValue>& aValues, bool aAll);
    // The row's identifier, serial number, folder name and create time.
    void BindClientRow(TSqlStatement& aStatement);
    // Runs aBody in a transaction, at most twice (see above); true when done.
    template <typename F>
    bool RunDbOperation(const char* aOperation, F&& aBody);
    void Reconnect();

    std::weak_ptr<IClients> fOwner;
    std::shared_ptr<TSqlConnection> fConn;
    QString fStorageFolder;
    std::shared_ptr<IClock> fClock;
    // The parameters with their names indexed, kept from one change to the
    // next (a restore point's thousands of values are not indexed anew at
    // each point); shared with the writes that change them.
    struct TParams;
    std::shared_ptr<TParams> fParams;
    uint64_t fParamsVersion = 1;
    // Set when a write of the INI file failed: the next one writes every
    // parameter. Read and set on the thread of the writes too.
    std::shared_ptr<std::atomic<bool>> fFileBehind = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<IVisits> fVisits;
    std::weak_ptr<IVisit> fSelectedVisit;
    bool fParamsLoaded = false;
    int32_t fdbID = -1;
    int32_t fUpdateCount = 0;
    TDateTime fADateTime = 0;
    QString fClientID;
    QString fSerialNumber;
    QString fFileName;
    QString fFolder;
    QString fDataFileName;
};

} // namespace dunel
