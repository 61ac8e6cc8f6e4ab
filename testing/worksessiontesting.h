#pragma once
// The work session for tests, without a window: the package with a work
// section and the controller that serves it, and a session on the tab's
// services (the program's composition root) with a view that answers as a
// test says and keeps what the session showed. The controller runs on a
// pseudo-terminal (TSimPtyServer), so the real serial layer, the connection
// thread and the work processes run end to end.
//
//   TWorkSessionFixture work;                       // after a TMainFrameTestHost
//   TSimPtyServer server(WorkController("Клиент-7"), {.LinkPath = link});
//   work.Connect(server);
//   ASSERT_TRUE(PumpUntil([&] { return work.Polling(); }, kWorkWait));
//
// Main thread.

#include <gtest/gtest.h>

#include "block/blockmain.h"
#include "block/request.h"
#include "block/workprocess.h"
#include "clients/clients.h"
#include "foundation/mainthread.h"
#include "orn/firmware/collection.h"
#include "orn/tab/tabservices.h"
#include "shell/worksession.h"
#include "testing/firmwarefixture.h"
#include "testing/gate.h"
#include "testing/firmwareimages.h"
#include "testing/mainframetesting.h"
#include "testing/pump.h"
#include "testing/sessionscenarios.h"
#include "testing/simpty.h"
#include "testing/testfont.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace dunel {

inline constexpr int kWorkWait = 60000;
inline constexpr int kWorkEepromSize = 0x1C20;
inline const QString kWorkFirmwareID = QStringLiteral("FW1");

// The dashboard package with a work section: "S" (the four numbers, read
// with commands 0x20/0x21 every pass), "EE" (the controller's EEPROM, read
// once at the start, kept for restore points) and "Push" (what the
// controller sends by itself with command 0x31). With aClock, the first
// four bytes of "S" are also the controller's millisecond counter, the
// package's time parameter "Время" (the recording's time). aSettingsRead:
// the command that reads "EE" (another than the flash read of the
// controller's information lets a test lose its replies alone).
inline IFirmwarePtr WorkPackage(const QString& aID = kWorkFirmwareID, bool aClock = false, uint8_t aSettingsRead = 0x0A) {
    IFirmwarePtr firmware = MakeDashboardFirmware(aID, {}, QString::fromLatin1(kTestFontFamily));
    SetFixtureSection(firmware->WorkXML(), QStringLiteral("Sensors"),
                      QStringLiteral(R"(<Sensors>)"
                                     R"(<s cn="TNewBlockSensor" n="S"><p><p n="sz">8</p><p n="r">20</p><p n="rc">21</p></p></s>)"
                                     R"(<s cn="TNewBlockEEPROMSensor" n="EE"><p><p n="sz">%1</p><p n="bs">240</p>)"
                                     R"(<p n="r">%2</p><p n="w">0B</p><p n="a">1E00</p></p><r a="1"/></s>)"
                                     R"(<s cn="TNewBlockSensor" n="Push"><p><p n="sz">2</p><p n="r">31</p></p></s>)"
                                     R"(</Sensors>)")
                          .arg(kWorkEepromSize)
                          .arg(QString::number(aSettingsRead, 16).toUpper().rightJustified(2, u'0')));
    SetFixtureSection(firmware->WorkXML(), QStringLiteral("Work"),
                      QStringLiteral(R"(<Work><process period="40"><data><read sensor="EE" kind="s"/>)"
                                     R"(<read sensor="S" kind="sp"/></data></process></Work>)"));
    firmware->Props()->ParamCaptions()->SetValue(QStringLiteral("P0"), QStringLiteral("Обороты"));
    if (aClock) {
        const ILyxXmlNodePtr parameters = firmware->WorkXML()->ChildNodes()->GetItems(QStringLiteral("Parameters"));
        auto time = std::make_shared<TLyxXmlNode>(QString());
        LoadNodeFromXmlText(time, QStringLiteral(R"(<p cn="TBlockTimeParameter" Name="Время"><Props><p n="at">1</p>)"
                                                 R"(<p n="mul">0.001</p></Props><SensorInfo><s n="S"/>)"
                                                 R"(<Part Start="0" Size="4"/></SensorInfo></p>)"),
                           true);
        const ILyxXmlNodePtr added = parameters->AddElement(QStringLiteral("p"));
        added->Assign(time);
        added->SetNodeName(QStringLiteral("p"));
        firmware->Props()->SetTimeParameterName(QStringLiteral("Время"));
    }
    return firmware;
}

// The work package with aValues two-byte values kept in restore points,
// each with a caption of the package's parameter list ("P<i>" shown as
// "Величина <i>"), so that the restore points and the client keep aValues
// values. They lie over "S", a block of ValuesBlockSize bytes (at most what
// the controller sends in one reply): past the first 120 values, each
// shares its place with one before it.
inline int ValuesBlockSize(int aValues) { return std::min(2 * aValues, 240); }
inline IFirmwarePtr WorkPackageOfValues(const QString& aID, int aValues) {
    IFirmwarePtr firmware = WorkPackage(aID);
    const int block = ValuesBlockSize(aValues);
    QString parameters = QStringLiteral("<Parameters>");
    for (int i = 0; i < aValues; ++i)
        parameters += QStringLiteral(R"(<p cn="TCardinalParameter" Name="P%1" dvs="true" dv="%2"><SensorInfo><s n="S"/>)"
                                     R"(<Part Start="%3" Size="2"/></SensorInfo></p>)")
                          .arg(i)
                          .arg(i + 1)
                          .arg((2 * i) % block);
    SetFixtureSection(firmware->WorkXML(), QStringLiteral("Parameters"), parameters + QStringLiteral("</Parameters>"));
    SetFixtureSection(firmware->WorkXML(), QStringLiteral("Sensors"),
                      QStringLiteral(R"(<Sensors><s cn="TNewBlockSensor" n="S"><p><p n="sz">%1</p><p n="r">20</p><p n="rc">21</p></p></s>)"
                                     R"(<s cn="TNewBlockEEPROMSensor" n="EE"><p><p n="sz">%2</p><p n="bs">240</p>)"
                                     R"(<p n="r">0A</p><p n="w">0B</p><p n="a">1E00</p></p><r a="1"/></s></Sensors>)")
                          .arg(block)
                          .arg(kWorkEepromSize));
    for (int i = 0; i < aValues; ++i)
        firmware->Props()->ParamCaptions()->SetValue(QStringLiteral("P%1").arg(i), QStringLiteral("Величина %1").arg(i));
    return firmware;
}

// A package with controller images, one page of blocks after another: on a
// slow line its programming takes a while.
inline IFirmwarePtr ImagesPackage(const QString& aID) {
    const auto package = MakeTestPackage(aID);
    package->Main()->Files()->Add(MakeTestImageFile(
        QStringLiteral("main"), idtMain,
        {{.Address = 0x000}, {.Address = 0x040}, {.Address = 0x080}, {.Address = 0x0C0}, {.Address = 0x100, .Page = 1},
         {.Address = 0x140, .Page = 1}, {.Address = 0x180, .Page = 1}, {.Address = 0x1C0, .Page = 1}}));
    package->Load();
    return package;
}

// The settings part of the EEPROM (the package name lies above it).
inline TBytes EepromPattern(uint8_t aSeed) {
    TBytes bytes(kWorkEepromSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + aSeed);
    return bytes;
}

// The controller: package FW1, the numbers 1..4, the EEPROM pattern.
// The records a recording's data reaches: one past the last data index of
// any history (a read pass that got nothing leaves no data).
template <typename TSensors, typename TParameters>
int32_t RecordsWithData(const TSensors& aSensors, const TParameters& aParameters) {
    int32_t records = 0;
    const auto reach = [&records](const IHistoryPtr& aHistory) {
        if (aHistory->Count() > 0) records = std::max(records, aHistory->GetDataIndex(aHistory->Count() - 1) + 1);
    };
    for (const auto& sensor : aSensors->ToArray())
        if (sensor->NeedHistory()) reach(sensor->History());
    for (const auto& parameter : aParameters->ToArray())
        if (parameter->NeedHistory()) reach(parameter->History());
    return records;
}

// A recording saved at its stop holds the records that had data then; the
// pass under way at the stop may complete its data after the save.
template <typename TSensors, typename TParameters>
::testing::AssertionResult SavedAtStop(int32_t aSaved, const TSensors& aSensors, const TParameters& aParameters) {
    const int32_t held = RecordsWithData(aSensors, aParameters);
    if (aSaved <= held && aSaved >= held - 1) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "saved " << aSaved << " records, the histories hold " << held;
}

// Every history a recording keeps has a record of its first index: the
// recording's first record holds every value.
template <typename TSensors, typename TParameters>
::testing::AssertionResult FirstRecordWhole(TSensors& aSensors, TParameters& aParameters) {
    QStringList missing;
    const auto look = [&](const QString& aName, const IHistoryPtr& aHistory) {
        if (aHistory->Count() == 0 || aHistory->GetDataIndex(0) != 0) missing << aName;
    };
    for (const auto& sensor : aSensors.ToArray())
        if (sensor->NeedHistory()) look(sensor->Name(), sensor->History());
    for (const auto& parameter : aParameters.ToArray())
        if (parameter->NeedHistory()) look(parameter->Name(), parameter->History());
    if (missing.isEmpty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no record of the first index: " << missing.join(u' ').toStdString();
}

inline TSimController WorkController(const QString& aClientID) {
    TSimController sim = ExampleController();
    sim.SetFirmwareID(kWorkFirmwareID);
    sim.DefineBlock(0x20, 0x21, H("01 00 02 00 03 00 04 00"));
    sim.WriteArea(TSimArea::smaEEPROM, 0, EepromPattern(1));
    // The client identifier lies in the EEPROM at 0x1C00.
    sim.SetClientID(aClientID);
    return sim;
}

// The controller's millisecond counter (the first four bytes of "S").
inline void SetWorkCounter(TSimController& aSim, uint32_t aMs) {
    for (int i = 0; i < 4; ++i) aSim.Block(0x20)[i] = static_cast<uint8_t>(aMs >> (8 * i));
}

struct TSessionMessage {
    TSessionMsgKind Kind;
    QString Caption;
    QString Text;
    TSessionMsgPlace Place = TSessionMsgPlace::spToolBar;
};

// The window's side, as a test plays it. The identity question answers
// itself where the identity form asks nothing (a controller whose serial
// number and identifier the archive knows together, or one new to the
// archive with an identifier); otherwise the next of IdentityAnswers is
// taken (none left: cancelled).
class TSessionView : public IWorkSessionView {
public:
    TMainTabServices* Services = nullptr;
    TWorkSession* Session = nullptr;
    std::shared_ptr<IFirmwareCollection> Collection;

    IClientPtr CurrentClient;
    std::vector<TSessionMessage> Messages;
    QString Banner;
    QString BannerHeader;
    bool PanelShown = false;
    bool BannerIsError = false;
    // Questions the session withdrew.
    int Withdrawn = 0;
    QStringList Selections;          // the info texts of package selections
    // What the user picks in the next selections (none left: closed
    // without a choice).
    std::deque<IFirmwarePtr> PackageChoices;
    // What happens while a selection is open (none: nothing).
    std::function<void()> OnSelection;
    // Called once a package's lists have been loaded, before anything is read for them.
    std::function<void()> OnPackageLoaded;
    // The chosen package opens as the tab opens one it has still to read:
    // after the read, behind what the connection step queued meanwhile.
    bool ChoiceAfterItsRead = false;
    QStringList Programmed;          // packages the programming window ran for
    // The programming window (none: it succeeds at once).
    std::function<bool(const IFirmwarePtr& aFirmware, bool aForce)> Program;
    // The connection's state when the view last showed the session's state.
    std::optional<TConnectionState> ShownState;
    std::deque<std::function<std::optional<TIdentityAnswer>(const TIdentityQuestion&)>> IdentityAnswers;
    int IdentityQuestions = 0;
    std::deque<std::optional<TConnectChoice>> ConnectAnswers;
    std::optional<IRestorePointPtr> RestorePointAnswer;
    // What happens while the restore point is chosen (none: nothing).
    std::function<void()> OnRestorePoint;
    int RestorePointQuestions = 0;
    std::deque<bool> YesNoAnswers;
    QStringList YesNoQuestions;
    int StateChanges = 0;
    // What happens each time the session has shown the connection's state.
    std::function<void()> OnStateChanged;
    bool QuitAsked = false;
    int PackageLoads = 0;

    void LoadPackage(const QString& aFirmwareID, TPackageLoaded aDone, TPackageFailed aError) override {
        ++PackageLoads;
        ReadPackage(aFirmwareID, [this, aFirmwareID] { Apply(Collection->FindByID(aFirmwareID)); }, std::move(aDone),
                    std::move(aError));
    }
    // Read at once, applied as a queued step, as the tab does it.
    void ReadPackage(const QString& aFirmwareID, std::function<void()> aThen, TPackageLoaded aDone,
                     TPackageFailed aError) override {
        const IFirmwarePtr package = Collection->FindByID(aFirmwareID);
        MainThread().Queue([=] {
            try {
                if (package && !package->IsLoaded()) package->Load();
                aThen();
            } catch (const std::exception& e) {
                const auto* coded = dynamic_cast<const ECodeError*>(&e);
                if (aError) aError(coded ? static_cast<int32_t>(coded->ErrorCode) : 500, ExceptionMessage(e));
                return;
            }
            if (aDone) aDone();
        }, std::weak_ptr<const void>(fAlive));
    }
    // A chosen package opens once it has been read, as the tab does it.
    bool SelectPackage(const QString& aInfoText, const QString&, int) override {
        Selections << aInfoText;
        if (OnSelection) OnSelection();
        if (PackageChoices.empty()) return false;
        const IFirmwarePtr chosen = PackageChoices.front();
        PackageChoices.pop_front();
        const std::weak_ptr<const void> alive(fAlive);
        const auto open = [this, chosen] {
            try {
                Session->OpenSelectedFirmware(chosen);
            } catch (const std::exception& e) {
                Messages.push_back({TSessionMsgKind::smError, QStringLiteral("Ошибка"), ExceptionMessage(e)});
            }
        };
        if (ChoiceAfterItsRead) MainThread().Queue([open, alive] { MainThread().Queue(open, alive); }, alive);
        else MainThread().Queue(open, alive);
        return true;
    }
    bool ProgramPackage(const IFirmwarePtr& aFirmware, bool aForce) override {
        Programmed << aFirmware->Props()->ID();
        return Program ? Program(aFirmware, aForce) : true;
    }
    IClientPtr Client() override { return CurrentClient; }
    void SetClient(const IClientPtr& aClient) override {
        CurrentClient = aClient;
        Services->SysVars()->NewOrUpdate(kSysVarClientID, aClient ? aClient->ClientID() : QString());
        ++StateChanges;
    }
    std::optional<TIdentityAnswer> AskIdentity(const TIdentityQuestion& aQuestion) override {
        const auto clients = Find<IClients>(GlobalInterfaceContainer());
        if (const IClientPtr known = clients->FindClientBySerialNumber(aQuestion.SerialNumber)) {
            if (known->ClientID() == aQuestion.ConnectedClientID) return TIdentityAnswer{.Client = known};
        } else if (!aQuestion.ConnectedClientID.isEmpty() && !clients->FindClientByClientID(aQuestion.ConnectedClientID)) {
            return TIdentityAnswer{};
        }
        ++IdentityQuestions;
        if (IdentityAnswers.empty()) return std::nullopt;
        auto answer = std::move(IdentityAnswers.front());
        IdentityAnswers.pop_front();
        return answer(aQuestion);
    }
    std::optional<TConnectChoice> AskConnect(const QString&) override {
        if (ConnectAnswers.empty()) return std::nullopt;
        auto answer = ConnectAnswers.front();
        ConnectAnswers.pop_front();
        return answer;
    }
    std::optional<IRestorePointPtr> AskRestorePoint(const IClientPtr&) override {
        ++RestorePointQuestions;
        if (OnRestorePoint) OnRestorePoint();
        return RestorePointAnswer;
    }
    bool AskYesNo(const QString& aText, const QString&) override {
        YesNoQuestions << aText;
        if (YesNoAnswers.empty()) return false;
        const bool answer = YesNoAnswers.front();
        YesNoAnswers.pop_front();
        return answer;
    }
    void Message(TSessionMsgKind aKind, const QString& aCaption, const QString& aText, TSessionMsgPlace aPlace) override {
        Messages.push_back({aKind, aCaption, aText, aPlace});
    }
    void ShowPanelError(const QString& aText, const QString& aHeader) override {
        Banner = aText;
        BannerHeader = aHeader;
        PanelShown = true;
        BannerIsError = true;
    }
    void ShowPanelInfo(const QString& aText, const QString& aHeader) override {
        ShowPanelError(aText, aHeader);
        BannerIsError = false;
    }
    void WithdrawQuestion() override { ++Withdrawn; }
    void HidePanel() override { PanelShown = false; }
    void StateChanged() override {
        ++StateChanges;
        ShownState = Services->Connection()->ConnectionState();
        if (OnStateChanged) OnStateChanged();
    }
    void Quit() override { QuitAsked = true; }

    QStringList Captions() const {
        QStringList captions;
        for (const TSessionMessage& m : Messages) captions << m.Caption;
        return captions;
    }
    bool Said(const QString& aCaption) const { return Captions().contains(aCaption); }
    std::string Report() const {
        QStringList lines;
        for (const TSessionMessage& m : Messages) lines << m.Caption + QStringLiteral(": ") + m.Text;
        lines << QStringLiteral("banner: ") + Banner;
        return lines.join(u'\n').toStdString();
    }

private:
    // The package's lists as the tab loads them, without a dashboard.
    void Apply(const IFirmwarePtr& aPackage) {
        if (!aPackage) throw ECodeError(404, QStringLiteral("Прошивка не найдена!"));
        if (Services->Firmware()) {
            Session->PackageClosing();
            Services->Parameters()->Clear();
            Services->Sensors()->Clear();
        }
        Services->SetFirmware(aPackage);
        const ILyxXmlNodePtr work = aPackage->WorkXML();
        Services->Sensors()->LoadFromXML(work->ChildNodes()->GetItems(QStringLiteral("Sensors")));
        Services->Parameters()->LoadFromXML(work->ChildNodes()->GetItems(QStringLiteral("Parameters")));
        Session->PackageLoaded();
        for (const ISensorPtr& sensor : Services->Sensors()->ToArray()) sensor->Init(true);
        for (const IParameterPtr& parameter : Services->Parameters()->ToArray()) parameter->Init();
        Services->InitHistory();
        if (OnPackageLoaded) OnPackageLoaded();
    }

    std::shared_ptr<int> fAlive = std::make_shared<int>(0);
};

// A request that only notes that it ran: queued behind everything the
// connection had to do, it tells when all of that has been done.
class TMarkRequest : public TCustomRequest {
public:
    explicit TMarkRequest(std::shared_ptr<std::atomic<bool>> aRan) : fRan(std::move(aRan)) {}
    void Execute(const std::shared_ptr<IBlockOperate>&) override { *fRan = true; }
    QString ClassName() const override { return QStringLiteral("TMarkRequest"); }

private:
    std::shared_ptr<std::atomic<bool>> fRan;
};

// A request that holds the connection's thread at a gate: the connection
// does nothing else meanwhile, as on a line frozen in the middle of an
// exchange.
class TGateRequest : public TCustomRequest, public TGate {
public:
    void Execute(const std::shared_ptr<IBlockOperate>&) override { Pass(); }
    QString ClassName() const override { return QStringLiteral("TGateRequest"); }
};

// Waits until a work session has taken in everything its connection did:
// rounds of a request queued behind all of the connection's work, until one
// brings no announcement of the connection, no request, no step and nothing
// shown (aShown: a count of what the window showed), with the controller's
// record up to date. What a change or a lost reply could still bring about
// has come by then. Main thread.
class TSessionSettle {
public:
    TSessionSettle(TWorkSession& aSession, std::function<int()> aShown)
        : fSession(aSession), fBlock(aSession.Block()), fShown(std::move(aShown)) {
        fAnnounced = fBlock->Events()->SubscribeFunc(
            fCounter,
            [this](const IEventPtr<IBlock>& aEvent) {
                if (aEvent->Code() == EVENT_CODE_CONNECTION_CHANGED) ++fAnnouncements;
            },
            {}, TCallType::Sync);
    }
    // May outlive the session.
    ~TSessionSettle() { fBlock->Events()->Unsubscribe(fAnnounced); }
    TSessionSettle(const TSessionSettle&) = delete;
    TSessionSettle& operator=(const TSessionSettle&) = delete;

    ::testing::AssertionResult operator()() {
        const IBlockPtr& block = fBlock;
        for (int round = 0; round < 50; ++round) {
            const int announced = fAnnouncements;
            const int shown = fShown();
            // The controller comes back from a restart or a lost reply first,
            // and the link reads it again.
            if (!PumpUntil([&] { return block->Connected() && block->Known(); }, kWorkWait))
                return ::testing::AssertionFailure() << "the controller is not connected, or not read again";
            auto ran = std::make_shared<std::atomic<bool>>(false);
            block->Request(std::make_shared<TMarkRequest>(ran));
            if (!PumpUntil([&] { return ran->load() && !fSession.CheckingBlock(); }, kWorkWait))
                return ::testing::AssertionFailure() << "the connection's work did not end";
            MainThread().ProcessPending();
            if (announced == fAnnouncements && shown == fShown() && block->RequestsCount() == 0 && !fSession.CheckingBlock() &&
                block->Info()->UpToDate())
                return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the session never came to rest";
    }

private:
    TWorkSession& fSession;
    const IBlockPtr fBlock;
    std::function<int()> fShown;
    std::atomic<int> fAnnouncements{0};
    std::shared_ptr<int> fCounter = std::make_shared<int>(0);
    typename IEvents<IBlock>::Subscription fAnnounced{};
};

// One reply of the controller on aServer is lost: the link gives its send
// up and reads the controller again, in a session of its own. Waits until
// it has.
inline ::testing::AssertionResult LoseAReply(TSimPtyServer& aServer, const IBlockPtr& aBlock) {
    const auto session = [&] { return aServer.Access([](TSimController& s) { return static_cast<int32_t>(s.SessionID()); }); };
    const int32_t before = session();
    aServer.Access([](TSimController& s) { s.InjectFault({.Kind = TSimFaultKind::sfDropReply}); });
    if (PumpUntil([&] { return aServer.Access([](TSimController& s) { return s.PendingFaults(); }) == 0 && session() != before &&
                               aBlock->Info()->UpToDate() && aBlock->Connected(); },
                  kWorkWait))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the controller was not read again after a lost reply";
}

// A work session over a new tab's services; the program's services come
// from a TMainFrameTestHost made before it, the client archive from the
// data folder.
struct TWorkSessionFixture {
    // aReceiveTimeout: how long the link waits for a reply; tests that must
    // not see the line lost by the machine's load alone wait longer.
    explicit TWorkSessionFixture(TMainFrameTestHost& aHost, TWorkSessionOptions aOptions = {},
                                 std::shared_ptr<IClock> aProcessClock = {}, int32_t aReceiveTimeout = 300)
        : Clients(MakeClients(aHost.Folder() + QStringLiteral("/storage/"))),
          Services(std::make_unique<TMainTabServices>(TTabOptions{
              .WorkMode = wmWork,
              .Connection = std::make_shared<TBlock>(ProgramSession(aReceiveTimeout)),
              .Clock = std::move(aProcessClock)})) {
        View.Services = Services.get();
        View.Collection = aHost.Collection();
        Session = std::make_unique<TWorkSession>(*Services, View, std::move(aOptions));
        View.Session = Session.get();
        fSettle = std::make_unique<TSessionSettle>(*Session, [this] { return View.StateChanges; });
    }
    ~TWorkSessionFixture() {
        fSettle.reset();
        Session.reset();
        MainThread().ProcessPending();
    }

    // A session as the program makes it: the controller's information is
    // asked for at every connection check (a port may now lead to another
    // controller).
    static std::shared_ptr<TNewBlockOperate> ProgramSession(int32_t aReceiveTimeout = 300) {
        auto op = SessionOn(nullptr, {}, aReceiveTimeout);
        op->SetConnectionInfo(nullptr);
        return op;
    }
    static std::shared_ptr<IClients> MakeClients(const QString& aFolder) {
        QDir().mkpath(aFolder);
        return TClients::Create(aFolder);
    }

    // The recording's saves are in their files: the one that follows the
    // last process's end (queued by then) and those under way.
    void WaitSaved() {
        MainThread().ProcessPending();
        Session->WaitRecordingSaved();
    }
    // "Остановить", and the recording's save landed.
    ::testing::AssertionResult StopAndWaitSaved() {
        Session->StopReceiving();
        if (!PumpUntil([&] { return !Session->Polling(); }, kWorkWait)) return ::testing::AssertionFailure() << "still polling";
        WaitSaved();
        return ::testing::AssertionSuccess();
    }

    // Serves aServer and opens its port, as a desktop node naming it does.
    void Connect(TSimPtyServer& aServer) {
        aServer.Start();
        Session->OpenPort(aServer.PortPath(), 0);
    }
    bool Polling() { return Services->Firmware() && View.CurrentClient && Session->Polling(); }
    // Connects, waits for polling and starts recording; false when polling
    // never began.
    bool ConnectAndRecord(TSimPtyServer& aServer) {
        Connect(aServer);
        if (!PumpUntil([&] { return Polling(); }, kWorkWait)) return false;
        Session->StartRecording();
        return true;
    }
    // See TSessionSettle.
    ::testing::AssertionResult Settle() { return (*fSettle)(); }
    // The current value of a parameter (-1 without one).
    double Value(const QString& aName) {
        const IParameterPtr p = Services->Parameters()->FindByName(aName);
        return p ? p->Data()->AsFloat() : -1;
    }

    TScopedGlobalService<IClients> Clients;
    std::unique_ptr<TMainTabServices> Services;
    TSessionView View;
    std::unique_ptr<TWorkSession> Session;

private:
    std::unique_ptr<TSessionSettle> fSettle;
};

} // namespace dunel
