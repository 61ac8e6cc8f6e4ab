#pragma once
// The program-wide list of the firmware packages in the firmware folder.
//
// The shell makes one collection, registers it in the global registry,
// gives it the loader and saver of its cache "_info.xml" and starts a scan.
// A scan runs in a thread of its own: it reads the cache (so the list is
// there without opening every package file), looks at every package file of
// the folder, reads the props of files that are new or were written since
// the cache was (times compared in whole seconds), and rewrites the cache
// when anything changed. Each entry is a TFirmware with its props and its
// file loader; the package itself is loaded only when a tab opens it.
//
// Cache file: root "root", one "Firmware" per package in the cache layout of
// propsxml.h ("Saved" is the package file's last-write time as the last
// scan saw it). An entry's file is the ID with its version's extension in
// the firmware folder, in any letter case.
//
// Threads: the list is guarded by one re-entrant monitor (LockList or the
// single operations); FindByID, Exists and the cache saver walk it under
// that monitor. The scanner never changes the props or loader of an entry
// in place: it reads fresh props and swaps them (and a new loader) in under
// the monitor. Scan and the destruction of the collection stop a running
// scan and wait for it (serving the main thread's calls meanwhile); call
// them on the main thread. The end of a scan reaches the main thread by a
// queued call, which publishes FirmwareCollectionScanned there.

#include "generics/collections/interfacedthreadlist.h"
#include "generics/collections/thread.h"
#include "generics/events/events.h"
#include "orn/firmware/firmware.h"

#include <atomic>
#include <mutex>

namespace dunel {

// Published when a scan has ended, successful or not.
// NOLINTNEXTLINE(readability-identifier-naming): the event's established name.
constexpr int32_t FirmwareCollectionScanned = 0x1001;

class IFirmwareCollection : public virtual IThreadList<IFirmware> {
public:
    static constexpr const char* InterfaceName = "IFirmwareCollection";

    // The first entry whose props ID equals aID exactly, or null.
    virtual IFirmwarePtr FindByID(const QString& aID) = 0;
    virtual bool Exists(const QString& aID) = 0;
    // Set when the cache held an entry that had to be left out.
    virtual bool Modified() = 0;
    virtual void SetModified(bool aValue) = 0;
    // Exception "Loader not assigned!" / "Saver not assigned!".
    virtual void Load() = 0;
    virtual void Save() = 0;
    virtual void Scan(const QString& aFolder) = 0;
    virtual bool ScanInProgress() = 0;
    virtual std::shared_ptr<IEvents<IFirmwareCollection>> Events() = 0;
    virtual std::shared_ptr<ILoader<IFirmwareCollection>> Loader() = 0;
    virtual void SetLoader(std::shared_ptr<ILoader<IFirmwareCollection>> aValue) = 0;
    virtual std::shared_ptr<ISaver<IFirmwareCollection>> Saver() = 0;
    virtual void SetSaver(std::shared_ptr<ISaver<IFirmwareCollection>> aValue) = 0;
};

using IFirmwareCollectionPtr = std::shared_ptr<IFirmwareCollection>;

class TFirmwareCollectionScannerThread;

class TFirmwareCollection final : public TInterfacedThreadList<IFirmware>, public IFirmwareCollection {
public:
    TFirmwareCollection();
    ~TFirmwareCollection() override;

    IFirmwarePtr FindByID(const QString& aID) override;
    bool Exists(const QString& aID) override { return FindByID(aID) != nullptr; }
    bool Modified() override { return fModified; }
    void SetModified(bool aValue) override { fModified = aValue; }
    void Load() override;
    void Save() override;
    void Scan(const QString& aFolder) override;
    bool ScanInProgress() override;
    std::shared_ptr<IEvents<IFirmwareCollection>> Events() override { return fEvents; }
    std::shared_ptr<ILoader<IFirmwareCollection>> Loader() override;
    void SetLoader(std::shared_ptr<ILoader<IFirmwareCollection>> aValue) override;
    std::shared_ptr<ISaver<IFirmwareCollection>> Saver() override;
    void SetSaver(std::shared_ptr<ISaver<IFirmwareCollection>> aValue) override;

private:
    void StopScan();

    std::shared_ptr<TEvents<IFirmwareCollection>> fEvents;
    std::atomic<bool> fModified{false};
    std::mutex fLock; // guards the loader, the saver and the scanner
    std::shared_ptr<ILoader<IFirmwareCollection>> fLoader;
    std::shared_ptr<ISaver<IFirmwareCollection>> fSaver;
    std::unique_ptr<TFirmwareCollectionScannerThread> fScanner;
};

// One scan of a folder for a collection (held without a count: the scan
// holds it only while it runs).
class TFirmwareCollectionScannerThread final : public TThread {
public:
    // ENotAssigned "TFirmwareCollectionScannerThread: "Collection" not
    // assigned!" without a collection.
    TFirmwareCollectionScannerThread(const QString& aFolder, const IFirmwareCollectionPtr& aCollection);
    ~TFirmwareCollectionScannerThread() override;

    const QString& Folder() const { return fFolder; }
    bool Running() const { return fRunning; }
    void SetRunning(bool aValue) { fRunning = aValue; }

protected:
    void Execute() override;

private:
    void AddOrUpdateFile(const IFirmwareCollectionPtr& aCollection, const QString& aFileName, TDateTime aFileTime);

    QString fFolder;
    std::weak_ptr<IFirmwareCollection> fCollection;
    bool fModified = false;
    std::atomic<bool> fRunning{false};
};

// Reads the cache file into a collection. Package files are looked for in
// aFolder.
class TFirmwareCollectionXmlLoader final : public ILoader<IFirmwareCollection> {
public:
    TFirmwareCollectionXmlLoader(QString aFileName, QString aFolder) : fFileName(std::move(aFileName)), fFolder(std::move(aFolder)) {}
    void Load(const IFirmwareCollectionPtr& aCollection) override;

private:
    QString fFileName;
    QString fFolder;
};

class TFirmwareCollectionXmlSaver final : public ISaver<IFirmwareCollection> {
public:
    explicit TFirmwareCollectionXmlSaver(QString aFileName) : fFileName(std::move(aFileName)) {}
    void Save(const IFirmwareCollectionPtr& aCollection) override;

private:
    QString fFileName;
};

class TFirmwareComparer {
public:
    enum class TFirmwareSortType : uint8_t { stByDate, stByName };
    using enum TFirmwareSortType;

    TFirmwareComparer(TFirmwareSortType aSortType, bool aDescending) : fSortType(aSortType), fDescending(aDescending) {}
    // By FirmwareDateTime (older first), or by ID with runs of digits
    // compared as numbers (FW2 before FW10); negated when descending.
    int32_t Compare(const IFirmwarePtr& aLeft, const IFirmwarePtr& aRight) const;
    // A stable sort by Compare (the name order is not a strict weak order).
    void Sort(std::vector<IFirmwarePtr>& aItems) const;

private:
    TFirmwareSortType fSortType;
    bool fDescending;
};

} // namespace dunel
