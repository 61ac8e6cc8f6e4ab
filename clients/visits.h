#pragma once
// The visits of a client: one "yyyy-mm-dd" folder per visit holding
// "visit.ini" ([visit] timestamp, SerialNumber; [client] ClientID,
// SerialNumber) and the visit's restore points and data files, whose lists
// are made and filled from disk on first use.
//
// Main thread only (see clientsintf.h).

#include "clients/clientsintf.h"
#include "foundation/interfaced.h"

#include <optional>

namespace dunel {

class TRestorePoints;

class TVisits : public TInterfacedList<IVisit>, public IVisits {
public:
    explicit TVisits(std::weak_ptr<IClient> aOwnerClient);

    std::shared_ptr<IClient> OwnerClient() override { return fOwnerClient.lock(); }
    IVisitPtr NewVisit() override;

private:
    std::weak_ptr<IClient> fOwnerClient;
};

class TVisit : public TInterfacedObject, public IVisit {
public:
    // Takes the owning client's serial number and the current time.
    explicit TVisit(std::weak_ptr<IVisits> aOwner);
    ~TVisit() override;

    std::shared_ptr<IVisits> Owner() override { return fOwner.lock(); }
    bool IsLast() override;
    void Save() override;
    std::shared_ptr<IDataFiles> DataFiles() override;
    bool HasDataFiles() override;
    std::shared_ptr<IRestorePoints> RestorePoints() override;
    bool HasRestorePoints() override;
    bool CanRestore() override { return HasRestorePoints(); }
    TDateTime ADate() override { return DateOf(fADateTime); }
    QString FolderName() override { return fFolderName; }
    void SetFolderName(const QString& aValue) override;
    QString Folder() override;
    TDateTime ADateTime() override { return fADateTime; }
    void SetADateTime(TDateTime aValue) override;
    QString SerialNumber() override { return fSerialNumber; }
    void SetSerialNumber(const QString& aValue) override;
    std::vector<TDamagedFile> DamagedFiles() override;
    void FillRestorePoints(bool aSelectLastRestorePoint) override;
    // The data files as the folder holds them now (their fields only); a
    // recording a crash left behind there is folded in away from the main
    // thread (recordingfolds.h), and the list takes it when that is done.
    void FillDataFiles() override;
    void SelectLastRestorePoint() override;
    IRestorePointPtr CreateRestorePointFile() override;
    IRestorePointPtr SelectedRestorePoint() override { return fSelectedRestorePoint.lock(); }
    void SetSelectedRestorePoint(const IRestorePointPtr& aValue) override { fSelectedRestorePoint = aValue; }
    IDataFilePtr SelectedDataFile() override { return fSelectedDataFile.lock(); }
    void SetSelectedDataFile(const IDataFilePtr& aValue) override { fSelectedDataFile = aValue; }

    // Reads "visit.ini" of the folder.
    void Load();
    // Its "visit.ini" is missing (it never reached the disk) or cannot be
    // read: a save writes it anew.
    bool LacksItsFile() const { return fMissing || fDamaged.has_value(); }
    // Reads the time and serial number from aFileName; a missing file
    // changes nothing. One that cannot be read (not a regular file, longer
    // than a visit's file can be) is logged and kept in DamagedFiles; the
    // visit is then dated by its folder's name ("yyyy-mm-dd").
    void LoadMeta(const QString& aFileName);

private:
    std::shared_ptr<IClient> OwnerClient();
    // What a fold of the folder's recordings changed, into the list.
    void Folded(const struct TFoldEvent& aEvent);
    void RefreshDataFile(const QString& aFileName);
    // The journals of the folder kept aside, listed with what the list
    // cannot read (what each is, and how it comes back).
    void ListKeptJournals();

    std::weak_ptr<IVisits> fOwner;
    QString fFolderName;
    TDateTime fADateTime = 0;
    QString fSerialNumber;
    std::shared_ptr<TRestorePoints> fRestorePoints;
    std::shared_ptr<IDataFiles> fDataFiles;
    std::weak_ptr<IRestorePoint> fSelectedRestorePoint;
    std::weak_ptr<IDataFile> fSelectedDataFile;
    int fFoldsListener = 0;
    std::optional<TDamagedFile> fDamaged;
    bool fMissing = false;
};

} // namespace dunel
