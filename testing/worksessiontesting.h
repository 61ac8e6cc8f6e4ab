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
#include "block/workprocess.h"
#include "clients/clients.h"
#include "foundation/mainthread.h"
#include "orn/firmware/collection.h"
#include "orn/tab/tabservices.h"
#include "shell/worksession.h"
#include "testing/firmwarefixture.h"
#include "testing/mainframetesting.h"
#include "testing/pump.h"
#include "testing/sessionscenarios.h"
#include "testing/simpty.h"
#include "testing/testfont.h"

#include <deque>
#include <memory>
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
// package's time parameter "Время" (the recording's time).
inline IFirmwarePtr WorkPackage(const QString& aID = kWorkFirmwareID, bool aClock = false) {
    IFirmwarePtr firmware = MakeDashboardFirmware(aID, {}, QString::fromLatin1(kTestFontFamily));
    SetFixtureSection(firmware->WorkXML(), QStringLiteral("Sensors"),
                      QStringLiteral(R"(<Sensors>)"
                                     R"(<s cn="TNewBlockSensor" n="S"><p><p n="sz">8</p><p n="r">20</p><p n="rc">21</p></p></s>)"
                                     R"(<s cn="TNewBlockEEPROMSensor" n="EE"><p><p n="sz">%1</p><p n="bs">240</p>)"
                                     R"(<p n="r">0A</p><p n="w">0B</p><p n="a">1E00</p></p><r a="1"/></s>)"
                                     R"(<s cn="TNewBlockSensor" n="Push"><p><p n="sz">2</p><p n="r">31</p></p></s>)"
                                     R"(</Sensors>)")
                          .arg(kWorkEepromSize));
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
    QStringList Selections;          // the info texts of package selections
    // What the user picks in the next selections (none left: closed
    // without a choice).
    std::deque<IFirmwarePtr> PackageChoices;
    QStringList Programmed;          // packages the programming window ran for
    // The programming window (none: it succeeds at once).
    std::function<bool(const IFirmwarePtr& aFirmware, bool aForce)> Program;
    // The connection's state when the view last showed the session's state.
    std::optional<TConnectionState> ShownState;
    std::deque<std::function<std::optional<TIdentityAnswer>(const TIdentityQuestion&)>> IdentityAnswers;
    int IdentityQuestions = 0;
    std::deque<std::optional<TConnectChoice>> ConnectAnswers;
    std::optional<IRestorePointPtr> RestorePointAnswer;
    std::deque<bool> YesNoAnswers;
    QStringList YesNoQuestions;
    int StateChanges = 0;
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
        if (PackageChoices.empty()) return false;
        const IFirmwarePtr chosen = PackageChoices.front();
        PackageChoices.pop_front();
        MainThread().Queue([this, chosen] {
            try {
                Session->OpenSelectedFirmware(chosen);
            } catch (const std::exception& e) {
                Messages.push_back({TSessionMsgKind::smError, QStringLiteral("Ошибка"), ExceptionMessage(e)});
            }
        }, std::weak_ptr<const void>(fAlive));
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
    std::optional<IRestorePointPtr> AskRestorePoint(const IClientPtr&) override { return RestorePointAnswer; }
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
    }
    void HidePanel() override { PanelShown = false; }
    void StateChanged() override {
        ++StateChanges;
        ShownState = Services->Connection()->ConnectionState();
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
    }

    std::shared_ptr<int> fAlive = std::make_shared<int>(0);
};

// A work session over a new tab's services; the program's services come
// from a TMainFrameTestHost made before it, the client archive from the
// data folder.
struct TWorkSessionFixture {
    explicit TWorkSessionFixture(TMainFrameTestHost& aHost, TWorkSessionOptions aOptions = {},
                                 std::shared_ptr<IClock> aProcessClock = {})
        : Clients(MakeClients(aHost.Folder() + QStringLiteral("/storage/"))),
          Services(std::make_unique<TMainTabServices>(TTabOptions{
              .WorkMode = wmWork,
              .Connection = std::make_shared<TBlock>(ProgramSession()),
              .Clock = std::move(aProcessClock)})) {
        View.Services = Services.get();
        View.Collection = aHost.Collection();
        Session = std::make_unique<TWorkSession>(*Services, View, std::move(aOptions));
        View.Session = Session.get();
    }
    ~TWorkSessionFixture() {
        Session.reset();
        MainThread().ProcessPending();
    }

    // A session as the program makes it: the controller's information is
    // asked for at every connection check (a port may now lead to another
    // controller).
    static std::shared_ptr<TNewBlockOperate> ProgramSession() {
        auto op = SessionOn(nullptr);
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
    // The current value of a parameter (-1 without one).
    double Value(const QString& aName) {
        const IParameterPtr p = Services->Parameters()->FindByName(aName);
        return p ? p->Data()->AsFloat() : -1;
    }

    TScopedGlobalService<IClients> Clients;
    std::unique_ptr<TMainTabServices> Services;
    TSessionView View;
    std::unique_ptr<TWorkSession> Session;
};

} // namespace dunel
