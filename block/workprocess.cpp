/*
 * Polling processes are kept in a list, each with its read entries and, while started, a work
 * thread. TWorkProcesses makes a process with callbacks that turn thread notices into list events;
 * Start passes them to a new TWorkThread together with the entry list. Entries follow their
 * sensors through sensor events and report a change through the owning list. References from
 * entries and callbacks back to their owners are weak, so neither keeps a process or list alive.
 * Loading fills processes but starts no thread.
 */
#include "block/workprocess.h"

#include "block/workthread.h"
#include "foundation/interfacecontainer.h"
#include "generics/collections/registrylookup.h"

namespace dunel {

namespace {

const QString kWpData = QStringLiteral("data");
const QString kWpRead = QStringLiteral("read");
const QString kWpProcess = QStringLiteral("process");
const QString kWpPeriod = QStringLiteral("period");
const QString kWpSensor = QStringLiteral("sensor");
const QString kWpStep = QStringLiteral("step");
const QString kWpKind = QStringLiteral("kind");
const QString kWpWait = QStringLiteral("wait");
const QString kWpWaitTimeout = QStringLiteral("wait_tmt");

// The children of a node that are elements.
std::vector<ILyxXmlNodePtr> ElementChildren(const ILyxXmlNodePtr& aNode) {
    std::vector<ILyxXmlNodePtr> out;
    for (const ILyxXmlNodePtr& child : aNode->ChildNodes()->ToArray())
        if (child->NodeType() == ntElement) out.push_back(child);
    return out;
}

// A missing attribute gives aDefault; one that is present goes to GetAttrInt whatever its text.
int32_t IntAttrOr(const ILyxXmlNodePtr& aNode, const QString& aName, int32_t aDefault) {
    return aNode->HasAttribute(aName) ? aNode->GetAttrInt(aName) : aDefault;
}

// The order is fixed, so a kind loaded as "ps" is saved as "sp". Neither kind gives an empty text,
// which loads back as neither.
QString KindText(TSensorReadKinds aKinds) {
    QString text;
    if (aKinds.Contains(srkAtStart)) text += u's';
    if (aKinds.Contains(srkPeriodically)) text += u'p';
    return text;
}

} // namespace

// ---- TSensorReadInfo --------------------------------------------------------------

TSensorReadInfo::TSensorReadInfo(TSensorReadKinds aReadKinds, int32_t aReadOnStep, TOnChange aOnChange)
    : fReadOnStep(aReadOnStep), fReadKinds(aReadKinds), fOnChange(std::move(aOnChange)) {}

// The sensor is set after construction because SetSensor subscribes with a shared reference to the
// entry, which does not exist yet inside the constructor.
std::shared_ptr<TSensorReadInfo> TSensorReadInfo::Create(const ISensorPtr& aSensor, TSensorReadKinds aReadKinds,
                                                         int32_t aReadOnStep, TOnChange aOnChange) {
    auto info = std::make_shared<TSensorReadInfo>(aReadKinds, aReadOnStep, std::move(aOnChange));
    info->SetSensor(aSensor);
    return info;
}

// The entry does not keep its sensor alive: this is null when none was set and also once the
// sensor is gone.
ISensorPtr TSensorReadInfo::Sensor() { return fSensor.Value().lock(); }

void TSensorReadInfo::SetSensor(const ISensorPtr& aValue) {
    const ISensorPtr old = Sensor();
    // Setting the same sensor again must not subscribe twice. A sensor that has already gone
    // compares as null here.
    if (old == aValue) return;
    const TSubscriberRef self = SelfAs<ISensorReadInfo>();
    if (old) old->Events()->Unsubscribe(self);
    // Stored before subscribing, so an event that arrives at once finds the new sensor as the
    // current one.
    fSensor.SetValue(aValue);
    if (aValue)
        aValue->Events()->Subscribe(self, TNotifyEvent<ISensor>::Of(this, &TSensorReadInfo::SensorEvent), {},
                                    TCallType::Sync);
}

void TSensorReadInfo::SensorEvent(const IEventPtr<ISensor>& aEvent) {
    switch (aEvent->Code()) {
    case EVENT_CODE_DELETE:
        SetSensor(nullptr);
        break;
    case EVENT_CODE_REPLACE: {
        // The successor is looked up by name in the list of the current sensor, not taken from the
        // event. If the sensor is gone, has no list or the name is not found, the entry ends up
        // without a sensor.
        const ISensorPtr current = Sensor();
        const ISensorsListPtr list = current ? current->Owner() : nullptr;
        SetSensor(list ? list->FindByName(current->Name()) : nullptr);
        break;
    }
    default:
        // Other events leave the entry as it was, so they skip the change notice below.
        return;
    }
    if (fOnChange) fOnChange();
}

// ---- TWorkProcess -----------------------------------------------------------------

TWorkProcess::TWorkProcess(std::weak_ptr<IWorkProcesses> aOwner, TInterfaceContainer* aInterfaceContainer,
                           TCallbacks aCallbacks, std::shared_ptr<IClock> aClock)
    : fOwner(std::move(aOwner)), fic(aInterfaceContainer),
      fSensorReadList(std::make_shared<TInterfacedThreadList<ISensorReadInfo>>(dupAccept)),
      fReadPeriod(TWorkThread::kDefaultReadPeriod), fCallbacks(std::move(aCallbacks)), fClock(std::move(aClock)) {
    CheckAssigned(fic, QStringLiteral("TWorkProcess"), QStringLiteral("aInterfaceContainer"));
}

// The weak reference held by the thread's callbacks no longer locks at this point, so a stop from
// here gives no end notice. Stop the process earlier if listeners need one.
TWorkProcess::~TWorkProcess() { Stop(); }

bool TWorkProcess::IsStarted() { return fThread && fThread->Started(); }

TWorkThread* TWorkProcess::Thread() { return fThread ? fThread->Thread() : nullptr; }

// Also serves as a restart: a running thread is stopped first and a new one made. The period is
// copied into the thread, so a later SetReadPeriod counts from the next Start, while the entry
// list is shared with it.
void TWorkProcess::Start() {
    Stop();
    auto thread = std::make_unique<TWorkThread>(fic, fSensorReadList, fClock);
    thread->SetReadPeriod(fReadPeriod);
    // The callbacks reach this process while it lives; none once it is going.
    const std::weak_ptr<IWorkProcess> self = SelfAs<IWorkProcess>();
    // The callbacks capture copies of the procedures and a weak reference, not this, so they can
    // still be called after the process has gone. Locking keeps the process alive for the length
    // of the call.
    thread->SetOnReadError([self, proc = fCallbacks.OnThreadError](TThread*, const QString& aMessage) {
        if (const IWorkProcessPtr process = self.lock(); process && proc) proc(process, aMessage);
    });
    thread->SetOnStartReaded([self, proc = fCallbacks.OnThreadStartReaded](TThread*) {
        if (const IWorkProcessPtr process = self.lock(); process && proc) proc(process);
    });
    thread->SetOnTerminate([self, proc = fCallbacks.OnThreadTerminate](TThread*) {
        if (const IWorkProcessPtr process = self.lock(); process && proc) proc(process);
    });
    fThread = std::make_shared<TThreadProxy<TWorkThread>>(std::move(thread));
    fThread->Start();
}

void TWorkProcess::Stop() {
    if (!fThread) return;
    // fThread is emptied before the thread is stopped. While the end notice runs, IsStarted is
    // already false, and a nested Stop returns at once.
    const std::shared_ptr<TThreadProxy<TWorkThread>> thread = std::move(fThread);
    thread->Stop();
}

// A null sensor is allowed and the entry is still added. Adding raises no event; the list hears of
// an entry when its sensor is deleted or replaced.
ISensorReadInfoPtr TWorkProcess::NewSensorReadinfo(const ISensorPtr& aSensor, TSensorReadKinds aReadKinds,
                                                   int32_t aReadOnStep) {
    // Copied out so that the entry's callback does not depend on this process, which the entry may
    // outlive.
    const std::weak_ptr<IWorkProcesses> owner = fOwner;
    ISensorReadInfoPtr info = TSensorReadInfo::Create(aSensor, aReadKinds, aReadOnStep, [owner] {
        if (const IWorkProcessesPtr list = owner.lock()) list->Events()->Call(EVENT_CODE_CHANGE);
    });
    fSensorReadList->Add(info);
    return info;
}

// Names are resolved at load time, so the sensors must be in the registry's list beforehand. An
// unknown name gives an entry without a sensor, and it is saved back without that attribute.
ISensorPtr TWorkProcess::FindSensor(const QString& aName) { return Get<ISensorsList>(*fic)->FindByName(aName); }

void TWorkProcess::LoadFromXML(const ILyxXmlNodePtr& aXML) {
    CheckAssigned(aXML, QStringLiteral("TWorkProcess.LoadFromXML"), QStringLiteral("aXML"));
    // The presence of a "Sensors" child selects the older form, and the newer one is then not
    // looked at. In both forms a missing period keeps the current value, and the loaded entries
    // replace those already there.
    if (const ILyxXmlNodePtr older = aXML->ChildNodes()->FindByNodeName(QStringLiteral("Sensors"))) {
        fReadPeriod = IntAttrOr(aXML, QStringLiteral("BaseCheckInterval"), fReadPeriod);
        fSensorReadList->Clear();
        for (const ILyxXmlNodePtr& child : ElementChildren(older)) {
            TSensorReadKinds kinds;
            if (child->GetAttrBool(QStringLiteral("ReadOnStart"))) kinds.Include(srkAtStart);
            if (child->GetAttrBool(QStringLiteral("AutoRead"))) kinds.Include(srkPeriodically);
            const QString name = child->HasAttribute(QStringLiteral("Name")) ? child->GetAttrs(QStringLiteral("Name")) : QString();
            // The count becomes the step in passes: with an interval of 500 and a count of 4, a
            // periodic entry comes due about every 2000 ms if the reads themselves take no time.
            NewSensorReadinfo(FindSensor(name), kinds, IntAttrOr(child, QStringLiteral("CheckIntervalCount"), 1));
        }
        return;
    }
    fReadPeriod = IntAttrOr(aXML, kWpPeriod, fReadPeriod);
    fSensorReadList->Clear();
    const ILyxXmlNodePtr data = aXML->ChildNodes()->FindByNodeName(kWpData);
    // The entries were cleared above, so a node without "data" leaves the process empty.
    if (!data) return;
    for (const ILyxXmlNodePtr& child : ElementChildren(data)) {
        // Only the letters found matter, not their order: "ps" sets both kinds, while "x" sets
        // neither and the entry is kept but not read.
        const QString kind = child->HasAttribute(kWpKind) ? child->GetAttrs(kWpKind) : QString();
        TSensorReadKinds kinds;
        if (kind.contains(u's')) kinds.Include(srkAtStart);
        if (kind.contains(u'p')) kinds.Include(srkPeriodically);
        const QString name = child->HasAttribute(kWpSensor) ? child->GetAttrs(kWpSensor) : QString();
        const ISensorReadInfoPtr info = NewSensorReadinfo(FindSensor(name), kinds, IntAttrOr(child, kWpStep, 1));
        // Just the value 1 means waiting; 0 or 2 turns it off. Without the attribute the entry
        // keeps its initial state, which is to wait.
        if (child->HasAttribute(kWpWait)) info->SetWaitForComplete(child->GetAttrInt(kWpWait) == 1);
        if (child->HasAttribute(kWpWaitTimeout)) info->SetWaitForCompleteTimeout(child->GetAttrInt(kWpWaitTimeout));
    }
}

void TWorkProcess::SaveToXML(const ILyxXmlNodePtr& aXML) {
    CheckAssigned(aXML, QStringLiteral("TWorkProcess.SaveToXML"), QStringLiteral("aXML"));
    // The process owns its whole node, so attributes left from earlier content go too.
    aXML->Attributes()->Clear();
    aXML->ChildNodes()->Clear();
    aXML->SetAttrInt(kWpPeriod, fReadPeriod);
    const ILyxXmlNodePtr data = aXML->ChildNodes()->AddElement(kWpData);
    auto entries = LockedList(fSensorReadList);
    for (const ISensorReadInfoPtr& info : entries->ToArray()) {
        const ILyxXmlNodePtr read = data->ChildNodes()->AddElement(kWpRead);
        if (const ISensorPtr sensor = info->Sensor()) read->SetAttrs(kWpSensor, sensor->Name());
        read->SetAttrInt(kWpStep, info->ReadOnStep());
        read->SetAttrs(kWpKind, KindText(info->ReadKinds()));
        // Written either way, so an entry that does not wait stays so.
        read->SetAttrInt(kWpWait, info->WaitForComplete() ? 1 : 0);
        if (info->WaitForCompleteTimeout() > 0) read->SetAttrInt(kWpWaitTimeout, info->WaitForCompleteTimeout());
    }
}

// ---- TWorkProcesses ---------------------------------------------------------------

TWorkProcesses::TWorkProcesses(TInterfaceContainer* aInterfaceContainer, std::shared_ptr<IClock> aClock)
    : TInterfacedList<IWorkProcess>(dupAccept), fic(aInterfaceContainer), fClock(std::move(aClock)) {
    CheckAssigned(fic, QStringLiteral("TWorkProcesses"), QStringLiteral("aInterfaceContainer"));
}

// The event source needs a shared reference to the list, so it is made after the list. A list
// built directly by the constructor has no fEvents, and its methods that raise events would fail.
std::shared_ptr<TWorkProcesses> TWorkProcesses::Create(TInterfaceContainer* aInterfaceContainer,
                                                       std::shared_ptr<IClock> aClock) {
    auto list = std::make_shared<TWorkProcesses>(aInterfaceContainer, std::move(aClock));
    list->fEvents = std::make_shared<TEventsWithData<IWorkProcesses, IWorkProcess>>(list->SelfAs<IWorkProcesses>());
    return list;
}

void TWorkProcesses::Clear() {
    // Stopped while they can still name themselves in the end notices.
    for (const IWorkProcessPtr& process : ToArray()) process->Stop();
    TInterfacedList<IWorkProcess>::Clear();
    // Sent last, when the list is already empty, and also when there was nothing to clear.
    fEvents->Call(EVENT_CODE_CLEAR);
}

IWorkProcessPtr TWorkProcesses::NewWorkProcess() {
    // A strong reference here would form a cycle, since the list owns the process and the process
    // owns these callbacks. The cast is dynamic because IWorkProcesses is a virtual base, from
    // which a static downcast is not allowed.
    const std::weak_ptr<TWorkProcesses> self = std::dynamic_pointer_cast<TWorkProcesses>(SelfAs<IWorkProcesses>());
    TWorkProcess::TCallbacks callbacks;
    callbacks.OnThreadError = [self](const IWorkProcessPtr& aProcess, const QString& aMessage) {
        const auto list = self.lock();
        if (!list) return;
        // Built by hand because this event carries both the process and the error text.
        const std::shared_ptr<IEventWithData<IWorkProcesses, IWorkProcess>> event =
            std::make_shared<TMessageEventWithData<IWorkProcesses, IWorkProcess>>(
                TUncounted<IWorkProcesses>::From(std::static_pointer_cast<IWorkProcesses>(list)), EVENT_CODE_MESSAGE,
                std::make_shared<TDataProvider<IWorkProcess>>(aProcess), aMessage);
        list->fEvents->Call(event);
    };
    callbacks.OnThreadStartReaded = [self](const IWorkProcessPtr& aProcess) {
        if (const auto list = self.lock()) list->fEvents->CallWith(kEventCodeStartReaded, aProcess);
    };
    callbacks.OnThreadTerminate = [self](const IWorkProcessPtr& aProcess) {
        if (const auto list = self.lock()) list->ThreadTerminated(aProcess);
    };
    auto process = std::make_shared<TWorkProcess>(SelfAs<IWorkProcesses>(), fic, std::move(callbacks), fClock);
    // No add event is raised here; LoadFromXML raises it itself, and other callers get none.
    Add(process);
    return process;
}

// Sends one notice with the process and, once no other process is started, a second one with the
// same code and no data. With two running, stopping both gives first, second, then the one without
// data.
void TWorkProcesses::ThreadTerminated(const IWorkProcessPtr& aProcess) {
    fEvents->CallWith(kEventCodeThreadEnded, aProcess);
    for (const IWorkProcessPtr& process : ToArray())
        if (process != aProcess && process->IsStarted()) return;
    fEvents->Call(kEventCodeThreadEnded);
}

// Appends to the list: loading a node with two processes twice gives four. Call Clear first to
// replace them.
void TWorkProcesses::LoadFromXML(const ILyxXmlNodePtr& aXML) {
    CheckAssigned(aXML, QStringLiteral("TWorkProcesses.LoadFromXML"), QStringLiteral("aXML"));
    for (const ILyxXmlNodePtr& child : ElementChildren(aXML)) {
        const IWorkProcessPtr process = NewWorkProcess();
        process->LoadFromXML(child);
        // Raised after the process has loaded, so listeners see its period and entries in place.
        fEvents->CallWith(EVENT_CODE_ADD, process);
    }
}

void TWorkProcesses::SaveToXML(const ILyxXmlNodePtr& aXML) {
    CheckAssigned(aXML, QStringLiteral("TWorkProcesses.SaveToXML"), QStringLiteral("aXML"));
    // Unlike a process, the list clears just the children, so attributes the caller put on this
    // node survive saving.
    aXML->ChildNodes()->Clear();
    for (const IWorkProcessPtr& process : ToArray()) process->SaveToXML(aXML->ChildNodes()->AddElement(kWpProcess));
}

// Processes already running are restarted, which sends their end notices as well. One change event
// follows for the whole list, even an empty one.
void TWorkProcesses::StartAll() {
    for (const IWorkProcessPtr& process : ToArray()) process->Start();
    fEvents->Call(EVENT_CODE_CHANGE);
}

void TWorkProcesses::StopAll() {
    for (const IWorkProcessPtr& process : ToArray()) process->Stop();
    // Comes after the end notices of the stopped processes, so a listener that asks IsStarted here
    // sees the final state.
    fEvents->Call(EVENT_CODE_CHANGE);
}

bool TWorkProcesses::IsStarted() {
    for (const IWorkProcessPtr& process : ToArray())
        if (process->IsStarted()) return true;
    return false;
}

} // namespace dunel
