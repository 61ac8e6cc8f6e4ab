#include "foundation/interfacecontainer.h"

#include "foundation/diag.h"
#include "foundation/format.h"
#include "foundation/utils.h"

namespace dunel {

namespace {

class TLockScope {
public:
    explicit TLockScope(ILockable& aLock) : fLock(aLock) { fLock.Lock(); }
    ~TLockScope() { fLock.Unlock(); }
    TLockScope(const TLockScope&) = delete;
    TLockScope& operator=(const TLockScope&) = delete;

private:
    ILockable& fLock;
};

const QString kModule = QStringLiteral("InterfaceContainer");

} // namespace

EInterfaceNotFound::EInterfaceNotFound(const QString& aName)
    : Exception(Format(QStringLiteral("Interface \"%s\" not found!"), {aName})) {}

TInterfaceContainer::~TInterfaceContainer() {
    // Taken out of the map under the lock, released after it: a service's
    // destructor may still look into this registry and must find it
    // consistent (and empty), and one that waits for a thread (a controller
    // connection) must not hold the lock that thread may be waiting for.
    QHash<QString, TFactory> entries;
    {
        TLockScope lock(fLock);
        // Callbacks added while these run are not run.
        std::vector<TProc> callbacks;
        callbacks.swap(fOnDestroyArray);
        for (const TProc& callback : callbacks) {
            try {
                callback();
            } catch (const std::exception& e) {
                ReportDiag(TDiagLevel::Warning, kModule, QStringLiteral("Destruction callback failed: ") + ExceptionMessage(e));
            } catch (...) {
                ReportDiag(TDiagLevel::Warning, kModule, QStringLiteral("Destruction callback failed"));
            }
        }
        entries.swap(fDict);
    }
    try {
        entries.clear();
    } catch (...) {
    }
    TLockScope lock(fLock);
    std::vector<TProc> late;
    late.swap(fOnDestroyArray);
}

bool TInterfaceContainer::CallFactory(const QString& aName, TInterfaceRef& aResult) {
    TLockScope lock(fLock);
    // A counted copy: the factory may unregister its own entry while it runs.
    const TFactory factory = fDict.value(aName);
    if (!factory) return false;
    aResult = (*factory)();
    return true;
}

TInterfaceRef TInterfaceContainer::Find(const QString& aName) {
    TInterfaceRef result;
    CallFactory(aName, result);
    return result;
}

TInterfaceRef TInterfaceContainer::Get(const QString& aName) {
    TInterfaceRef result;
    if (!CallFactory(aName, result)) throw EInterfaceNotFound(aName);
    return result;
}

void TInterfaceContainer::Add(const QString& aName, TFactory aFactory) {
    TLockScope lock(fLock);
    if (fDict.contains(aName)) throw EListError(QStringLiteral("Duplicates not allowed"));
    fDict.insert(aName, std::move(aFactory));
}

void TInterfaceContainer::Reg(const QString& aName, TInterfaceRef aInterface) {
    // Made before the lock is taken; on a duplicate it is dropped with its reference.
    auto factory = std::make_shared<const TInterfaceFunc>([ref = std::move(aInterface)] { return ref; });
    Add(aName, std::move(factory));
}

void TInterfaceContainer::Reg(const QString& aName, TInterfaceFunc aGetObjectFunc) {
    CheckAssigned(aGetObjectFunc, QStringLiteral("TInterfaceContainer.Reg"), QStringLiteral("aGetObjectFunc"));
    Add(aName, std::make_shared<const TInterfaceFunc>(std::move(aGetObjectFunc)));
}

void TInterfaceContainer::UnregAll() {
    QHash<QString, TFactory> removed;
    TLockScope lock(fLock);
    removed.swap(fDict);
    // The services are released after the lock (declared before it), when
    // the map is already consistent.
}

void TInterfaceContainer::Unreg(const QString& aName) {
    TFactory removed;
    TLockScope lock(fLock);
    removed = fDict.take(aName);
}

bool TInterfaceContainer::Exists(const QString& aName) {
    TLockScope lock(fLock);
    return fDict.contains(aName);
}

void TInterfaceContainer::OnDestroyAdd(TProc aProc) {
    TLockScope lock(fLock);
    fOnDestroyArray.push_back(std::move(aProc));
}

TInterfaceContainer& GlobalInterfaceContainer() {
    static TInterfaceContainer* const global = new TInterfaceContainer();
    return *global;
}

} // namespace dunel
