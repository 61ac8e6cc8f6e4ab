// A controller that restarts under a polling work session, against the
// simulated controller on a pseudo-terminal, on the local port and through
// the relay stand-in: whatever session the link had to start for it, the
// connect workflow acts on what the controller says after its restart, never
// on what it said before.

#include "shell/worksession.h"

#include "block/ui/firmwareprogform.h"
#include "controls/modal.h"
#include "testing/pump.h"
#include "testing/relaystandin.h"
#include "testing/simpty.h"
#include "testing/watchdog.h"
#include "testing/worksessiontesting.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// What the controller comes back with.
enum class TComesBack { cbPackage, cbNoPackage, cbClient, cbBadFirmware };
// How it restarts: killed and started anew on the same port (the program
// gives up the sends the dying controller left unanswered and starts a
// session of its own), or in place, saying so.
enum class TRestart { rsKilled, rsInPlace };

struct TRestartCase {
    const char* Name;
    TComesBack Back;
    TRestart How;
};

const TRestartCase kRestartCases[] = {
    {"another package, killed", TComesBack::cbPackage, TRestart::rsKilled},
    {"another package, in place", TComesBack::cbPackage, TRestart::rsInPlace},
    {"no package, killed", TComesBack::cbNoPackage, TRestart::rsKilled},
    {"no package, in place", TComesBack::cbNoPackage, TRestart::rsInPlace},
    {"another client, killed", TComesBack::cbClient, TRestart::rsKilled},
    {"another client, in place", TComesBack::cbClient, TRestart::rsInPlace},
    {"bad firmware, killed", TComesBack::cbBadFirmware, TRestart::rsKilled},
    {"bad firmware, in place", TComesBack::cbBadFirmware, TRestart::rsInPlace},
};

const QString kOtherPackage = QStringLiteral("FW2");
const QString kBadPackage = QStringLiteral("FW-BAD");
const QString kNoPackageText = QStringLiteral("Для продолжения работы необходимо выбрать и записать в блок прошивку");

class WorkRestart : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterDunelVersion(3);
        RegisterBlockUi();
        fPreviousModal = SetModalHandler([](QDialog& aDialog) {
            aDialog.reject();
            return aDialog.result();
        });
        fHost.AddPackage(WorkPackage(kWorkFirmwareID));
        fHost.AddPackage(WorkPackage(kOtherPackage));
    }
    void TearDown() override {
        SetModalHandler(fPreviousModal);
        UnregisterBlockUi();
    }

    // Polls the controller, restarts it as the case says and checks what the
    // workflow did then. aRelay: the port is reached through the relay.
    void Run(const TRestartCase& aCase, int aNumber, TRelayStandIn* aRelay);

    TMainFrameTestHost fHost;
    QTemporaryDir fLinkDir;
    TModalHandler fPreviousModal;
};

void WorkRestart::Run(const TRestartCase& c, int aNumber, TRelayStandIn* aRelay) {
    SCOPED_TRACE(c.Name);
    const QString link = fLinkDir.filePath(QStringLiteral("ttyUSB-restart%1").arg(aNumber));
    const QString client = QStringLiteral("Клиент-%1").arg(60 + aNumber);
    const QString otherClient = QStringLiteral("Другой-%1").arg(60 + aNumber);
    TSimController sim = WorkController(client);
    // A vehicle of its own in the archive each.
    sim.SetSerialNumber({0x52, 0x53, 0x00, 0x44, 0x4A, 0x00, 0x2C, static_cast<uint8_t>(aNumber)});
    // What it comes back with; the rest stays.
    const auto comeBack = [&](TSimController& aSim) {
        switch (c.Back) {
        case TComesBack::cbPackage: aSim.SetFirmwareID(kOtherPackage); break;
        case TComesBack::cbNoPackage: aSim.SetFirmwareID(QString()); break;
        case TComesBack::cbClient: aSim.SetClientID(otherClient); break;
        case TComesBack::cbBadFirmware:
            aSim.SetFirmwareID(kBadPackage);
            aSim.SetProgError(true);
            break;
        }
    };

    TWorkSessionFixture work(fHost);
    auto server = std::make_unique<TSimPtyServer>(sim, TSimPtyOptions{.LinkPath = link});
    server->Start();
    if (aRelay) work.Session->Block()->ConnectionInfo()->SetValue(QStringLiteral("RemoteURL"), aRelay->Address());
    work.Session->OpenPort(link, 0);
    ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Value(QStringLiteral("P0")) == 1; }, kWorkWait))
        << work.View.Report();
    const IClientPtr polled = work.View.CurrentClient;
    ASSERT_EQ(polled->ClientID(), client);
    const size_t said = work.View.Messages.size();
    // What the session said and the log's end, for a failure.
    const auto report = [&] {
        const QStringList log = fHost.Log->Texts();
        return work.View.Report() + "\n" + log.mid(std::max<qsizetype>(0, log.size() - 200)).join(u'\n').toStdString();
    };

    if (c.How == TRestart::rsKilled) {
        server->Stop();
        ASSERT_TRUE(PumpUntil([&] { return !work.Session->BlockConnected(); }, kWorkWait)) << work.View.Report();
        server.reset();
        comeBack(sim);
        server = std::make_unique<TSimPtyServer>(sim, TSimPtyOptions{.LinkPath = link});
        server->Start();
    } else {
        // A notice that meets the port's clearing before a request is lost
        // there, as on a real line: the controller restarts again.
        const IBlockPtr block = work.Session->Block();
        const int32_t restarts = block->BlockRestartCount();
        for (int attempt = 0; attempt < 20 && block->BlockRestartCount() == restarts; ++attempt) {
            server->Access([&](TSimController& aSim) {
                comeBack(aSim);
                aSim.Restart(27);
            });
            PumpUntil([&] { return block->BlockRestartCount() != restarts; }, 3000);
        }
        ASSERT_NE(block->BlockRestartCount(), restarts) << report();
    }

    work.View.IdentityAnswers.push_back([&](const TIdentityQuestion& aQuestion) -> std::optional<TIdentityAnswer> {
        EXPECT_EQ(aQuestion.ConnectedClientID, otherClient);
        return TIdentityAnswer{.Client = polled, .UseConnectedClientID = true};
    });
    switch (c.Back) {
    case TComesBack::cbPackage:
        ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Services->Firmware()->Props()->ID() == kOtherPackage; },
                              kWorkWait))
            << report();
        EXPECT_EQ(work.View.CurrentClient, polled);
        break;
    case TComesBack::cbNoPackage:
        ASSERT_TRUE(PumpUntil([&] { return work.View.Selections.contains(kNoPackageText) && !work.Session->CheckingBlock(); },
                              kWorkWait))
            << report();
        EXPECT_EQ(work.View.BannerHeader, QStringLiteral("В блоке отсутствует прошивка"));
        EXPECT_FALSE(work.Session->Polling());
        break;
    case TComesBack::cbClient:
        ASSERT_TRUE(PumpUntil([&] { return work.Polling() && polled->ClientID() == otherClient; }, kWorkWait))
            << report();
        EXPECT_EQ(work.View.CurrentClient, polled);
        EXPECT_EQ(work.View.IdentityQuestions, 1);
        break;
    case TComesBack::cbBadFirmware:
        ASSERT_TRUE(PumpUntil([&] { return !work.View.Selections.isEmpty() && !work.Session->CheckingBlock(); }, kWorkWait))
            << report();
        EXPECT_EQ(work.View.Banner, QStringLiteral("В ходе программирования блока произошла ошибка, выберите прошивку для запуска "
                                                   "нового процесса программирования! (прошивка в блоке: FW-BAD)"));
        EXPECT_FALSE(work.Session->Polling());
        break;
    }
    // Nothing said since the restart shows what the controller said before it.
    const QString before = c.Back == TComesBack::cbClient ? QStringLiteral("VIN: ") + client
                                                          : QStringLiteral("Прошивка: ") + kWorkFirmwareID;
    for (size_t i = said; i < work.View.Messages.size(); ++i)
        EXPECT_FALSE(work.View.Messages[i].Text.contains(before)) << work.View.Report();
    server->Stop();
}

TEST_F(WorkRestart, OnALocalPortTheWorkflowActsOnWhatTheControllerSaysAfterItsRestart) {
    TDeadlockWatchdog watchdog("work session: restarts on a local port", 600);
    int number = 0;
    for (const TRestartCase& c : kRestartCases) Run(c, ++number, nullptr);
}

TEST_F(WorkRestart, ThroughTheRelayTheWorkflowActsOnWhatTheControllerSaysAfterItsRestart) {
    TDeadlockWatchdog watchdog("work session: restarts through the relay", 600);
    TRelayStandIn relay;
    relay.Start();
    int number = 20;
    for (const TRestartCase& c : kRestartCases) Run(c, ++number, &relay);
    relay.Stop();
}

} // namespace
