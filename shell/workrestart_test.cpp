// A controller that restarts under a polling work session, against the
// simulated controller on a pseudo-terminal, on the local port and through
// the relay stand-in: whatever session the link had to start for it, the
// connect workflow acts on what the controller says after its restart, never
// on what it said before. And a reply lost while the technician is asked
// something: the controller read again is the same one, so what was
// answered stays answered.

#include "shell/worksession.h"

#include "block/blockinfo.h"
#include "block/ui/firmwareprogform.h"
#include "controls/modal.h"
#include "testing/pump.h"
#include "testing/relaystandin.h"
#include "testing/simpty.h"
#include "testing/testbytes.h"
#include "testing/watchdog.h"
#include "testing/worksessiontesting.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

// A work session on a simulated controller reached on a local port or
// through the relay stand-in.
struct TLine {
    // Only the replies the test loses are lost: the link waits for a reply
    // as long as a loaded machine may need.
    TLine(TMainFrameTestHost& aHost, TSimController aSim, const QString& aLink, TRelayStandIn* aRelay)
        : Host(aHost), Link(aLink), Relay(aRelay), Server(std::move(aSim), {.LinkPath = aLink}),
          Work(aHost, {}, {}, kPatientReceiveTimeout) {}
    // The session goes before its controller.
    ~TLine() {
        Work.Session->Shutdown();
        Server.Stop();
    }

    IBlockPtr Block() const { return Work.Session->Block(); }
    void Open() {
        Server.Start();
        if (Relay) Block()->ConnectionInfo()->SetValue(QStringLiteral("RemoteURL"), Relay->Address());
        Work.Session->OpenPort(Link, 0);
    }
    void LoseAReply() { EXPECT_TRUE(dunel::LoseAReply(Server, Block())) << Report(); }
    // The controller restarts where it is, as aChange leaves it; into its
    // loader when aStaysInLoader. A notice that meets the port's clearing
    // before a request is lost there, as on a real line: it restarts again.
    void RestartInPlace(const std::function<void(TSimController&)>& aChange, bool aStaysInLoader = false) {
        const int32_t restarts = Block()->BlockRestartCount();
        for (int attempt = 0; attempt < 20 && Block()->BlockRestartCount() == restarts; ++attempt) {
            Server.Access([&](TSimController& s) {
                aChange(s);
                s.Restart(27, {}, !aStaysInLoader);
            });
            PumpUntil([&] { return Block()->BlockRestartCount() != restarts; }, 3000);
        }
        EXPECT_NE(Block()->BlockRestartCount(), restarts) << Report();
    }
    // What the session said and the log's end, for a failure.
    std::string Report() const {
        const QStringList log = Host.Log->Texts();
        return Work.View.Report() + "\n" + log.mid(std::max<qsizetype>(0, log.size() - 200)).join(u'\n').toStdString();
    }

    TMainFrameTestHost& Host;
    QString Link;
    TRelayStandIn* Relay;
    TSimPtyServer Server;
    TWorkSessionFixture Work;
};

// A controller of its own for each run.
TSimController LineController(const QString& aClientID, int aNumber) {
    TSimController sim = WorkController(aClientID);
    sim.SetSerialNumber({0x4C, 0x52, 0x00, 0x44, 0x4A, 0x00, 0x2D, static_cast<uint8_t>(aNumber)});
    sim.SetRestartAfterClientID(27);
    return sim;
}

class WorkLostReply : public WorkRestart {
protected:
    // aRun on a local port, then through the relay.
    void OnBothLines(const std::function<void(TRelayStandIn* aRelay, int aNumber)>& aRun) {
        TRelayStandIn relay;
        relay.Start();
        for (TRelayStandIn* through : {static_cast<TRelayStandIn*>(nullptr), &relay}) {
            SCOPED_TRACE(through ? "through the relay" : "on a local port");
            aRun(through, fNumber += 10);
        }
        relay.Stop();
    }
    QString NextLink() { return fLinkDir.filePath(QStringLiteral("ttyUSB-lost%1").arg(++fLinks)); }

    int fNumber = 0;
    int fLinks = 0;
};

// What the technician is asked while a reply is lost, and what he answers.
enum class TAsked { akSelection, akIdentity };

// A controller of its own that the technician is asked about: without a
// package the selection opens; without an identifier the identity question.
TSimController AskingController(TAsked aAsked, int aNumber) {
    const bool selection = aAsked == TAsked::akSelection;
    TSimController sim = LineController(selection ? QStringLiteral("Клиент-%1").arg(aNumber) : QString(), aNumber);
    if (selection) sim.SetFirmwareID(QString());
    return sim;
}
enum class TAnswered { anCancel, anChoose };

struct TLostReplyCase {
    const char* Name;
    TAsked Asked;
    TAnswered Answered;
    // Answered before the link has read the controller again.
    bool BeforeTheReadAgain = false;
};

const QString kImagesPackage = QStringLiteral("FW-IMG");

// A reply is lost while the technician is asked; the link reads the
// controller again, which is the same. The answer is acted on once and the
// question never comes back.
TEST_F(WorkLostReply, AQuestionAnsweredStaysAnswered) {
    TDeadlockWatchdog watchdog("work session: a reply lost under a question", 900);
    const TLostReplyCase cases[] = {
        {"the selection, cancelled", TAsked::akSelection, TAnswered::anCancel},
        {"the selection, a package chosen", TAsked::akSelection, TAnswered::anChoose},
        {"the identity question, cancelled", TAsked::akIdentity, TAnswered::anCancel},
        {"the identity question, an identifier entered", TAsked::akIdentity, TAnswered::anChoose},
        {"the selection, a package chosen before the read again", TAsked::akSelection, TAnswered::anChoose, true},
    };
    OnBothLines([&](TRelayStandIn* aRelay, int aNumber) {
        for (const TLostReplyCase& c : cases) {
            SCOPED_TRACE(c.Name);
            ++aNumber;
            const bool selection = c.Asked == TAsked::akSelection;
            TLine line(fHost, AskingController(c.Asked, aNumber), NextLink(), aRelay);
            TWorkSessionFixture& work = line.Work;
            const IBlockPtr block = line.Block();
            const QString entered = QStringLiteral("XW8-LOST-%1").arg(aNumber);
            const auto gate = std::make_shared<TGateRequest>();
            if (selection) {
                if (c.Answered == TAnswered::anChoose) work.View.PackageChoices.push_back(ImagesPackage(kImagesPackage));
                work.View.OnSelection = [&] {
                    if (work.View.Selections.size() != 1) return;
                    if (!c.BeforeTheReadAgain) {
                        line.LoseAReply();
                        return;
                    }
                    // The reply is lost and the connection's thread is held up
                    // before it has read the controller again: the choice meets
                    // what the controller said before.
                    block->Request(gate);
                    EXPECT_TRUE(PumpUntil([&] { return gate->Entered(); }, kWorkWait));
                    std::dynamic_pointer_cast<TCustomBlockInfo>(block->Info())->Outdate();
                };
                work.View.Program = [&](const IFirmwarePtr& aFirmware, bool aForce) {
                    // The programming window runs until it closes by itself.
                    const TModalHandler previous = SetModalHandler([](QDialog& aDialog) {
                        aDialog.show();
                        EXPECT_TRUE(PumpUntil([&] { return !aDialog.isVisible(); }, kWorkWait));
                        return aDialog.result();
                    });
                    TFirmwareProgForm form(work.Services->SharedRegistry());
                    const bool done = form.Execute(aFirmware, aForce, wfSave, 0);
                    SetModalHandler(previous);
                    return done;
                };
            } else {
                work.View.IdentityAnswers.push_back([&](const TIdentityQuestion&) -> std::optional<TIdentityAnswer> {
                    line.LoseAReply();
                    if (c.Answered == TAnswered::anCancel) return std::nullopt;
                    return TIdentityAnswer{.NewClientID = true, .UseConnectedSerialNumber = true, .EnteredClientID = entered};
                });
            }
            line.Open();
            if (c.BeforeTheReadAgain) {
                // Once the choice has met the record out of date, the connection goes on.
                ASSERT_TRUE(PumpUntil([&] { return work.View.Selections.size() == 1 && !work.Session->CheckingBlock() &&
                                                   (block->RequestsCount() > 0 || !work.View.Programmed.isEmpty()); },
                                      kWorkWait))
                    << line.Report();
                gate->Open();
            }

            // Where the answer leads.
            if (selection && c.Answered == TAnswered::anCancel) {
                ASSERT_TRUE(PumpUntil([&] { return work.View.BannerHeader == QStringLiteral("В блоке отсутствует прошивка"); }, kWorkWait))
                    << line.Report();
            } else if (selection) {
                // Programmed once; the package it now holds is not on this computer.
                ASSERT_TRUE(PumpUntil([&] { return work.View.BannerHeader == QStringLiteral("Не удалось загрузить прошивку"); }, kWorkWait))
                    << line.Report();
                EXPECT_EQ(line.Server.Access([](TSimController& s) { return s.FirmwareID(); }), kImagesPackage);
            } else if (c.Answered == TAnswered::anCancel) {
                ASSERT_TRUE(PumpUntil([&] { return work.View.Said(QStringLiteral("Клиент не идентифицирован")); }, kWorkWait))
                    << line.Report();
            } else {
                ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.View.CurrentClient->ClientID() == entered; }, kWorkWait))
                    << line.Report();
            }
            ASSERT_TRUE(work.Settle()) << line.Report();
            // Asked once, answered once.
            EXPECT_EQ(work.View.Selections.size(), selection ? 1 : 0) << line.Report();
            EXPECT_EQ(work.View.IdentityQuestions, selection ? 0 : 1) << line.Report();
            EXPECT_EQ(work.View.Programmed.size(), selection && c.Answered == TAnswered::anChoose ? 1 : 0) << line.Report();
            EXPECT_EQ(work.View.Captions().count(QStringLiteral("Клиент не идентифицирован")),
                      !selection && c.Answered == TAnswered::anCancel ? 1 : 0)
                << line.Report();
            // Each time the controller comes is said once: its connection,
            // and its return once it has taken an entered identifier by
            // restarting (a question that waits for a package says nothing).
            const QStringList captions = work.View.Captions();
            const qsizetype arrivals = selection ? 0 : c.Answered == TAnswered::anChoose ? 2 : 1;
            EXPECT_EQ(captions.count(QStringLiteral("Новое подключение")) + captions.count(QStringLiteral("Восстановлено соединение с блоком")),
                      arrivals)
                << line.Report();
        }
    });
}

// A polled controller read again after a lost reply or a restart is the
// same one: nothing is asked or said, and polling goes on.
TEST_F(WorkLostReply, TheSameControllerReadAgainChangesNothing) {
    TDeadlockWatchdog watchdog("work session: the same controller read again", 600);
    OnBothLines([&](TRelayStandIn* aRelay, int aNumber) {
        for (const bool restart : {false, true}) {
            SCOPED_TRACE(restart ? "a restart" : "a lost reply");
            ++aNumber;
            TLine line(fHost, LineController(QStringLiteral("Клиент-%1").arg(aNumber), aNumber), NextLink(), aRelay);
            TWorkSessionFixture& work = line.Work;
            line.Open();
            ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Value(QStringLiteral("P0")) == 1; }, kWorkWait)) << line.Report();
            ASSERT_TRUE(work.Settle()) << line.Report();
            const QStringList said = work.View.Captions();
            if (restart) line.RestartInPlace([](TSimController&) {});
            else line.LoseAReply();
            line.Server.Access([](TSimController& s) { s.Block(0x20)[0] = 7; });
            ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Value(QStringLiteral("P0")) == 7; }, kWorkWait)) << line.Report();
            ASSERT_TRUE(work.Settle()) << line.Report();
            EXPECT_EQ(work.View.IdentityQuestions, 0);
            EXPECT_TRUE(work.View.Selections.isEmpty());
            // A restart may be said as a loss of the controller and its return, once.
            const QStringList now = work.View.Captions().mid(said.size());
            EXPECT_LE(now.count(QStringLiteral("Восстановлено соединение с блоком")), 1) << line.Report();
            EXPECT_EQ(now.count(QStringLiteral("Восстановлено соединение с блоком")), now.count(QStringLiteral("Блок отключён")))
                << line.Report();
            EXPECT_FALSE(now.contains(QStringLiteral("Новое подключение"))) << line.Report();
        }
    });
}

// A controller found changed while the technician is asked (it restarted as
// another) is asked about once more, once, on a line that loses a reply
// under each question.
TEST_F(WorkLostReply, AControllerFoundChangedIsAskedAboutOnce) {
    TDeadlockWatchdog watchdog("work session: a controller found changed under a question", 600);
    OnBothLines([&](TRelayStandIn* aRelay, int aNumber) {
        for (const TAsked asked : {TAsked::akSelection, TAsked::akIdentity}) {
            const bool selection = asked == TAsked::akSelection;
            SCOPED_TRACE(selection ? "the selection" : "the identity question");
            ++aNumber;
            TLine line(fHost, AskingController(asked, aNumber), NextLink(), aRelay);
            TWorkSessionFixture& work = line.Work;
            // Still without a package or an identifier, but another controller.
            const auto change = [&](TSimController& s) {
                if (selection) s.SetClientID(QStringLiteral("Другой-%1").arg(aNumber));
                else s.SetSerialNumber({0x4F, 0x54, 0x00, 0x44, 0x4A, 0x00, 0x2D, static_cast<uint8_t>(aNumber)});
            };
            const auto underTheQuestion = [&](int aAsked) {
                if (aAsked == 1) line.RestartInPlace(change);
                if (aAsked <= 2) line.LoseAReply();
            };
            if (selection) {
                work.View.OnSelection = [&] { underTheQuestion(static_cast<int>(work.View.Selections.size())); };
            } else {
                for (int i = 0; i < 3; ++i)
                    work.View.IdentityAnswers.push_back([&](const TIdentityQuestion&) -> std::optional<TIdentityAnswer> {
                        underTheQuestion(work.View.IdentityQuestions);
                        return std::nullopt;
                    });
            }
            line.Open();
            ASSERT_TRUE(PumpUntil([&] { return work.View.Selections.size() + work.View.IdentityQuestions >= 2; }, kWorkWait))
                << line.Report();
            ASSERT_TRUE(work.Settle()) << line.Report();
            EXPECT_EQ(work.View.Selections.size(), selection ? 2 : 0) << line.Report();
            EXPECT_EQ(work.View.IdentityQuestions, selection ? 0 : 2) << line.Report();
        }
    });
}

// A controller that restarts into its loader while the identity question
// is open is switched to work mode once the question is answered, and polled,
// also when it is back in work mode before the next connection step looks:
// its mode went there and back, unannounced as a change.
TEST_F(WorkLostReply, AControllerInItsLoaderAfterTheQuestionIsSwitchedAndPolled) {
    TDeadlockWatchdog watchdog("work session: a controller in its loader after a question", 600);
    OnBothLines([&](TRelayStandIn* aRelay, int aNumber) {
        ++aNumber;
        TSimController sim = LineController(QStringLiteral("Клиент-%1").arg(aNumber), aNumber);
        const QString serial = TSerialNumber::FromBytes(sim.SerialNumber()).ToString();
        TLine line(fHost, std::move(sim), NextLink(), aRelay);
        TWorkSessionFixture& work = line.Work;
        // The archive knows the controller under another identifier: the form asks.
        const IClientPtr archived = work.Clients.Service->NewClient(QStringLiteral("Прежний-%1").arg(aNumber), serial, true);
        const QString switching = QStringLiteral("Блок в режиме загрузчика - попытка перевода блока в рабочий режим.");
        const int switchedBefore = fHost.Log->Count(switching);
        bool answered = false;
        work.View.IdentityAnswers.push_back([&](const TIdentityQuestion&) -> std::optional<TIdentityAnswer> {
            line.RestartInPlace([](TSimController&) {}, true);
            // The link has read the controller in its loader before the answer.
            EXPECT_TRUE(PumpUntil([&] { return line.Block()->BlockMode() == bmLoader && line.Block()->Info()->UpToDate(); }, kWorkWait))
                << line.Report();
            answered = true;
            return TIdentityAnswer{.Client = archived, .UseConnectedClientID = true};
        });
        // The step that asked the controller to leave its loader ends once it has.
        work.View.OnStateChanged = [&] {
            if (!answered || fHost.Log->Count(switching) == switchedBefore) return;
            answered = false;
            EXPECT_TRUE(PumpUntil([&] { return line.Block()->BlockMode() == bmWork; }, kWorkWait)) << line.Report();
        };
        line.Open();
        ASSERT_TRUE(PumpUntil([&] { return work.Polling() && line.Block()->BlockMode() == bmWork &&
                                           line.Server.Access([](TSimController& s) { return s.Mode() == TSimMode::smWork; }); },
                              kWorkWait))
            << line.Report();
        ASSERT_TRUE(work.Settle()) << line.Report();
        EXPECT_TRUE(work.Polling());
        EXPECT_EQ(work.View.IdentityQuestions, 1);
        EXPECT_EQ(archived->ClientID(), QStringLiteral("Клиент-%1").arg(aNumber));
    });
}

// How the line goes and the same controller comes back: the cable pulled
// and plugged back, the line quiet for a while, or the link reading the
// controller again by itself after its restart.
enum class TDrop { drPulled, drQuiet, drRestart };

// The line goes as aDrop says and the controller comes back; waits until
// the session has taken in what the connection did.
::testing::AssertionResult DropAndBack(TLine& aLine, TDrop aDrop) {
    TWorkSessionFixture& work = aLine.Work;
    const auto lost = [&] { return PumpUntil([&] { return !work.Session->BlockConnected(); }, kWorkWait); };
    switch (aDrop) {
    case TDrop::drPulled:
        aLine.Server.Stop();
        if (!lost()) return ::testing::AssertionFailure() << "not lost: " << aLine.Report();
        aLine.Server.Start();
        break;
    case TDrop::drQuiet:
        aLine.Server.Access([](TSimController& s) { s.SetSilent(true); });
        if (!lost()) return ::testing::AssertionFailure() << "not lost: " << aLine.Report();
        aLine.Server.Access([](TSimController& s) { s.SetSilent(false); });
        break;
    case TDrop::drRestart: aLine.RestartInPlace([](TSimController&) {}); break;
    }
    if (!PumpUntil([&] { return work.Session->BlockConnected(); }, kWorkWait))
        return ::testing::AssertionFailure() << "not back: " << aLine.Report();
    return work.Settle();
}

// "Остановить" lasts whatever the line does: once the controller is back,
// nothing is read and nothing recorded (the dashboard stays in view mode)
// until the technician asks, with "Получать данные" or "Запись". A recording
// that was not stopped goes on in its file once the controller is back. The
// rows follow one another on one line.
TEST_F(WorkRestart, AStopLastsWhateverTheLineDoes) {
    TDeadlockWatchdog watchdog("work session: a stop and the line", 600);
    struct TCase {
        const char* Name;
        TDrop Drop;
        bool Stopped;
        bool AskRecording; // after the stop: "Запись", else "Получать данные"
    };
    // A recording over a pulled cable, and a reply lost, are in the tests of
    // the recording's time and of a lost reply.
    const TCase cases[] = {
        {"pulled, stopped", TDrop::drPulled, true, false},
        {"quiet, stopped", TDrop::drQuiet, true, true},
        {"a restart, stopped", TDrop::drRestart, true, false},
        {"quiet, recording", TDrop::drQuiet, false, true},
    };
    TLine line(fHost, LineController(QStringLiteral("Клиент-41"), 41), fLinkDir.filePath(QStringLiteral("ttyUSB-stop")), nullptr);
    TWorkSessionFixture& work = line.Work;
    line.Open();
    ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Value(QStringLiteral("P0")) == 1; }, kWorkWait)) << line.Report();
    work.Session->StartRecording();
    const IVisitPtr visit = work.View.CurrentClient->SelectedVisit();
    const IDataFilePtr file = visit->SelectedDataFile();
    const auto reads = [&] { return line.Server.Access([](TSimController& s) { return s.CommandCount(0x20); }); };
    uint8_t value = 1;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(PumpUntil([&] { return work.Session->Recording() && work.Value(QStringLiteral("P0")) == value; }, kWorkWait))
            << line.Report();
        if (c.Stopped) {
            ASSERT_TRUE(work.StopAndWaitSaved());
            // The read the stop cut short has had its reply.
            ASSERT_TRUE(work.Settle()) << line.Report();
        }
        const int readsBefore = reads();
        const int32_t recordsBefore = work.Services->DataIndex()->Count();
        line.Server.Access([&](TSimController& s) { s.Block(0x20)[0] = ++value; });
        ASSERT_TRUE(DropAndBack(line, c.Drop));
        if (c.Stopped) {
            EXPECT_FALSE(work.Session->Polling()) << line.Report();
            EXPECT_EQ(work.Services->WorkMode()->Current(), wmView);
            EXPECT_EQ(reads(), readsBefore);
            EXPECT_EQ(work.Services->DataIndex()->Count(), recordsBefore);
            // Asked for: polled again, recorded only with "Запись".
            if (c.AskRecording) work.Session->StartRecording();
            else work.Session->StartReceiving();
            ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Value(QStringLiteral("P0")) == value; }, kWorkWait))
                << line.Report();
            EXPECT_EQ(work.Session->Recording(), c.AskRecording);
            if (!c.AskRecording) work.Session->StartRecording();
        } else {
            ASSERT_TRUE(PumpUntil([&] { return work.Session->Recording() && work.Value(QStringLiteral("P0")) == value &&
                                               work.Services->DataIndex()->Count() > recordsBefore; },
                                  kWorkWait))
                << line.Report();
        }
    }
    // One recording, in the file it began in.
    EXPECT_EQ(visit->SelectedDataFile(), file);
    EXPECT_EQ(visit->DataFiles()->Count(), 1);
}

// A question the technician answered stays answered for the same controller
// when the line is lost and comes back; another controller (read by the link
// after a restart), or "Обновить подключение", asks it once more. The steps
// follow one another on one line.
TEST_F(WorkRestart, AnAnswerOutlivesTheLinesReturnNotAnotherControllerOrAReconnectAsked) {
    TDeadlockWatchdog watchdog("work session: an answer and the line", 600);
    enum class TThen { thBack, thAnother, thReconnect };
    struct TStep {
        const char* Name;
        TThen Then;
        int Asked; // questions in all after it
    };
    const TStep steps[] = {
        {"back", TThen::thBack, 1},
        {"another controller", TThen::thAnother, 2},
        {"a reconnect asked", TThen::thReconnect, 3},
    };
    int number = 50;
    for (const TAsked asked : {TAsked::akSelection, TAsked::akIdentity}) {
        SCOPED_TRACE(asked == TAsked::akSelection ? "the selection" : "the identity question");
        ++number;
        TLine line(fHost, AskingController(asked, number), fLinkDir.filePath(QStringLiteral("ttyUSB-ans%1").arg(number)), nullptr);
        TWorkSessionFixture& work = line.Work;
        const auto questions = [&] { return static_cast<int>(work.View.Selections.size()) + work.View.IdentityQuestions; };
        // Cancelled each time.
        line.Open();
        ASSERT_TRUE(PumpUntil([&] { return questions() == 1 && !work.Session->CheckingBlock(); }, kWorkWait)) << line.Report();
        ASSERT_TRUE(work.Settle()) << line.Report();
        for (const TStep& step : steps) {
            SCOPED_TRACE(step.Name);
            switch (step.Then) {
            case TThen::thBack: ASSERT_TRUE(DropAndBack(line, TDrop::drPulled)); break;
            case TThen::thAnother:
                line.RestartInPlace([&](TSimController& s) {
                    s.SetSerialNumber({0x41, 0x4E, 0x00, 0x44, 0x4A, 0x00, 0x2D, static_cast<uint8_t>(number)});
                });
                ASSERT_TRUE(PumpUntil([&] { return questions() == step.Asked; }, kWorkWait)) << line.Report();
                break;
            case TThen::thReconnect: work.Session->Reconnect(); break;
            }
            ASSERT_TRUE(work.Settle()) << line.Report();
            EXPECT_EQ(questions(), step.Asked) << line.Report();
        }
        EXPECT_EQ(work.View.Withdrawn, 0);
    }
}

// A question open about a controller that another takes the place of, in
// place or on the port, is withdrawn: nothing follows from it (no panel, no
// message, no package programmed into the new one, also when one was chosen
// for the one before), and the controller there now is a new connection.
TEST_F(WorkRestart, AQuestionAboutAControllerReplacedIsWithdrawn) {
    TDeadlockWatchdog watchdog("work session: a question and a controller replaced", 600);
    struct TCase {
        const char* Name;
        TAsked Asked;
        bool OnThePort; // else in place
        bool Chosen = false;
    };
    const TCase cases[] = {
        {"the selection, another on the port", TAsked::akSelection, true},
        {"the selection, a package chosen, then replaced in place", TAsked::akSelection, false, true},
        {"the identity question, replaced in place", TAsked::akIdentity, false},
    };
    int number = 60;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        ++number;
        TLine line(fHost, AskingController(c.Asked, number), fLinkDir.filePath(QStringLiteral("ttyUSB-repl%1").arg(number)), nullptr);
        TWorkSessionFixture& work = line.Work;
        // Another vehicle, new to the archive, whose controller has the package.
        const QString other = QStringLiteral("Другой-%1").arg(number);
        const auto replace = [&](TSimController& s) {
            s.SetSerialNumber({0x52, 0x50, 0x00, 0x44, 0x4A, 0x00, 0x2D, static_cast<uint8_t>(number)});
            s.SetFirmwareID(kWorkFirmwareID);
            s.SetClientID(other);
        };
        const auto replaceAndWait = [&] {
            if (c.OnThePort) {
                line.Server.Stop();
                line.Server.Access(replace);
                line.Server.Start();
            } else {
                line.RestartInPlace(replace);
            }
            EXPECT_TRUE(PumpUntil([&] { return work.View.Withdrawn == 1; }, kWorkWait)) << line.Report();
        };
        if (c.Asked == TAsked::akSelection) {
            if (c.Chosen) {
                work.View.PackageChoices.push_back(ImagesPackage(kImagesPackage));
                work.View.ChoiceAfterItsRead = true;
            }
            work.View.OnSelection = replaceAndWait;
        } else {
            work.View.IdentityAnswers.push_back([&](const TIdentityQuestion&) -> std::optional<TIdentityAnswer> {
                replaceAndWait();
                return std::nullopt;
            });
        }
        line.Open();
        ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.View.CurrentClient->ClientID() == other; }, kWorkWait)) << line.Report();
        ASSERT_TRUE(work.Settle()) << line.Report();
        EXPECT_EQ(work.View.Selections.size() + work.View.IdentityQuestions, 1) << line.Report();
        EXPECT_TRUE(work.View.Programmed.isEmpty()) << line.Report();
        EXPECT_EQ(work.View.Said(QStringLiteral("Прошивка не записана")), c.Chosen) << line.Report();
        EXPECT_FALSE(work.View.PanelShown) << line.Report();
        EXPECT_FALSE(work.View.Said(QStringLiteral("Клиент не идентифицирован"))) << line.Report();
        EXPECT_EQ(line.Server.Access([](TSimController& s) { return s.FirmwareID(); }), kWorkFirmwareID);
        EXPECT_TRUE(work.View.Said(QStringLiteral("Новое подключение")));
    }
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

// The polled and recorded controller goes quiet for 0.5, 1.5 or 2.9 s with
// its line open (an engine start's dip, a loose connector), then another
// controller with another package and client answers on that line, or the
// same one again; or it restarts, heard, into another package. Nothing of
// the other is shown or recorded under the package and client of the one
// before: the session meets another controller as a new connection, loads
// its package and polls it. The same one is polled on, and nothing is asked
// or said of it.
TEST_F(WorkLostReply, AfterAQuietAnotherControllerIsANewConnection) {
    TDeadlockWatchdog watchdog("work session: another controller after a quiet", 900);
    struct TCase {
        bool Other;
        int QuietMs; // 0: a restart heard, into another package
    };
    const TCase cases[] = {{true, 500}, {true, 1500}, {true, 2900}, {false, 500}, {false, 1500}, {false, 2900}, {true, 0}};
    OnBothLines([&](TRelayStandIn* aRelay, int aNumber) {
        for (const TCase& c : cases) {
            const bool other = c.Other;
            const int quietMs = c.QuietMs;
            SCOPED_TRACE(testing::Message() << (other ? "another controller" : "the same controller") << " after "
                                            << (quietMs > 0 ? QString::number(quietMs) + " ms" : QStringLiteral("a restart")).toStdString());
            ++aNumber;
            TLine line(fHost, LineController(QStringLiteral("Клиент-%1").arg(aNumber), aNumber), NextLink(), aRelay);
            TWorkSessionFixture& work = line.Work;
            line.Open();
            ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Value(QStringLiteral("P0")) == 1; }, kWorkWait)) << line.Report();
            work.Session->StartRecording();
            ASSERT_TRUE(work.Settle()) << line.Report();
            const IClientPtr before = work.View.CurrentClient;
            // The record of before: its package's parameter, shown and recorded.
            const IParameterPtr p0 = work.Services->Parameters()->FindByName(QStringLiteral("P0"));
            std::atomic<int> underTheRecordBefore{0};
            const auto subscriber = std::make_shared<int>(0);
            p0->Events()->SubscribeFunc(subscriber, [&, p0 = p0.get()](const IEventPtr<IParameter>&) {
                if (p0->Data()->AsFloat() == 9) ++underTheRecordBefore;
            });
            const qsizetype said = work.View.Captions().size();
            const QString otherClient = quietMs > 0 ? QStringLiteral("Другой-%1").arg(aNumber) : before->ClientID();
            if (quietMs > 0) {
                line.Server.Access([](TSimController& s) { s.SetSilent(true); });
                std::this_thread::sleep_for(std::chrono::milliseconds(quietMs));
                line.Server.Access([&](TSimController& s) {
                    if (other) {
                        s = LineController(otherClient, aNumber + 100);
                        s.SetFirmwareID(kOtherPackage);
                        s.Block(0x20) = H("09 00 02 00 03 00 04 00");
                    }
                    s.SetSilent(false);
                });
            } else {
                // Its values change once the link has heard the restart: a
                // notice the port's clear before a request swallows leaves a
                // plain controller's restart unseen until the link looks at
                // its session, and what it answers meanwhile cannot be told
                // from what it answered before.
                line.RestartInPlace([](TSimController& s) { s.SetFirmwareID(kOtherPackage); });
                line.Server.Access([](TSimController& s) { s.Block(0x20) = H("09 00 02 00 03 00 04 00"); });
            }
            if (other) {
                ASSERT_TRUE(PumpUntil([&] {
                    return work.Polling() && work.Services->Firmware()->Props()->ID() == kOtherPackage && work.Value(QStringLiteral("P0")) == 9;
                }, kWorkWait)) << line.Report();
                ASSERT_TRUE(work.Settle()) << line.Report();
                EXPECT_EQ(work.View.CurrentClient->ClientID(), otherClient);
                if (quietMs > 0) {
                    EXPECT_NE(work.View.CurrentClient, before);
                    EXPECT_TRUE(work.View.Captions().mid(said).contains(QStringLiteral("Новое подключение"))) << line.Report();
                }
            } else {
                line.Server.Access([](TSimController& s) { s.Block(0x20)[0] = 7; });
                ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Value(QStringLiteral("P0")) == 7; }, kWorkWait)) << line.Report();
                ASSERT_TRUE(work.Settle()) << line.Report();
                EXPECT_EQ(work.View.CurrentClient, before);
                EXPECT_FALSE(work.View.Captions().mid(said).contains(QStringLiteral("Новое подключение"))) << line.Report();
                EXPECT_EQ(work.View.IdentityQuestions, 0);
            }
            EXPECT_EQ(underTheRecordBefore, 0) << "values of another controller under the package and client before\n"
                                               << line.Report();
        }
    });
}

// The identity question is open about a controller when it goes quiet for
// 1.5 s and another controller answers on its line: the question is
// withdrawn once the link has read the other one, nothing follows from it,
// and the other is met as a new connection and polled under its own client.
TEST_F(WorkLostReply, AQuestionAboutAControllerReplacedAfterAQuietIsWithdrawn) {
    TDeadlockWatchdog watchdog("work session: a question about a controller replaced after a quiet", 600);
    OnBothLines([&](TRelayStandIn* aRelay, int aNumber) {
        ++aNumber;
        TLine line(fHost, AskingController(TAsked::akIdentity, aNumber), NextLink(), aRelay);
        TWorkSessionFixture& work = line.Work;
        const QString otherClient = QStringLiteral("Другой-%1").arg(aNumber);
        work.View.IdentityAnswers.push_back([&](const TIdentityQuestion&) -> std::optional<TIdentityAnswer> {
            line.Server.Access([](TSimController& s) { s.SetSilent(true); });
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            line.Server.Access([&](TSimController& s) {
                s = LineController(otherClient, aNumber + 100);
                s.Block(0x20) = H("09 00 02 00 03 00 04 00");
            });
            EXPECT_TRUE(PumpUntil([&] { return work.View.Withdrawn > 0; }, kWorkWait)) << line.Report();
            // Whatever the technician answers now is about no controller there.
            return TIdentityAnswer{.NewClientID = true, .UseConnectedSerialNumber = true, .EnteredClientID = QStringLiteral("XW8-WITHDRAWN")};
        });
        line.Open();
        ASSERT_TRUE(PumpUntil([&] { return work.Polling() && work.Value(QStringLiteral("P0")) == 9; }, kWorkWait)) << line.Report();
        ASSERT_TRUE(work.Settle()) << line.Report();
        EXPECT_EQ(work.View.Withdrawn, 1);
        EXPECT_EQ(work.View.IdentityQuestions, 1);
        EXPECT_EQ(work.View.CurrentClient->ClientID(), otherClient);
        // Nothing was written into the other controller.
        EXPECT_EQ(line.Server.Access([](TSimController& s) { return s.ClientID(); }), otherClient);
    });
}
