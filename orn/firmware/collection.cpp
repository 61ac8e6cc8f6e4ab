/*
 * Keeps the list of firmware files of a folder, fills it from an XML cache and brings it up to
 * date on a background thread. A scan first loads the cache through the collection's loader, then
 * compares the folder's files with the list by base name and time, reads the new or changed ones,
 * and saves the list if something changed. Its end is reported as an event queued to the main
 * thread. The collection owns its scanner, while the scanner keeps a weak reference and takes a
 * strong one during its run. Loader and saver must be set before Load and Save, which throw
 * otherwise.
 */
#include "orn/firmware/collection.h"

#include "foundation/dataparts.h"
#include "foundation/fileutils.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/strings.h"
#include "foundation/utils.h"
#include "foundation/xml/xmldocument.h"
#include "orn/firmware/firmwareutils.h"
#include "orn/firmware/propsxml.h"
#include "orn/firmware/storage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace dunel {

namespace {

const QStringList kCollectionModules{QStringLiteral("firmware"), QStringLiteral("collection")};
const QStringList kScannerModules{QStringLiteral("firmware"), QStringLiteral("collection"), QStringLiteral("scanner")};

// The scanner's own thread may drop the last reference to the collection;
// it cannot wait for itself, so it is told to free itself when it ends.
void ReleaseScanner(std::unique_ptr<TFirmwareCollectionScannerThread> aScanner) {
    if (!aScanner) return;
    if (aScanner->IsCurrentThread()) {
        aScanner->Terminate();
        aScanner->SetFreeOnTerminate(true);
        // Ownership is given up without deleting, since the object's own thread is still executing
        // this code.
        aScanner.release();
        return;
    }
    // Execute looks at the flag between files, so the wait below can last as long as reading the
    // current one.
    aScanner->Terminate();
    aScanner.reset(); // waits for the thread
}

} // namespace

// ---- TFirmwareCollection ------------------------------------------------------------------

TFirmwareCollection::TFirmwareCollection()
    : TInterfacedThreadList<IFirmware>(dupAccept),
      fEvents(std::make_shared<TEvents<IFirmwareCollection>>(static_cast<IFirmwareCollection*>(this),
                                                             std::vector<int32_t>{FirmwareCollectionScanned})) {}

TFirmwareCollection::~TFirmwareCollection() { StopScan(); }

// The scanner is moved out under fLock but waited for outside it. The running scan takes the same
// lock through Loader() and Saver(), so waiting with it held would deadlock.
void TFirmwareCollection::StopScan() {
    std::unique_ptr<TFirmwareCollectionScannerThread> scanner;
    {
        std::lock_guard g(fLock);
        scanner = std::move(fScanner);
    }
    ReleaseScanner(std::move(scanner));
}

// A linear search that holds the list lock until it returns. IDs are compared case-sensitively,
// the first match wins, and null means that there is none.
IFirmwarePtr TFirmwareCollection::FindByID(const QString& aID) {
    auto list = LockedList(SelfAs<IThreadList<IFirmware>>());
    for (const IFirmwarePtr& firmware : list->ToArray())
        if (firmware->Props()->ID() == aID) return firmware;
    return nullptr;
}

// Returns a shared copy, so Load can go on using the loader without the lock even if SetLoader
// replaces it meanwhile.
std::shared_ptr<ILoader<IFirmwareCollection>> TFirmwareCollection::Loader() {
    std::lock_guard g(fLock);
    return fLoader;
}

void TFirmwareCollection::SetLoader(std::shared_ptr<ILoader<IFirmwareCollection>> aValue) {
    std::lock_guard g(fLock);
    fLoader = std::move(aValue);
}

std::shared_ptr<ISaver<IFirmwareCollection>> TFirmwareCollection::Saver() {
    std::lock_guard g(fLock);
    return fSaver;
}

void TFirmwareCollection::SetSaver(std::shared_ptr<ISaver<IFirmwareCollection>> aValue) {
    std::lock_guard g(fLock);
    fSaver = std::move(aValue);
}

void TFirmwareCollection::Load() {
    const auto loader = Loader();
    if (!loader) throw Exception(QStringLiteral("Loader not assigned!"));
    loader->Load(SelfAs<IFirmwareCollection>());
}

void TFirmwareCollection::Save() {
    const auto saver = Saver();
    if (!saver) throw Exception(QStringLiteral("Saver not assigned!"));
    saver->Save(SelfAs<IFirmwareCollection>());
    GetLogger()->Debug(QStringLiteral("Список прошивок успешно сохранён"), {}, kCollectionModules);
}

void TFirmwareCollection::Scan(const QString& aFolder) {
    StopScan();
    auto scanner = std::make_unique<TFirmwareCollectionScannerThread>(aFolder, SelfAs<IFirmwareCollection>());
    // Must come before Start: a short scan could otherwise clear the flag first, and setting it
    // afterwards would leave ScanInProgress true for good.
    scanner->SetRunning(true);
    scanner->Start();
    std::unique_ptr<TFirmwareCollectionScannerThread> previous;
    {
        std::lock_guard g(fLock);
        previous = std::move(fScanner);
        fScanner = std::move(scanner);
    }
    ReleaseScanner(std::move(previous)); // a scan started by another caller meanwhile
}

// A finished scanner stays in fScanner until the next Scan or StopScan, so the pointer alone does
// not tell whether a scan is running.
bool TFirmwareCollection::ScanInProgress() {
    std::lock_guard g(fLock);
    return fScanner && fScanner->Running();
}

// ---- the scanner ----------------------------------------------------------------------------

TFirmwareCollectionScannerThread::TFirmwareCollectionScannerThread(const QString& aFolder,
                                                                   const IFirmwareCollectionPtr& aCollection)
    : fFolder(NormalizeDirPath(aFolder)), fCollection(aCollection) {
    CheckAssigned(aCollection, QStringLiteral("TFirmwareCollectionScannerThread"), QStringLiteral("Collection"));
}

TFirmwareCollectionScannerThread::~TFirmwareCollectionScannerThread() {
    // Execute uses this object's members, so it must have ended first; a
    // scanner that frees itself is past Execute already.
    if (IsCurrentThread()) return;
    Terminate();
    WaitFor();
}

void TFirmwareCollectionScannerThread::Execute() {
    // This strong reference keeps the collection alive for the whole run. If the owner has dropped
    // it already, the thread ends without an event.
    IFirmwareCollectionPtr collection = fCollection.lock();
    if (!collection) return;
    QElapsedTimer stopwatch;
    stopwatch.start();
    const std::shared_ptr<ILyxLogger> logger = GetLogger();
    // A failed load is only logged: the scan goes on with what the list holds and reads files that
    // are not in it as new.
    try {
        collection->Load();
        logger->Info(QStringLiteral("Список прошивок успешно загружен"), {}, kScannerModules);
    } catch (const std::exception& e) {
        logger->Error(QStringLiteral("Ошибка загрузки списка прошивок: %s"), {ExceptionMessage(e)}, kScannerModules);
    }
    try {
        // Starts from the collection's own flag, because the XML loader sets it when it drops an
        // entry. The cache is then rewritten even if no file has changed.
        fModified = collection->Modified();
        if (!Terminated()) {
            QStringList files;
            const QDir dir(fFolder);
            for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase)) {
                // The suffix is the part after the last dot, so "Unit.1.BIN" gives ".bin" and a
                // name without a dot gives just ".".
                const QString extension = u'.' + QFileInfo(name).suffix().toLower();
                if (std::find(FirmwareExtensions.begin(), FirmwareExtensions.end(), extension) != FirmwareExtensions.end())
                    files << fFolder + name;
            }
            logger->Debug(QStringLiteral("Найдено: %s"),
                          {MapStringArray(files, [](const QString& aPath) { return QFileInfo(aPath).fileName(); }).join(QStringLiteral(", "))},
                          kScannerModules);
            for (const QString& file : files) {
                if (Terminated()) {
                    logger->Warn(QStringLiteral("Процесс добавления прошивок в список прерван"), {}, kScannerModules);
                    break;
                }
                // Caught per file, so one unreadable firmware is logged and the remaining files
                // are still processed.
                try {
                    AddOrUpdateFile(collection, file, FileWriteTimeSeconds(file));
                } catch (const std::exception& e) {
                    logger->Error(QStringLiteral("%s"), {ExceptionMessage(e)}, kScannerModules);
                }
            }
            // An interrupted scan leaves the stored list as it was; files it had already read are
            // missing there and are read again by a later scan.
            if (!Terminated() && fModified) collection->Save();
        }
        logger->Info(QStringLiteral("Процесс добавления прошивок в список успешно завершён за %d мс"), {stopwatch.elapsed()},
                     kScannerModules);
    } catch (const std::exception& e) {
        logger->Error(QStringLiteral("Ошибка в процесс добавления прошивок в список: %s"), {ExceptionMessage(e)},
                      kScannerModules);
    }
    // Cleared before the event is queued, so a handler that asks ScanInProgress does not find this
    // scan still running.
    fRunning = false;
    // The queued call holds only a weak reference: it does not prolong the collection's life and
    // does nothing once that is gone. It is queued after failed and interrupted scans too.
    const std::weak_ptr<IFirmwareCollection> weak = collection;
    MainThread().Queue(
        [weak] {
            if (const IFirmwareCollectionPtr target = weak.lock()) target->Events()->Call(FirmwareCollectionScanned);
        },
        weak);
    collection.reset(); // may be the last reference: see ReleaseScanner
}

void TFirmwareCollectionScannerThread::AddOrUpdateFile(const IFirmwareCollectionPtr& aCollection, const QString& aFileName,
                                                      TDateTime aFileTime) {
    // Only the last suffix is cut off: "unit.1.bin" is looked up as "unit.1".
    const QString id = QFileInfo(aFileName).completeBaseName();
    const IFirmwarePtr entry = aCollection->FindByID(id);
    // The stored time is cut to whole seconds to match aFileTime. Any difference, earlier or
    // later, causes a new read.
    if (entry && TruncToSeconds(entry->Props()->FileDateTime()) == aFileTime) return;
    // A file the list does not hold yet (every file at a first start, with
    // no cache yet) is new to the list: it is there, and is read now.
    if (!entry)
        GetLogger()->Info(QStringLiteral("Файла прошивки \"%s\" ещё нет в списке прошивок: он будет прочитан и добавлен"),
                          {aFileName}, kScannerModules);

    // Read aside: the entry's props are in use elsewhere until the swap.
    const IFirmwarePropsPtr props = entry ? CopyFirmwareProps(entry->Props()) : std::make_shared<TFirmwareProps>();
    // The version has to be known before the next line, which chooses the loader by it.
    props->SetVersion(DetectFirmwareFileVersion(aFileName));
    const std::shared_ptr<IFirmwareLoader> loader = NewFirmwareLoader(props->Version(), aFileName);
    LoadFirmwareProps(props, loader, aFileName);
    // Loading works on the same props, so version and ID are checked again afterwards: a version
    // of 0 or less is detected anew, and an empty ID becomes the base name.
    if (props->Version() <= 0) props->SetVersion(DetectFirmwareFileVersion(aFileName));
    if (props->ID().isEmpty()) props->SetID(id);
    props->SetFileDateTime(aFileTime);

    {
        // The list lock covers both setters, so code that locks the list does not meet new props
        // with the old loader. An exception while reading comes before this point and leaves the
        // entry untouched.
        auto list = LockedList(aCollection);
        if (entry) {
            entry->SetProps(props);
            entry->SetLoader(loader);
        } else {
            auto firmware = std::make_shared<TFirmware>();
            firmware->SetProps(props);
            firmware->SetLoader(loader);
            list->Add(firmware);
        }
    }
    if (!entry) GetLogger()->Info(QStringLiteral("Firmware added: %s"), {id}, kScannerModules);
    GetLogger()->Info(QStringLiteral("Firmware updated: %s"), {props->ID()}, kScannerModules);
    fModified = true;
}

// ---- the cache --------------------------------------------------------------------------------

void TFirmwareCollectionXmlLoader::Load(const IFirmwareCollectionPtr& aCollection) {
    CheckAssigned(aCollection, QStringLiteral("TFirmwareCollectionXmlLoader.Load"), QStringLiteral("aCollection"));
    // Without a cache file the list is left as it is, not even cleared.
    if (!QFile::exists(fFileName)) return;
    aCollection->Clear();
    auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("root"));
    try {
        document->Load(std::make_shared<TFileLoader>(fFileName, true));
        if (!document->IsRootExists()) throw Exception(Format(QStringLiteral("Файл \"%s\" повреждён!"), {fFileName}));
    } catch (const std::exception&) {
        // A damaged cache, including the missing root thrown just above, is not passed on as an
        // error: the document starts again with a new root, and a scan then reads the files
        // themselves.
        document->Init(QStringLiteral("root"));
    }
    const std::shared_ptr<ILyxLogger> logger = GetLogger();
    for (const ILyxXmlNodePtr& item : Enumerate(document->Root()->Elements())) {
        try {
            auto firmware = std::make_shared<TFirmware>();
            const IFirmwarePropsPtr props = firmware->Props();
            props->Load(std::make_shared<TFirmwarePropsXmlLoader>(item));
            // The list itself accepts duplicates, so they are refused here and the first entry
            // with an ID stays.
            if (aCollection->Exists(props->ID()))
                throw Exception(Format(QStringLiteral("Прошивка \"%s\" уже была добавлена ранее!"), {props->ID()}));
            // An entry with version 0 counts as version 3; this must precede the extension and the
            // loader, which both depend on it.
            if (props->Version() == 0) props->SetVersion(3);
            const QString file = PackageFilePath(fFolder, props->ID(), FirmwareExtension(props->Version()));
            // This is how deleted firmware leaves the list, since the scan only adds and updates.
            // A directory of that name does not count as the file.
            if (!QFileInfo(file).isFile()) throw Exception(Format(QStringLiteral("Файл прошивки не найден: %s"), {file}));
            firmware->SetLoader(NewFirmwareLoader(props->Version(), file));
            aCollection->Add(firmware);
        } catch (const std::exception& e) {
            logger->Error(QStringLiteral("%s"), {ExceptionMessage(e)}, kCollectionModules);
            // The dropped entry is still in the cache file; the flag makes the scan save the list
            // without it.
            aCollection->SetModified(true);
        }
    }
}

void TFirmwareCollectionXmlSaver::Save(const IFirmwareCollectionPtr& aCollection) {
    CheckAssigned(aCollection, QStringLiteral("TFirmwareCollectionXmlSaver.Save"), QStringLiteral("aCollection"));
    const QString folder = QFileInfo(fFileName).absolutePath();
    if (!ForceDirectories(folder)) throw Exception(Format(QStringLiteral("Не удалось создать каталог \"%s\" !"), {folder}));
    auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("root"));
    {
        // The lock is held only while the entries are turned into XML and is released before the
        // file is written.
        auto list = LockedList(aCollection);
        for (const IFirmwarePtr& firmware : list->ToArray())
            firmware->Props()->Save(std::make_shared<TFirmwarePropsXmlSaver>(document->Root()->AddElement(QStringLiteral("Firmware"))));
    }
    document->Save(std::make_shared<TFileSaver>(fFileName));
}

// ---- sorting ----------------------------------------------------------------------------------

int32_t TFirmwareComparer::Compare(const IFirmwarePtr& aLeft, const IFirmwarePtr& aRight) const {
    int32_t result;
    // Any sort type other than stByDate orders by ID in natural order.
    if (fSortType == stByDate) {
        const TDateTime left = aLeft->Props()->FirmwareDateTime();
        const TDateTime right = aRight->Props()->FirmwareDateTime();
        result = left < right ? -1 : left > right ? 1 : 0;
    } else {
        result = CompareNatural(aLeft->Props()->ID(), aRight->Props()->ID());
    }
    // Equal items give 0 in both directions, so the stable sort keeps their order when descending
    // too.
    return fDescending ? -result : result;
}

void TFirmwareComparer::Sort(std::vector<IFirmwarePtr>& aItems) const {
    // The test must be "< 0": with "<= 0" equal items would each precede the other, which
    // std::stable_sort does not allow.
    std::stable_sort(aItems.begin(), aItems.end(), [this](const IFirmwarePtr& aA, const IFirmwarePtr& aB) { return Compare(aA, aB) < 0; });
}

} // namespace dunel
