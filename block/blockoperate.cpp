#include "block/blockoperate.h"

#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/interfacecontainer.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/react.h"
#include "orn/model/ansitext.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace dunel {

namespace {

const QStringList kOpModules = {QStringLiteral("block"), QStringLiteral("op")};

constexpr int32_t kChunkSize = 240;          // data bytes per packet of the block reads and writes
constexpr int32_t kMinFirmwareChunk = 15;
constexpr int32_t kFirmwarePasses = 6;
constexpr int32_t kFirmwareChunkTries = 5;
constexpr int64_t kAddressSpace = 0x10000;

void AppendBytes(TBytes& aTarget, const TBytes& aBytes) { aTarget.insert(aTarget.end(), aBytes.begin(), aBytes.end()); }

TBytes SliceBytes(const TBytes& aBytes, size_t aOffset, size_t aCount) {
    const size_t end = std::min(aBytes.size(), aOffset + aCount);
    return TBytes(aBytes.begin() + static_cast<std::ptrdiff_t>(aOffset), aBytes.begin() + static_cast<std::ptrdiff_t>(end));
}

// Address low byte, high byte, then the rest.
TBytes AddressedData(uint32_t aAddr, const TBytes& aRest = {}) {
    TBytes data(2 + aRest.size());
    data[0] = static_cast<uint8_t>(aAddr & 0xFF);
    data[1] = static_cast<uint8_t>((aAddr >> 8) & 0xFF);
    std::copy(aRest.begin(), aRest.end(), data.begin() + 2);
    return data;
}

// The packet answers the request: it carries the request's command, or it is
// the initialisation notice with which the work program answers its start.
bool Answers(const TPacketRec& aRequest, const TPacketRec& aPacket) {
    return aPacket.Command() == aRequest.Command() || (aRequest.Command() == blockcmd::kGoToWork && aPacket.IsInit());
}

// A notice the session itself looks for among the replies.
bool IsNotice(const TPacketRec& aPacket) { return aPacket.IsInit() || aPacket.IsRestart(); }

// The controller's answer to one send of the request: its reply, or its
// complaint about the request's checksum.
bool AnswersSend(const TPacketRec& aRequest, const TPacketRec& aPacket) {
    return aPacket.IsForPC() && !aPacket.IsEqual(aRequest) && (Answers(aRequest, aPacket) || aPacket.REZ() == 2);
}

// How long after a send its reply is still waited for, beyond the wait
// before reading and the reply's time-out: far longer than the controller's
// time to answer, so a reply that comes after it is not expected any more.
constexpr int32_t kLateReplyMs = 500;

// A read's reply carries exactly the bytes asked for: one of another length
// answers some other request and is never taken for this one's.
const TPacketRec& CheckReplySize(const TPacketRec& aReply, size_t aExpected) {
    if (aReply.Data.size() != aExpected)
        throw Exception(Format(QStringLiteral("Размер полученных данных \"%d\" отличается от ожидаемого \"%d\""),
                               {aReply.Count(), static_cast<int64_t>(aExpected)}));
    return aReply;
}

// Runs aStep again, as many times as an exchange makes attempts, when the
// link to a remote port failed under it: the controller is not gone for that.
template <typename F>
auto AgainOnBrokenLink(F&& aStep) {
    for (int32_t attempt = 1;; ++attempt) {
        try {
            return aStep();
        } catch (const ELinkBroken&) {
            if (attempt >= TNewBlockOperate::kAttempts) throw;
        }
    }
}

// Runs aStep; a failure of one of the kinds TPassed propagates, any other
// goes to aOther, which logs it (what was not heard then may still come) or
// raises it as what it means to its caller.
template <typename... TPassed, typename F>
void PassOnOrLog(F&& aStep, const std::function<void(const Exception&)>& aOther) {
    try {
        aStep();
    } catch (const Exception& e) {
        if ((dynamic_cast<const TPassed*>(&e) || ...)) throw;
        aOther(e);
    }
}

// Sets a flag for the life of the scope.
class TFlagScope {
public:
    explicit TFlagScope(bool& aFlag) : fFlag(aFlag) { fFlag = true; }
    ~TFlagScope() { fFlag = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& fFlag;
};

// Gives a value another for the life of the scope; the one before comes back.
template <typename T>
class TValueScope {
public:
    TValueScope(T& aTarget, T aValue) : fTarget(aTarget), fBefore(std::exchange(aTarget, std::move(aValue))) {}
    ~TValueScope() { fTarget = std::move(fBefore); }
    TValueScope(const TValueScope&) = delete;
    TValueScope& operator=(const TValueScope&) = delete;

private:
    T& fTarget;
    T fBefore;
};

void CheckBufSize(uint8_t aBufSize) {
    if (aBufSize == 0)
        throw EArgumentOutOfRangeException(QStringLiteral("Размер буфера обмена с блоком должен быть больше 0"));
}

QString BitsText(const TBytes& aBits) {
    QStringList items;
    for (uint8_t b : aBits) items << QString::number(b);
    return items.join(u'|');
}

} // namespace

void CheckBlockArea(int64_t aAddr, int64_t aCount) {
    if (aCount > 0 && (aAddr < 0 || aAddr + aCount > kAddressSpace))
        throw EArgumentOutOfRangeException(
            Format(QStringLiteral("Диапазон адресов 0x%.4X - 0x%.4X выходит за пределы памяти блока"),
                   {aAddr, aAddr + aCount - 1}));
}

TNewBlockOperate::TNewBlockOperate()
    : fBlockRestartCount(std::make_shared<TSyncInteger>(0)),
      fInfo(std::make_shared<TNewBlockInfo>()),
      fBlockMode(std::make_shared<TSync<TBlockMode>>(bmUnknown)),
      fPacketCrypt(std::make_shared<TPacketCrypt>()),
      fBlockStatus(std::make_shared<TSync<TBlockStatuses>>()),
      fClock(SystemClock()) {
    fPacketCrypt->SetCodeTable(TPacketCrypt::GetDefaultCodeTable());
    fPacketCrypt->SetTableProblem(PacketCodeTableProblem());
    ResetSession();
}

void TNewBlockOperate::Log(TLogTypeCode aCode, const QString& aText, FormatArgs aArgs) {
    GetLogger()->Add(aText, aArgs, aCode, kOpModules);
}

void TNewBlockOperate::ResetSession() {
    fLastResponsePacket = TPacketRec::NullPacket();
    fSessionID = 0;
    fBlockMode->SetValue(bmUnknown);
}

void TNewBlockOperate::SetClock(std::shared_ptr<IClock> aClock) {
    CheckAssigned(aClock, QStringLiteral("TNewBlockOperate.SetClock"), QStringLiteral("aClock"));
    fClock = std::move(aClock);
}

void TNewBlockOperate::SetConnectionInfo(std::shared_ptr<IConnectionInfo> aValue) {
    fConnectionInfo = std::move(aValue);
    QString index;
    if (fConnectionInfo && fConnectionInfo->TryGetValue(QStringLiteral("CryptIndex"), index))
        fPacketCrypt->SetCodeIndex(static_cast<uint8_t>(StrToIntDef(index, 0) & 0xFF));
}

TBlockRestartData TNewBlockOperate::BlockRestartData() { return {fRestartPacket.REZ(), fRestartPacket.Data}; }

IComPort& TNewBlockOperate::CheckedPort() {
    CheckAssigned(fPort, QStringLiteral("TNewBlockOperate"), QStringLiteral("Port"));
    return *fPort;
}

TBytes TNewBlockOperate::ReceiveAllData() { return CheckedPort().ReceiveAllBytes(); }

// ---- receiving and exchanging -------------------------------------------------------

TReceiveTimes TNewBlockOperate::ReceiveTimes(int32_t aReceiveTimeout) {
    // A reply may begin as late as one time-out after the start, take the
    // line for an echo and a frame of the largest size, and still be
    // followed by a full time-out of quiet and the search's wait; a line
    // that keeps talking longer than that is cut off.
    const int32_t timeout = std::max(aReceiveTimeout, 0);
    const int32_t frames = 2 * LineTimeMs(CheckedPort().Props(), kMaxEscapedFrame);
    return {.ReceiveTimeout = aReceiveTimeout, .SearchIdleMs = fReceiveTimeout, .BudgetMs = 2 * timeout + frames + fReceiveTimeout};
}

TPacketRecs TNewBlockOperate::ReceivePackets(int32_t aReceiveTimeout, bool aAutoDetectCodeIndex) {
    return Receive(aReceiveTimeout, aAutoDetectCodeIndex, {});
}

TPacketRecs TNewBlockOperate::Receive(int32_t aReceiveTimeout, bool aAutoDetectCodeIndex,
                                      const TPacketReceiver::TReplyTest& aIsReply) {
    return Receive(ReceiveTimes(aReceiveTimeout), aAutoDetectCodeIndex, aIsReply, aReceiveTimeout > 0);
}

TPacketRecs TNewBlockOperate::ReceiveUntil(int64_t aUntilMs, const TPacketReceiver::TReplyTest& aIsReply) {
    IComPort& port = CheckedPort();
    for (;;) {
        const int64_t left = aUntilMs - fClock->NowMs();
        if (left <= 0) return {};
        const auto ms = static_cast<int32_t>(std::min<int64_t>(left, std::numeric_limits<int32_t>::max()));
        // Nothing there: the port waits for the next byte itself (a relay's
        // agent does, for one request). Once bytes came, the waits are no
        // longer than a reply's time-out, so a frame that waits for the quiet
        // line before its code-index search is not held back to the end.
        bool heard = false;
        auto source = [&] {
            TBytes bytes = port.ReceiveAllBytes();
            if (bytes.empty()) {
                int64_t wait = aUntilMs - fClock->NowMs();
                if (heard) wait = std::min<int64_t>(wait, fReceiveTimeout);
                if (wait > 0) bytes = port.ReceiveBytesWait(1, static_cast<uint32_t>(wait));
            }
            heard = heard || !bytes.empty();
            return bytes;
        };
        try {
            return Receive({.ReceiveTimeout = ms, .SearchIdleMs = fReceiveTimeout, .BudgetMs = ms}, true, aIsReply, false, source);
        } catch (const ELinkBroken& e) {
            // The link to a remote port is made again by the next look; what
            // is waited for may still come.
            Log(TLogTypeCode::Warning, QStringLiteral("%s"), {e.Message()});
        }
    }
}

TPacketRecs TNewBlockOperate::ReceivePending(const TBytes& aBytes) {
    if (aBytes.empty()) return {};
    bool given = false;
    TBytes begun;
    // Taken whole at once: a frame that waits for its code-index search gets it now.
    TPacketRecs packets = Receive({.ReceiveTimeout = 0, .SearchIdleMs = 0, .BudgetMs = 0}, true, {}, false,
                                  [&] { return std::exchange(given, true) ? TBytes() : aBytes; }, &begun);
    if (!begun.empty()) {
        TPacketRecs rest = Receive(ReceiveTimes(0), true, {}, false, {}, &begun);
        packets.insert(packets.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    }
    return packets;
}

TPacketRecs TNewBlockOperate::Receive(const TReceiveTimes& aTimes, bool aAutoDetectCodeIndex,
                                      const TPacketReceiver::TReplyTest& aIsReply, bool aTimeoutIsError,
                                      const std::function<TBytes()>& aSource, TBytes* aCarry) {
    IComPort& port = CheckedPort();
    fPacketCrypt->SetAutoDetectCodeIndex(aAutoDetectCodeIndex);
    TPacketRecs packets;
    // Whether anything came: a reply that came but could not be read is no
    // silence of the controller.
    bool heard = aCarry && !aCarry->empty();
    const auto source = [&] {
        TBytes bytes = aSource ? aSource() : port.ReceiveAllBytes();
        heard = heard || !bytes.empty();
        return bytes;
    };
    const QStringList errors =
        TPacketReceiver::ReceivePackets(fPacketCrypt.get(), aTimes, packets, source, *fClock, aIsReply, aCarry);
    for (const QString& error : errors) Log(TLogTypeCode::Error, QStringLiteral("%s"), {error});
    // The dumps are built only when the log takes them.
    if (LogLevelOn(TLogTypeCode::Trace))
        for (size_t i = 0; i < packets.size(); ++i)
            Log(TLogTypeCode::Trace, QStringLiteral("%d. %s"), {static_cast<int64_t>(i + 1), packets[i].ToString()});

    if (!packets.empty()) {
        const TPacketRec& last = packets.back();
        TBlockStatuses status;
        if (last.IsBootError()) status.Include(bsBootError);
        if (last.IsProgError()) status.Include(bsProgError);
        if (last.IsLoaderMode()) status.Include(bsLoader);
        fBlockStatus->SetValue(status);
    }
    int32_t restarts = 0;
    bool started = false;
    for (const TPacketRec& p : packets) {
        if (!p.IsForPC()) continue;
        fBlockMode->SetValue(p.GetBlockMode());
        if (p.IsRestart()) {
            fRestartPacket = p;
            ++restarts;
        } else if (p.IsInit()) {
            started = true;
        }
    }
    // The work program's start notice: the controller started anew, into
    // whatever it holds now (a gap); its restart notice may have been lost.
    if (started && restarts == 0) Outdate(true);
    if (restarts > 0) {
        // A controller that started anew may come back as another. What
        // reached it before its start may still be answered after it: sends
        // still owed a reply leave the exchange out of step.
        if (fUnanswered.Count > 0) MarkOutOfStep(fUnanswered.Request.Command());
        fUnanswered.Count = 0;
        Outdate(true);
        fBlockRestartCount->Increment(restarts);
        throw ERestarted(Format(QStringLiteral("Блок рестартовал, код: 0x%.2X"), {fRestartPacket.REZ()}));
    }
    if (packets.empty() && !errors.empty()) throw Exception(errors.join(u'\r'));
    if (aTimeoutIsError && packets.empty() && heard)
        throw EGarbledReply(QStringLiteral("Ответ блока пришёл искажённым и не прочитан"));
    if (aTimeoutIsError && packets.empty())
        throw EReceiveTimeout(Format(QStringLiteral("Истекло время ожидания ответа - %d мс"), {aTimes.ReceiveTimeout}));
    return packets;
}

void TNewBlockOperate::DropStale(TPacketRecs& aPackets, const TPacketReceiver::TReplyTest& aAnswers, int aOwn) {
    std::erase_if(aPackets, [&](const TPacketRec& aP) {
        if (!aP.IsForPC() || IsNotice(aP) || aP.REZ() == 2 || (aAnswers && aAnswers(aP))) return false;
        const bool stale = (fStaleCommands >> aP.Command() & 1) != 0 || aP.Command() == aOwn;
        if (stale) Log(TLogTypeCode::Debug, QStringLiteral("Запоздавший ответ на прежний запрос отброшен: %s"), {aP.ToString()});
        return stale;
    });
}

void TNewBlockOperate::MarkOutOfStep(uint8_t aCommand) {
    fStaleCommands |= uint64_t{1} << (aCommand & 0x3F);
}

void TNewBlockOperate::DropLateReplies(TPacketRecs& aPackets) {
    if (OutOfStep()) {
        DropStale(aPackets);
        return;
    }
    if (fUnanswered.Count <= 0) return;
    TPacketRecs kept;
    for (TPacketRec& p : aPackets) {
        // The controller started anew: what it got before may still be
        // answered, later than anything waits for it.
        if (p.IsForPC() && p.IsInit() && !Answers(fUnanswered.Request, p) && fUnanswered.Count > 0) {
            MarkOutOfStep(fUnanswered.Request.Command());
            fUnanswered.Count = 0;
        }
        if (fUnanswered.Count > 0 && AnswersSend(fUnanswered.Request, p)) {
            --fUnanswered.Count;
            Log(TLogTypeCode::Debug, QStringLiteral("Запоздавший ответ на прежний запрос отброшен: %s"), {p.ToString()});
            continue;
        }
        kept.push_back(std::move(p));
    }
    aPackets = std::move(kept);
}

template <typename F>
void TNewBlockOperate::LookAtLine(F&& aLook) {
    try {
        PassOnOrLog<ERestarted, EPortStopped, ELinkDown>(aLook, [this](const Exception& aE) {
            Log(TLogTypeCode::Error, QStringLiteral("%s"), {aE.Message()});
        });
    } catch (const ERestarted&) {
        HandleBlockRestart();
        throw;
    }
}

void TNewBlockOperate::AwaitLateReplies() {
    if (fUnanswered.Count <= 0) return;
    LookAtLine([this] {
        // A closed port hears nothing meanwhile.
        if (!CheckedPort().Active()) return;
        while (!OutOfStep() && fUnanswered.Count > 0 && fClock->NowMs() < fUnanswered.UntilMs) {
            const TPacketRec request = fUnanswered.Request;
            TPacketRecs packets = ReceiveUntil(fUnanswered.UntilMs, [&request](const TPacketRec& aP) { return AnswersSend(request, aP); });
            DropLateReplies(packets);
            if (HandleUnasked(packets)) fCheckAtOnce = true;
        }
    });
    // What was not heard by now may still come; or the controller went,
    // and may come back another.
    if (fUnanswered.Count > 0) {
        MarkOutOfStep(fUnanswered.Request.Command());
        Outdate(false);
    }
    fUnanswered.Count = 0;
}

void TNewBlockOperate::Resynchronise() {
    Log(TLogTypeCode::Debug, QStringLiteral("Ответ на прежний запрос ещё может прийти: новая сессия перед следующим запросом"));
    const TFlagScope resynchronising(fResynchronising);
    fUnanswered.Count = 0; // in order, whatever was owed comes before the new session's reply
    fFenceSession.reset();
    try {
        // The info request finds the controller's code index again, should
        // a time-out have parted the two sides: a session start the
        // controller cannot read would never be answered.
        if (fPacketCrypt->Enabled()) ExchangeInfo();
        InitSession();
        // A controller that never had a session answers 0.
        if (fSessionID == 0) InitSession();
        fFenceSession = fSessionID;
        ExchangeInfo();
    } catch (...) {
        // These requests may be answered later too.
        MarkOutOfStep(blockcmd::kInfo);
        MarkOutOfStep(blockcmd::kSessionStart);
        throw;
    }
    // In step; an info request that had to be sent again leaves its own
    // sends to be waited for, as any exchange does.
    fStaleCommands = 0;
}

std::optional<bool> TNewBlockOperate::SessionKept(const TPacketRec& aRequest) {
    if (fSessionID == 0) return false;
    // Replies still owed to the exchange's sends come before the answer to
    // the question and are dropped; the question may be answered under any
    // index, and any session it names is taken. A controller answers in
    // order: once the question is answered, nothing of the sends before it
    // can follow.
    const uint64_t stale = fStaleCommands;
    MarkOutOfStep(aRequest.Command());
    const TValueScope<std::optional<uint8_t>> keepFence(fFenceSession, std::nullopt);
    std::optional<uint8_t> session;
    {
        const TFlagScope asking(fResynchronising);
        PassOnOrLog<ERestarted, EPortStopped, ELinkDown>([&] { session = ExchangeInfo().Data[17]; }, [this](const Exception& aE) {
            Log(TLogTypeCode::Error, QStringLiteral("%s"), {aE.Message()});
        });
    }
    if (!session) {
        // Unanswered: the question's replies and the sends' may still come.
        MarkOutOfStep(blockcmd::kInfo);
        return std::nullopt;
    }
    fStaleCommands = stale;
    if (*session != fSessionID) return false;
    fSessionCheckedAt = fClock->NowMs();
    Log(TLogTypeCode::Debug, QStringLiteral("Ответ после возврата к индексу 0 принят: сессия %d сохранилась"), {fSessionID});
    return true;
}

TNewBlockOperate::TSorted TNewBlockOperate::SortReplies(const TPacketRec& aRequest, const TPacketRecs& aReceived) {
    TSorted sorted;
    bool echo = false;
    for (const TPacketRec& p : aReceived) {
        if (p.IsEqual(aRequest)) echo = true;
        else if (!p.IsForPC()) continue;
        else if (p.REZ() == 2) sorted.Complaints.push_back(p);
        else sorted.Replies.push_back(p);
    }
    if (!aReceived.empty() && !echo && sorted.Replies.empty() && sorted.Complaints.empty())
        throw EMirrorDataNotReceived(QStringLiteral("Ошибка получения \"зеркала\"!"));
    return sorted;
}

bool TNewBlockOperate::HandleUnasked(const TPacketRecs& aPackets) {
    bool initSeen = false;
    for (const TPacketRec& p : aPackets) {
        if (p.IsInit()) {
            Log(TLogTypeCode::Debug, QStringLiteral("Получен пакет инициализации блока: %s"), {LoggedHex(p.Data)});
            initSeen = true;
        } else if (p.IsForPC()) {
            Log(TLogTypeCode::Debug, QStringLiteral("Получен пакет с данными: %s"), {p.ToString()});
            // Nothing of a controller held is given out; what one unknown
            // since a gap sent waits until it has been read again, and is
            // given out when it is the one it was.
            if (Held()) {
                Log(TLogTypeCode::Debug, QStringLiteral("Данные не переданы: подключён другой блок"));
            } else if (!Known()) {
                if (fPushedWhileUnknown.size() < kMaxPushedWhileUnknown) fPushedWhileUnknown.push_back(p);
                else Log(TLogTypeCode::Debug, QStringLiteral("Данные не переданы: блок не прочитан заново после перерыва связи"));
            } else {
                DeliverPushed(p);
            }
        }
    }
    return initSeen;
}

void TNewBlockOperate::DeliverPushed(const TPacketRec& aPacket) {
    try {
        if (fOnDataReceived) fOnDataReceived(aPacket.Command(), aPacket.Data);
    } catch (const std::exception& e) {
        Log(TLogTypeCode::Error, QStringLiteral("%s"), {ExceptionMessage(e)});
    }
}

bool TNewBlockOperate::OutdatedWhileConnected() {
    // Only a check that reads the controller brings the record up to date;
    // without one it would come due again at once, for ever.
    return RequestInfoOnCheck() && fCheckConnectionLastResult == TConnectionState::BlockConnected && !fInfo->UpToDate() &&
           !fUnreached;
}

void TNewBlockOperate::Outdate(bool aCheckAtOnce) {
    {
        std::lock_guard lock(fKnownSync);
        ++fGeneration;
        fInfo->Outdate();
    }
    if (aCheckAtOnce) fCheckAtOnce = true;
}

void TNewBlockOperate::SetPort(std::shared_ptr<IComPort> aValue) {
    fPort = std::move(aValue);
    fPortFailed = false;
    fCheckConnectionLastTime = std::numeric_limits<int64_t>::min() / 2;
    fSessionCheckedAt = std::numeric_limits<int64_t>::min() / 2;
    fCheckConnectionLastResult = TConnectionState::NotConnected;
    Outdate(false);
}

void TNewBlockOperate::OpenPort(IComPort& aPort) {
    if (aPort.Active()) return;
    aPort.SetActive(true);
    if (!std::exchange(fPortFailed, false)) return;
    Outdate(false);
    if (fKnownFor)
        throw EControllerUnknown(QStringLiteral("Порт открыт заново: запрос не передан, сведения о блоке будут прочитаны заново"));
}

void TNewBlockOperate::TakeOn(uint32_t aGeneration) {
    std::lock_guard lock(fKnownSync);
    if (aGeneration != fGeneration || !fInfo->UpToDate() || !fHeld) return;
    fHeld = false;
    ++fTakenOn;
    Log(TLogTypeCode::Info, QStringLiteral("Блок принят в работу"));
}

void TNewBlockOperate::EnsureKnown() {
    if (!Known()) {
        // The re-read is the link's own: no operation of a request meanwhile.
        const TValueScope<std::optional<uint32_t>> own(fKnownFor, std::nullopt);
        PassOnOrLog<ERestarted, EPortStopped, ELinkDown, EControllerUnknown>([this] { RequestInfo(false); }, [](const Exception& aE) {
            throw EControllerUnknown(
                Format(QStringLiteral("Сведения о блоке не прочитаны после перерыва связи, запрос не передан: %s"), {aE.Message()}));
        });
    }
    if (Held())
        throw EControllerUnknown(QStringLiteral("Подключён другой блок: запрос не передан, пока блок не принят в работу"));
}

uint32_t TNewBlockOperate::RunForKnown(const std::function<void()>& aOperation, std::optional<uint32_t> aMadeFor) {
    // What earlier exchanges left owed is settled first: a gap found there
    // comes before the operation, and the controller is read again for it.
    AwaitLateReplies();
    if (OutOfStep()) Resynchronise();
    EnsureKnown();
    // Not held now, so no take-on can come before the operation: a request
    // queued for the controller before is never answered by the one after
    // (the old package's polling meeting the new one).
    if (aMadeFor && *aMadeFor != fTakenOn)
        throw EControllerUnknown(QStringLiteral("Запрос поставлен для блока, подключённого прежде: не передан"));
    const TValueScope<std::optional<uint32_t>> operation(fKnownFor, fGeneration.load());
    aOperation();
    // A gap met after the operation's last send: what it read is given out
    // only from the controller it was for.
    if (*fKnownFor != fGeneration) EnsureKnown();
    return fGeneration;
}

void TNewBlockOperate::HandleBlockRestart() {
    // Said once, as what it is: the link hears it and goes on.
    Log(TLogTypeCode::Info, QStringLiteral("Блок рестартовал, код: 0x%.2X"), {fRestartPacket.REZ()});
    fPacketCrypt->SetCodeIndex(0);
    if (fOnBlockRestart) fOnBlockRestart();
}

TPacketRecs TNewBlockOperate::ExchangePackets(const TPacketRec& aRequest, int32_t aSize, int32_t aExtraWait) {
    try {
        return ExchangeAttempts(aRequest, aSize, aExtraWait);
    } catch (const ELinkDown&) {
        LinkLost();
        throw;
    } catch (const EReceiveTimeout& e) {
        // The one hint the user gets that a table file is missing or
        // damaged: an enciphering controller simply does not answer.
        const QString problem = fPacketCrypt->TableProblem();
        if (problem.isEmpty() || !fPacketCrypt->Enabled()) throw;
        QString text = e.Message();
        if (!text.endsWith(u'!') && !text.endsWith(u'.')) text += u'.';
        throw EReceiveTimeout(text + u' ' + problem);
    }
}

TPacketRecs TNewBlockOperate::ExchangeAttempts(const TPacketRec& aRequest, int32_t aSize, int32_t aExtraWait) {
    IComPort& port = CheckedPort();
    (void)aRequest.ToBytes(); // an oversized packet is refused before anything is sent
    // Nothing goes out while a reply of an earlier send may still come: it
    // could not be told from this request's.
    if (!fResynchronising) {
        AwaitLateReplies();
        if (OutOfStep()) Resynchronise();
    }
    TPacketRecs received;
    TPacketRecs replies;
    int32_t attempts = kAttempts;
    // A packet that answers the request; while resynchronising, an info reply
    // only when it carries the new session.
    const std::optional<uint8_t> fence =
        fResynchronising && aRequest.Command() == blockcmd::kInfo ? fFenceSession : std::nullopt;
    auto answers = [&aRequest, fence](const TPacketRec& aP) {
        return Answers(aRequest, aP) && (!fence || (aP.Data.size() >= TNewBlockInfo::kInfoSize && aP.Data[17] == *fence));
    };
    auto answersSend = [&](const TPacketRec& aP) { return AnswersSend(aRequest, aP) && (aP.REZ() == 2 || answers(aP)); };
    auto collect = [this, &received, &answers, &aRequest](TPacketRecs aPackets) {
        if (fResynchronising) DropStale(aPackets, answers, aRequest.Command());
        received.insert(received.end(), std::make_move_iterator(aPackets.begin()), std::make_move_iterator(aPackets.end()));
    };
    // The receive ends at a packet that answers the request (or a checksum
    // complaint); another packet to the PC does not end it.
    auto isReply = [&answers](const TPacketRec& aP) { return aP.AddrTo == kPcAddress && (answers(aP) || aP.REZ() == 2); };
    // Every send that may have reached the controller is answered by it in
    // time, late, or never. One that no reply answered when the exchange
    // ends may still be answered, however late: the next exchange first
    // brings the line back in step. A notice says the controller started
    // anew and will answer none of them.
    int32_t sends = 0;
    int64_t lateUntil = 0;
    struct TNoteUnanswered {
        TNewBlockOperate& Op;
        const TPacketRec& Request;
        const TPacketRecs& Received;
        const TPacketRecs& Replies;
        const int32_t& Sends;
        const int64_t& Until;
        const decltype(answersSend)& AnswersSend;
        // A question the exchange asked after its sends has settled them.
        bool Settled = false;
        ~TNoteUnanswered() {
            if (Settled) return;
            const bool anew = std::any_of(Received.begin(), Received.end(),
                                          [](const TPacketRec& aP) { return aP.IsForPC() && IsNotice(aP); });
            auto answered = std::count_if(Received.begin(), Received.end(), AnswersSend);
            // A controller that answered with another command answered all the same.
            if (answered == 0) answered = static_cast<std::ptrdiff_t>(Replies.size());
            Op.fUnanswered = {Request, anew ? 0 : std::max<int32_t>(0, Sends - static_cast<int32_t>(answered)), Until};
        }
    } noteUnanswered{*this, aRequest, received, replies, sends, lateUntil, answersSend};
    // The last send was not confirmed by the port (a relay that failed to
    // answer after writing it): it may have reached the controller.
    bool unconfirmed = false;
    int32_t renewals = 0;
    // Why the port could not be opened, when that is how the last attempt ended.
    std::optional<QString> openFailure;
    // The code index the session had when a time-out sent it back to 0.
    std::optional<uint8_t> fellBackFrom;
    // A controller that answered nothing under index 0 either has not lost
    // its index: the one it had stays, so that a controller that does not
    // take the fall-back is not left unreachable.
    struct TRestoreIndex {
        TPacketCrypt& Crypt;
        const std::optional<uint8_t>& From;
        const TPacketRecs& Replies;
        bool Restarted = false;
        ~TRestoreIndex() {
            if (From && Replies.empty() && !Restarted && Crypt.CodeIndex() == 0) Crypt.SetCodeIndex(*From);
        }
    } restoreIndex{*fPacketCrypt, fellBackFrom, replies};
    while (attempts > 0) {
        try {
            openFailure.reset();
            try {
                OpenPort(port);
            } catch (const ELinkRenewed&) {
                throw;
            } catch (const EPortStopped&) {
                throw;
            } catch (const EControllerUnknown&) {
                throw;
            } catch (const Exception& e) {
                openFailure = e.Message();
                throw;
            }
            // What was pending before the request first went out is no reply
            // to it; later looks may hold a late reply.
            auto take = [&](const std::function<TPacketRecs()>& aLook) {
                PassOnOrLog<ERestarted, EComPortError, ELinkRenewed, EPortStopped, ELinkDown>(
                    [&] {
                        TPacketRecs packets = aLook();
                        if (sends > 0) {
                            collect(std::move(packets));
                        } else {
                            DropLateReplies(packets);
                            if (HandleUnasked(packets)) fCheckAtOnce = true;
                        }
                    },
                    [this](const Exception& aE) { Log(TLogTypeCode::Error, QStringLiteral("%s"), {aE.Message()}); });
                if (!std::any_of(received.begin(), received.end(), answersSend)) return false;
                replies = SortReplies(aRequest, received).Replies;
                return !replies.empty();
            };
            // An unconfirmed send is given its time to be answered before the
            // request goes again, so that it is not answered twice; when its
            // reply does not come in that time it may still come later, and
            // stays counted.
            if (std::exchange(unconfirmed, false) && take([&] { return ReceiveUntil(lateUntil, isReply); })) break;
            // The line is looked at before the request goes: what it held
            // is read (a restart's notices among it are heard), and what
            // comes after the look stays for the reply's read.
            const TBytes pending = port.ReceiveAllBeforeSend();
            if (take([&] { return ReceivePending(pending); })) break;
            // A gap within a request's operation (a start notice among the
            // replies of an attempt before): nothing more goes out for it.
            if (fKnownFor && *fKnownFor != fGeneration)
                throw EControllerUnknown(
                    QStringLiteral("Связь с блоком прерывалась: запрос не передан, сведения о блоке будут прочитаны заново"));
            const TBytes line = PacketToBytesForSend(aRequest, fPacketCrypt.get());
            const int64_t sentAt = fClock->NowMs();
            // The reply cannot begin before the request has left: what of its
            // time on the line the write did not already take is waited too.
            // Where a look is a round trip (a relay), one before the reply is
            // whole costs another: the reply's whole time on the line is
            // waited, its header included.
            int32_t replyTime = aSize * 180 / 1000 + 1;
            if (port.LooksAreRoundTrips())
                replyTime = std::max(replyTime, LineTimeMs(port.Props(), 1 + kPacketHeaderSize + aSize) + 1);
            const int32_t sizeWait = replyTime + aExtraWait;
            ++sends;
            lateUntil = sentAt + LineTimeMs(port.Props(), line.size()) + sizeWait + fReceiveTimeout + kLateReplyMs;
            try {
                port.SendBytes(line);
            } catch (const EComPortError&) {
                throw;
            } catch (const ELinkRenewed&) {
                --sends; // it did not go
                throw;
            } catch (const EPortStopped&) {
                throw;
            } catch (const Exception&) {
                unconfirmed = true;
                throw;
            }
            const int64_t onLine = std::max<int64_t>(0, sentAt + LineTimeMs(port.Props(), line.size()) - fClock->NowMs());
            const int32_t wait = static_cast<int32_t>(onLine) + sizeWait;
            Log(TLogTypeCode::Debug, QStringLiteral("Данные переданы, ожидание %d мс"), {wait});
            fClock->Sleep(wait);
            // After the fall-back a reply may still come under the index the
            // session had: it is looked for there too.
            collect(Receive(fReceiveTimeout, aRequest.Command() == blockcmd::kInfo || fellBackFrom.has_value(), isReply));
            // Both sides take the new index after the reply to the session start.
            if (fPacketCrypt->Enabled() && aRequest.Command() == blockcmd::kSessionStart)
                fPacketCrypt->SetCodeIndex(static_cast<uint8_t>(aRequest.CRC() * 2));
            replies = SortReplies(aRequest, received).Replies;
            if (!replies.empty()) break;
            --attempts;
        } catch (const EComPortError& e) {
            Log(TLogTypeCode::Error, QStringLiteral("Ошибка порта: %s"), {e.Message()});
            fPortFailed = true;
            try {
                port.SetActive(false);
            } catch (const Exception& closeError) {
                Log(TLogTypeCode::Error, QStringLiteral("%s"), {closeError.Message()});
            }
            --attempts;
        } catch (const ERestarted&) {
            // What was already on the line when the controller restarted may
            // reach it after its start and be answered: the next exchange
            // first brings the line back in step, so that such an answer
            // never completes a later request.
            // The switch to the loader is answered by the restart itself.
            if (sends > 0 && aRequest.Command() != blockcmd::kGoToLoader) MarkOutOfStep(aRequest.Command());
            sends = 0;
            restoreIndex.Restarted = true;
            HandleBlockRestart();
            throw;
        } catch (const ELinkDown&) {
            // The relay is not there: more attempts would only wait for it again.
            throw;
        } catch (const ELinkRenewed& e) {
            // Nothing of the attempt was lost but its time: a link renewed a
            // few times does not use the attempts up. The relay's agent kept
            // the line meanwhile: no gap.
            Log(TLogTypeCode::Warning, QStringLiteral("%s"), {e.Message()});
            if (++renewals > kAttempts) --attempts;
        } catch (const EControllerUnknown&) {
            throw;
        } catch (const EReceiveTimeout& e) {
            // Once only: what answers under the index found after it is the
            // controller's own. A time-out the fall-back may mend is no
            // error yet.
            const bool last = fPacketCrypt->CodeIndex() == 0 || fellBackFrom;
            Log(last ? TLogTypeCode::Error : TLogTypeCode::Warning, QStringLiteral("%s"), {e.Message()});
            if (last) throw;
            // The controller may have lost its session and its index.
            fellBackFrom = fPacketCrypt->CodeIndex();
            fPacketCrypt->SetCodeIndex(0);
            attempts = kAttempts;
        } catch (const EPortStopped&) {
            // The connection is being stopped: the operation ends here, as
            // stopped, whatever attempts are left.
            throw;
        } catch (const Exception& e) {
            Log(TLogTypeCode::Error, QStringLiteral("%s"), {e.Message()});
            --attempts;
        }
    }
    if (replies.empty() && openFailure)
        throw EComPortError(Format(QStringLiteral("Не удалось открыть порт: %s"), {*openFailure}));
    if (replies.empty()) throw EReceiveTimeout(QStringLiteral("Истекло время ожидания ответа!"));
    // An answer that came only after the fall-back is from a controller
    // that lost a request or answered late, or from one that restarted
    // unheard and may hold another package now. Only the second has lost
    // the program's session: it is asked for it. What such a controller
    // says is not taken before it has been read whole again (the next check
    // does it at once); the information requests that do that take it
    // themselves.
    if (fellBackFrom && aRequest.Command() != blockcmd::kInfo && aRequest.Command() != blockcmd::kSessionStart) {
        noteUnanswered.Settled = true;
        const std::optional<bool> kept = SessionKept(aRequest);
        if (!kept) {
            // Only the silence is known: whether it is the same controller
            // is not.
            Outdate(true);
            throw EControllerUnknown(QStringLiteral("Блок не ответил на вопрос о сессии после возврата к индексу шифра 0: "
                                                    "ответ не принят, сведения о блоке будут прочитаны заново"));
        }
        if (!*kept) {
            Outdate(true);
            throw ESessionLost(QStringLiteral("Блок перезапустился без уведомления: ответ не принят, сведения о блоке "
                                              "будут прочитаны заново"));
        }
    }
    fAnsweredAt = fClock->NowMs();
    // While the last check found the controller there, an answer stands for
    // the next check; otherwise that check asks at once. An answer never
    // puts off the read of a controller unknown since a gap: it is there to
    // be read now.
    if (fCheckConnectionLastResult == TConnectionState::BlockConnected) {
        if (Known()) fCheckConnectionLastTime = fClock->NowMs();
        else fUnreached = false;
    } else if (!fChecking) {
        fAnsweredUnconnected = true;
    }
    // Beside a packet that answers the request, the others the controller
    // sent by themselves; the notices keep their place among the replies.
    if (std::any_of(replies.begin(), replies.end(), answers)) {
        TPacketRecs kept;
        TPacketRecs unasked;
        for (TPacketRec& p : replies) (answers(p) || IsNotice(p) ? kept : unasked).push_back(std::move(p));
        replies = std::move(kept);
        if (HandleUnasked(unasked)) fCheckAtOnce = true;
    }
    for (const TPacketRec& reply : replies) {
        if (reply.REZ() == 0) continue;
        Log(TLogTypeCode::Error, QStringLiteral("Получен пакет с ошибкой: %.2X - %s"), {reply.REZ(), reply.REZ_info()});
        throw E_REZ_Error(reply.REZ());
    }
    return replies;
}

TPacketRec TNewBlockOperate::Exchange(const TPacketRec& aRequest, int32_t aSize, int32_t aExtraWait) {
    const TPacketRecs replies = ExchangePackets(aRequest, aSize, aExtraWait);
    // The reply that answers the request, before a notice that came first.
    const auto answer =
        std::find_if(replies.begin(), replies.end(), [&](const TPacketRec& aP) { return Answers(aRequest, aP); });
    fLastResponsePacket = answer != replies.end() ? *answer : replies.front();
    return fLastResponsePacket;
}

void TNewBlockOperate::SendRequest(const TPacketRec& aRequestPacket) {
    try {
        IComPort& port = CheckedPort();
        OpenPort(port);
        LookAtLine([&] {
            TPacketRecs pending = ReceivePending(port.ReceiveAllBeforeSend());
            DropLateReplies(pending);
            if (HandleUnasked(pending)) fCheckAtOnce = true;
        });
        // Its reply is not waited for: until a later request is answered,
        // it may come at any time.
        MarkOutOfStep(aRequestPacket.Command());
        port.SendBytes(PacketToBytesForSend(aRequestPacket, fPacketCrypt.get()));
    } catch (const ELinkDown&) {
        LinkLost(); // the port said why
    } catch (const ERestarted& e) {
        // Handled where it was heard; a request meant for the controller as
        // it was before does not go to the one that started anew.
        Log(TLogTypeCode::Info, QStringLiteral("Запрос не передан: %s"), {e.Message()});
    } catch (const Exception& e) {
        const bool stopped = dynamic_cast<const EPortStopped*>(&e) != nullptr;
        Log(stopped ? TLogTypeCode::Info : TLogTypeCode::Error, QStringLiteral("Ошибка при передаче данных: %s"), {e.Message()});
    }
}

// ---- connection check, session, information -------------------------------------

void TNewBlockOperate::SetCheckConnectionResult(TConnectionState aState) {
    fCheckConnectionLastResult = aState;
    fCheckConnectionLastTime = fClock->NowMs();
}

bool TNewBlockOperate::RequestInfoOnCheck() {
    return !fConnectionInfo || fConnectionInfo->RequestInfoOnCheckConnection();
}

TConnectionState TNewBlockOperate::Check(bool aLook) {
    IComPort& port = CheckedPort();
    bool initSeen = std::exchange(fCheckAtOnce, false);
    // A remote port whose link failed under a step is asked again, as an
    // exchange makes its attempts.
    const auto active = [&port] { return AgainOnBrokenLink([&port] { return port.Active(); }); };
    // The controller answered since a check found it not there, or one
    // found connected restarted or may have gone since, or its session has
    // not been looked at for a while: ask now.
    bool askNow = std::exchange(fAnsweredUnconnected, false) || OutdatedWhileConnected() || SessionCheckDue();
    try {
        if (aLook && active()) {
            LookAtLine([&] {
                TPacketRecs packets = AgainOnBrokenLink([this] { return ReceivePackets(0, true); });
                DropLateReplies(packets);
                if (!packets.empty()) {
                    if (fCheckConnectionLastResult == TConnectionState::BlockConnected) fCheckConnectionLastTime = fClock->NowMs();
                    else askNow = true;
                }
                if (HandleUnasked(packets)) initSeen = true;
            });
        }
    } catch (const ERestarted&) {
        // Heard and handled: no failed check. The controller is read whole
        // again at once, within this check.
        initSeen = true;
    } catch (const ELinkDown&) {
        return LinkLost();
    }
    if (!initSeen && !askNow && fClock->NowMs() - fCheckConnectionLastTime < fCheckConnectionIntervalMS)
        return fCheckConnectionLastResult;
    if (!RequestInfoOnCheck() && active()) {
        // Nothing to ask: the next look is an interval away.
        fCheckConnectionLastTime = fClock->NowMs();
        return fCheckConnectionLastResult;
    }
    const TConnectionState before = fCheckConnectionLastResult;
    const TFlagScope checking(fChecking);
    try {
        SetCheckConnectionResult(TConnectionState::NotConnected);
        // A remote port would be opened anew over the relay every time.
        OpenPort(port);
        SetCheckConnectionResult(TConnectionState::LineConnected);
        if (RequestInfoOnCheck()) RequestInfo(false);
        SetCheckConnectionResult(TConnectionState::BlockConnected);
    } catch (const E_REZ_Error& e) {
        Log(TLogTypeCode::Error, QStringLiteral("%s"), {e.Message()});
        throw;
    } catch (const ERestarted&) {
        // It restarted again under the check: it is there, handled, and is
        // asked again at the next check, at once.
        SetCheckConnectionResult(before);
    } catch (const EPortStopped&) {
        throw;
    } catch (const ELinkDown&) {
        return LinkLost();
    } catch (const Exception& e) {
        Log(TLogTypeCode::Error, QStringLiteral("%s"), {e.Message()});
        // Not reached: when it is again, it may be another.
        Outdate(false);
        // A controller that answered a moment ago on a line that is still
        // open is not lost for a reply or two that went missing (a busy
        // machine, a line quiet for a moment): it is asked again at the next
        // check, and counts as lost once it has not answered for longer.
        if (before == TConnectionState::BlockConnected && port.Active() && fClock->NowMs() - fAnsweredAt < kLostAfterMs) {
            SetCheckConnectionResult(before);
            fUnreached = true;
            Log(TLogTypeCode::Warning, QStringLiteral("Блок не ответил на проверку соединения; он будет спрошен снова"));
        }
        return fCheckConnectionLastResult;
    }
    fUnreached = false;
    return fCheckConnectionLastResult;
}

TConnectionState TNewBlockOperate::LinkLost() {
    // The port has said why. When the link is back, the controller may be
    // another. The link is looked for again in half a check's interval, so
    // that it is found within a second of its return.
    SetCheckConnectionResult(TConnectionState::NotConnected);
    fCheckConnectionLastTime -= fCheckConnectionIntervalMS / 2;
    Outdate(false);
    return fCheckConnectionLastResult;
}

bool TNewBlockOperate::SessionCheckDue() {
    return RequestInfoOnCheck() && fCheckConnectionLastResult == TConnectionState::BlockConnected && !fUnreached &&
           fClock->NowMs() - fSessionCheckedAt >= kSessionCheckIntervalMs;
}

int32_t TNewBlockOperate::CheckConnectionDueMs() {
    if (fCheckAtOnce || fAnsweredUnconnected || OutdatedWhileConnected() || SessionCheckDue()) return 0;
    const int64_t left = fCheckConnectionLastTime + fCheckConnectionIntervalMS - fClock->NowMs();
    return static_cast<int32_t>(std::clamp<int64_t>(left, 0, fCheckConnectionIntervalMS));
}

void TNewBlockOperate::InitSession() {
    fSessionID = static_cast<uint8_t>(fSessionID + 1);
    const uint8_t version =
        Get<IReactValue<uint8_t>>(GlobalInterfaceContainer(), QStringLiteral("DunelVersion"))->Value();
    const TBytes time = DateTimeToBytes(fClock->LocalNow());
    Log(TLogTypeCode::Debug, QStringLiteral("Новый идентификатор сессии: %d, текущее время: %s, версия Dunel: %d"),
        {fSessionID, HexDump(time), version});
    TBytes data = time;
    data.push_back(version);
    data.push_back(fSessionID);
    Exchange(TPacketRec(blockcmd::kSessionStart, data), 0, 0);
    Log(TLogTypeCode::Debug, QStringLiteral("CryptCodeIndex: %d"), {fPacketCrypt->CodeIndex()});
}

TPacketRec TNewBlockOperate::ExchangeInfo() {
    TPacketRec reply = Exchange(TPacketRec(blockcmd::kInfo, {}), 17, 0);
    if (reply.Data.size() < TNewBlockInfo::kInfoSize) throw Exception(QStringLiteral("Не получены данные!"));
    return reply;
}

void TNewBlockOperate::RequestInfo(bool aReset) {
    Log(TLogTypeCode::Debug, QStringLiteral("Получение информации о блоке"));
    TPacketRec reply = ExchangeInfo();
    bool newSession = false;
    if (fSessionID == 0 || reply.Data[17] != fSessionID) {
        // A controller that lost the program's session restarted unheard: a gap.
        if (fSessionID != 0) Outdate(false);
        InitSession();
        reply = ExchangeInfo();
        newSession = true;
    }
    // The record changes as a whole, once everything about the controller
    // has been read: a reader never sees one controller's serial number with
    // another's client.
    const uint32_t generation = fGeneration;
    const TBlockInfoData known = fInfo->Snapshot();
    TBlockInfoData next = known;
    next.Data = reply.Data;
    const bool differs = !TCustomBlockInfo::SerialNumberOf(next.Data).IsEqual(TCustomBlockInfo::SerialNumberOf(known.Data));
    // A controller that restarted or was lost since it was read whole is read
    // whole again, whatever session the link had to start meanwhile.
    const bool afterGap = !known.UpToDate;
    const bool changed = aReset || newSession || differs || afterGap;
    fIsSerialNumberChanged = changed;
    bool other = false;
    // Another controller, or the same holding another client or package:
    // what it says is no value of the record before (its status and mode
    // change with its own program's work).
    bool another = false;
    if (changed) {
        if (differs) {
            Log(TLogTypeCode::Info, QStringLiteral("Подключён новый блок"));
            fBlockRestartCount->SetValue(1);
        }
        RequestExtraInfo(next);
        next.UpToDate = true;
        const TBlockStatuses status = fBlockStatus->Value();
        another = differs || next.ClientID != known.ClientID || next.FirmwareID != known.FirmwareID ||
                  next.Channels != known.Channels;
        other = another || status != fKnownStatus;
        // What the program did not ask to read anew and finds other than it
        // knew is announced; what it asked for (after its own writes, after
        // programming) it acts on itself.
        if (aReset) fInfoChanged = false;
        else if (other) fInfoChanged = true;
        fKnownStatus = status;
    }
    {
        std::lock_guard lock(fKnownSync);
        // A gap within the read may have brought another controller between
        // its questions: nothing of it is taken.
        if (fGeneration != generation)
            throw EControllerUnknown(QStringLiteral("Связь с блоком прерывалась во время чтения сведений о нём; они будут прочитаны заново"));
        fInfo->Assign(next);
        // Another controller after a gap is held until the program takes it
        // on; the first a connection reads follows no record.
        if (afterGap && another && !known.Data.empty()) fHeld = true;
        if (afterGap) fKnownAgain = true;
    }
    // A held controller is announced whenever it is read again after a gap,
    // so that it is taken on whatever happened meanwhile.
    if (afterGap && fHeld) fInfoChanged = true;
    // What it sent while it was unknown is its own when it is the one it was.
    TPacketRecs pushed = std::exchange(fPushedWhileUnknown, {});
    if (!fHeld)
        for (const TPacketRec& p : pushed) DeliverPushed(p);
    fUnreached = false;
    if (changed) Log(TLogTypeCode::Info, QStringLiteral("Информация о блоке: %s"), {TNewBlockInfo::DisplayTextOf(next)});
    if (afterGap && fHeld)
        Log(TLogTypeCode::Info, QStringLiteral("Блок прочитан заново и отличается от прежнего: его данные не передаются, пока он не принят в работу"));
    fSessionCheckedAt = fClock->NowMs();
}

void TNewBlockOperate::RequestExtraInfo(TBlockInfoData& aInfo) {
    using namespace blockcmd;
    Log(TLogTypeCode::Info, QStringLiteral("Получение дополнительной информации о блоке"));
    aInfo.ClientID = ReadClientID();
    Log(TLogTypeCode::Info, QStringLiteral("ClientID: %s"), {aInfo.ClientID});
    aInfo.FirmwareID = BytesToAnsiString(ReadFlashRange(kFlashRead, kFirmwareIdAddress, kFirmwareIdSize, kFirmwareIdSize));
    Log(TLogTypeCode::Info, QStringLiteral("FirmwareID: %s"), {aInfo.FirmwareID});
    const TBytes channels = ReadFlashRange(kFlashRead, kChannelsAddress, 1, 1);
    if (channels.empty()) throw Exception(QStringLiteral("Не получены данные!"));
    aInfo.Channels = channels[0];
    Log(TLogTypeCode::Info, QStringLiteral("Channels: %d"), {aInfo.Channels});
}

// ---- mode switches -------------------------------------------------------------------

bool TNewBlockOperate::LoaderRestartSeen(uint8_t aCode) {
    if (aCode == 28) {
        Log(TLogTypeCode::Info, QStringLiteral("Блок успешно перешёл в загрузчик"));
        return true;
    }
    HandleBlockRestart();
    return false;
}

void TNewBlockOperate::GoToLoader() {
    Log(TLogTypeCode::Debug, QStringLiteral("Перевод блока в режим загрузчика"));
    const QString failed = QStringLiteral("Не удалось перевести блок в режим загрузчика!");
    // Another restart than the one asked for ends the switch; it counts as
    // done only when the controller did land in its loader.
    auto otherRestart = [&] {
        if (BlockMode() != bmLoader) throw Exception(failed);
    };
    auto firstRestart = [](const TPacketRecs& aPackets) {
        return std::find_if(aPackets.begin(), aPackets.end(), [](const TPacketRec& aP) { return aP.IsRestart(); });
    };

    bool switched = false;
    try {
        const TPacketRecs replies = ExchangePackets(TPacketRec(blockcmd::kGoToLoader, {}), 0, 0);
        const auto restart = firstRestart(replies);
        if (restart != replies.end()) {
            if (!LoaderRestartSeen(restart->REZ())) return otherRestart();
            switched = true;
        }
    } catch (const ERestarted&) {
        if (!LoaderRestartSeen(fRestartPacket.REZ())) return otherRestart();
        switched = true;
    }
    fPacketCrypt->SetCodeIndex(0);
    if (!switched) {
        const TPacketRecs packets = ReceivePackets(1500, true);
        const auto restart = firstRestart(packets);
        if (restart != packets.end() && !LoaderRestartSeen(restart->REZ())) return otherRestart();
    }
    Log(TLogTypeCode::Info, QStringLiteral("Инициализация сессии после успешного перехода в загрузчик"));
    fClock->Sleep(100);
    InitSession();
    if (!IsSessionStartReady(fLastResponsePacket)) {
        Log(TLogTypeCode::Info, QStringLiteral("Блок не готов, ещё раз"));
        fClock->Sleep(100);
        InitSession();
    }
    RequestInfo(false);
    if (BlockMode() != bmLoader) throw Exception(failed);
}

void TNewBlockOperate::GoToWork() {
    Log(TLogTypeCode::Debug, QStringLiteral("Перевод блока в рабочий режим"));
    const TPacketRecs replies = ExchangePackets(TPacketRec(blockcmd::kGoToWork, {}), 0, 0);
    if (std::any_of(replies.begin(), replies.end(), [](const TPacketRec& aP) { return aP.IsInit(); })) return;
    const TPacketRecs packets = ReceivePackets(3000, true);
    if (std::any_of(packets.begin(), packets.end(), [](const TPacketRec& aP) { return aP.IsForPC() && aP.IsInit(); }))
        return;
    throw Exception(QStringLiteral("Не удалось перевести блок в рабочий режим!"));
}

// ---- data blocks ---------------------------------------------------------------------

TBytes TNewBlockOperate::RequestData(uint8_t aCmdStart, uint8_t aCmdContinue, uint16_t aNeedSize) {
    Log(TLogTypeCode::Debug, QStringLiteral("RequestData: cmd: %.2X, %.2X, size: %d"), {aCmdStart, aCmdContinue, aNeedSize});
    TBytes result;
    int32_t chunk = std::min<int32_t>(aNeedSize, kChunkSize);
    int32_t offset = 0;
    uint8_t command = aCmdStart;
    while (result.size() < aNeedSize && offset < aNeedSize) {
        if (offset + chunk > aNeedSize) chunk = aNeedSize - offset;
        // Only the offset's low byte travels.
        const TPacketRec reply =
            Exchange(TPacketRec(command, {static_cast<uint8_t>(offset & 0xFF), static_cast<uint8_t>(chunk)}), chunk, 0);
        AppendBytes(result, CheckReplySize(reply, static_cast<size_t>(chunk)).Data);
        command = aCmdContinue;
        offset += chunk;
    }
    return result;
}

TBytes TNewBlockOperate::RequestFixedData(uint8_t aCmd, uint16_t aExpectedSize) {
    Log(TLogTypeCode::Debug, QStringLiteral("RequestFixedData: cmd: %.2X, expected: %d"), {aCmd, aExpectedSize});
    return CheckReplySize(Exchange(TPacketRec(aCmd, {}), aExpectedSize, 0), aExpectedSize).Data;
}

TBytes TNewBlockOperate::RequestVarSizeData(uint8_t aCmdStart, uint8_t aCmdContinue, uint8_t aBufSize) {
    Log(TLogTypeCode::Debug, QStringLiteral("RequestVarSizeData: cmd: %.2X, %.2X, buf-size: %d"),
        {aCmdStart, aCmdContinue, aBufSize});
    CheckBufSize(aBufSize);
    auto request = [](uint8_t aCmd, int32_t aOffset, int32_t aChunk) {
        return TPacketRec(aCmd, {static_cast<uint8_t>(aOffset & 0xFF), static_cast<uint8_t>((aOffset >> 8) & 0xFF),
                                 static_cast<uint8_t>(aChunk)});
    };
    int32_t offset = 0;
    int32_t chunk = aBufSize;
    TBytes result = Exchange(request(aCmdStart, offset, chunk), chunk, 0).Data;
    if (result.size() >= 2) {
        const int32_t total = result[0] | result[1] << 8; // the two length bytes included
        if (result.size() > static_cast<size_t>(total)) result.resize(static_cast<size_t>(total));
        if (chunk > total - offset) chunk = total - offset;
        for (;;) {
            offset += chunk;
            if (result.size() >= static_cast<size_t>(total) || offset >= total) break;
            if (offset + chunk > total) chunk = total - offset;
            AppendBytes(result, Exchange(request(aCmdContinue, offset, chunk), chunk, 0).Data);
        }
    }
    if (result.size() < 3) return {};
    result.erase(result.begin(), result.begin() + 2);
    return result;
}

// ---- flash and EEPROM ------------------------------------------------------------------

TBytes TNewBlockOperate::ReadFlashRange(uint8_t aCommand, uint32_t aAddr, uint8_t aBufSize, uint32_t aCount) {
    Log(TLogTypeCode::Debug, QStringLiteral("ReadFlashData: cmd: %.2X, addr: %.4X, need: %d, bufsize: %d"),
        {aCommand, aAddr, aCount, aBufSize});
    CheckBufSize(aBufSize);
    CheckBlockArea(aAddr, aCount);
    TBytes result;
    for (uint32_t offset = 0; offset < aCount;) {
        const uint32_t chunk = std::min<uint32_t>(aBufSize, aCount - offset);
        Log(TLogTypeCode::Debug, QStringLiteral("ReadFlashData: request from addr: %.4X, size: %d"), {aAddr + offset, chunk});
        const TPacketRec reply =
            Exchange(TPacketRec(aCommand, AddressedData(aAddr + offset, {static_cast<uint8_t>(chunk)})), static_cast<int32_t>(chunk), 0);
        AppendBytes(result, CheckReplySize(reply, chunk).Data);
        offset += chunk;
    }
    return result;
}

void TNewBlockOperate::WriteFlashRange(uint8_t aCommand, uint32_t aAddr, uint8_t aBufSize, const TBytes& aData) {
    Log(TLogTypeCode::Debug, QStringLiteral("WriteFlashData: cmd: %.2X, addr: %.4X, data: %s, bufsize: %d"),
        {aCommand, aAddr, LoggedHex(aData), aBufSize});
    CheckBufSize(aBufSize);
    CheckBlockArea(aAddr, static_cast<int64_t>(aData.size()));
    for (size_t offset = 0; offset < aData.size(); offset += aBufSize)
        Exchange(TPacketRec(aCommand, AddressedData(aAddr + static_cast<uint32_t>(offset), SliceBytes(aData, offset, aBufSize))),
                 0, 0);
}

TBytes TNewBlockOperate::WriteFlashDataBits(uint8_t aCommandRead, uint8_t aCommandWrite, uint32_t aAddr,
                                            const TBytes& aValue, const TBytes& aBits, uint8_t aBufSize) {
    Log(TLogTypeCode::Debug,
        QStringLiteral("WriteFlashDataBits: cmd_read: %.2X, cmd_write: %.2X, addr: %.4X, data: %s, bits: %s, bufsize: %d"),
        {aCommandRead, aCommandWrite, aAddr, LoggedHex(aValue), BitsText(aBits), aBufSize});
    TBytes bytes = ReadFlashRange(aCommandRead, aAddr, aBufSize, static_cast<uint32_t>(aValue.size()));
    Log(TLogTypeCode::Trace, QStringLiteral("Получено из блока: %s"), {LoggedHex(bytes)});
    // Bit aBits[i] of what was read takes bit i of the value.
    for (size_t i = 0; i < aBits.size(); ++i) SetArrayBit(bytes, aBits[i], GetArrayBit(aValue, static_cast<int64_t>(i)));
    Log(TLogTypeCode::Trace, QStringLiteral("После изменения битов: %s (биты: %s, данные: %s)"),
        {LoggedHex(bytes), BitsText(aBits), LoggedHex(aValue)});
    WriteFlashRange(aCommandWrite, aAddr, aBufSize, bytes);
    TBytes again = ReadFlashRange(aCommandRead, aAddr, aBufSize, static_cast<uint32_t>(aValue.size()));
    Log(TLogTypeCode::Trace, QStringLiteral("Ещё раз получено из блока: %s"), {LoggedHex(again)});
    return again;
}

TDataPartValuePairs TNewBlockOperate::ReadFlashData(uint8_t aCommand, uint16_t aAddr, uint16_t aNeedSize,
                                                    const TDataParts& aDataParts, uint8_t aBufSize) {
    if (aDataParts.empty()) return {TDataPartValuePair(TDataPart::Empty(), ReadFlashRange(aCommand, aAddr, aBufSize, aNeedSize))};
    TDataPartValuePairs result;
    for (const TDataPart& part : aDataParts) {
        const int64_t addr = part.IsEmpty() ? aAddr : int64_t{aAddr} + part.Start;
        const int64_t count = part.IsEmpty() ? aNeedSize : part.Size;
        CheckBlockArea(addr, count);
        result.emplace_back(part, ReadFlashRange(aCommand, static_cast<uint32_t>(addr), aBufSize, static_cast<uint32_t>(count)));
    }
    return result;
}

TDataPartValuePairs TNewBlockOperate::WriteFlashData(uint8_t aCommandRead, uint8_t aCommandWrite, uint16_t aAddr,
                                                     const TDataPartValuePairs& aWriteTo, uint8_t aBufSize) {
    TDataPartValuePairs result;
    for (const TDataPartValuePair& pair : aWriteTo) {
        const int64_t addr = pair.DataPart.IsEmpty() ? aAddr : int64_t{aAddr} + pair.Start();
        const TBytes bytes = pair.PartValue();
        CheckBlockArea(addr, static_cast<int64_t>(bytes.size()));
        if (pair.Bits().empty()) {
            WriteFlashRange(aCommandWrite, static_cast<uint32_t>(addr), aBufSize, bytes);
            result.push_back(pair);
        } else {
            result.emplace_back(pair.DataPart, WriteFlashDataBits(aCommandRead, aCommandWrite, static_cast<uint32_t>(addr),
                                                                  bytes, pair.Bits(), aBufSize));
        }
    }
    return result;
}

void TNewBlockOperate::WriteEEPROM(uint16_t aAddress, const TBytes& aData) {
    CheckBlockArea(aAddress, static_cast<int64_t>(aData.size()));
    for (size_t offset = 0; offset < aData.size(); offset += kChunkSize)
        Exchange(TPacketRec(blockcmd::kEepromWrite,
                            AddressedData(aAddress + static_cast<uint32_t>(offset), SliceBytes(aData, offset, kChunkSize))),
                 0, 0);
}

// ---- firmware ------------------------------------------------------------------------------

void TNewBlockOperate::WriteFirmwareBlock(uint8_t aCodeIndex, const TBytes& aHeaderData, const TBytes& aData) {
    TBytes header{aCodeIndex};
    AppendBytes(header, aHeaderData);
    int32_t chunkSize = kChunkSize;
    std::exception_ptr lastError;
    for (int32_t pass = 1; pass <= kFirmwarePasses; ++pass) {
        if (pass > 1) fClock->Sleep(30);
        try {
            Exchange(TPacketRec(blockcmd::kFirmwareHeader, header), 0, 10);
        } catch (const EControllerUnknown&) {
            // The controller on the line may be another: no more tries.
            throw;
        } catch (const Exception& e) {
            Log(TLogTypeCode::Error, QStringLiteral("Ошибка начала программирования: %s"), {e.Message()});
            if (dynamic_cast<const E_REZ_Error*>(&e) || pass == kFirmwarePasses) throw;
            lastError = std::current_exception();
            continue;
        }
        size_t offset = 0;
        bool lost = false; // the controller lost the block's header: start over
        while (offset < aData.size() && !lost) {
            bool sent = false;
            size_t count = 0;
            for (int32_t attempt = 0; attempt < kFirmwareChunkTries && !sent && !lost; ++attempt) {
                count = std::min(aData.size() - offset, static_cast<size_t>(chunkSize));
                try {
                    Exchange(TPacketRec(blockcmd::kFirmwareData, SliceBytes(aData, offset, count)), 0, 0);
                    sent = true;
                } catch (const EControllerUnknown&) {
                    throw;
                } catch (const Exception& e) {
                    Log(TLogTypeCode::Error, QStringLiteral("Ошибка передачи блока для программирования: %s"), {e.Message()});
                    lastError = std::current_exception();
                    const auto* rez = dynamic_cast<const E_REZ_Error*>(&e);
                    if (rez && rez->REZ() >= 10 && rez->REZ() <= 12) lost = true;
                    else chunkSize = std::max(chunkSize / 2, kMinFirmwareChunk);
                }
            }
            if (!sent) break;
            offset += count;
        }
        if (offset >= aData.size()) return;
    }
    // Still failing after the last pass: the block is not in the controller.
    if (lastError) std::rethrow_exception(lastError);
    throw Exception(QStringLiteral("Не удалось записать блок прошивки"));
}

void TNewBlockOperate::WriteFirmwarePageDone() {
    try {
        Exchange(TPacketRec(blockcmd::kPageDone, {}), 0, 50);
    } catch (const E_REZ_Error& e) {
        if (e.REZ() != 13) throw;
        Log(TLogTypeCode::Warning, QStringLiteral("Выполнение команды BWR_ROM3: %s"), {e.Message()});
    }
}

void TNewBlockOperate::WriteFirmwareALLDone() { Exchange(TPacketRec(blockcmd::kAllDone, {}), 0, 60); }

void TNewBlockOperate::ResetALARM() { Exchange(TPacketRec(blockcmd::kResetAlarm, {}), 0, 0); }

void TNewBlockOperate::CalibrateADC() { Exchange(TPacketRec(blockcmd::kCalibrateAdc, {}), 0, 0); }

void TNewBlockOperate::SendCommand(uint8_t aCommand, const TBytes& aData) {
    Log(TLogTypeCode::Debug, QStringLiteral("Команда: %.2X, данные: %s"), {aCommand, LoggedHex(aData)});
    Exchange(TPacketRec(aCommand, aData), 0, 0);
}

// ---- texts in controller memory --------------------------------------------------------

void TNewBlockOperate::WriteClientID(const QString& aClientID) {
    using namespace blockcmd;
    Log(TLogTypeCode::Debug, QStringLiteral("Запись идентификатора клиента: %s"), {aClientID});
    const TBytes bytes = AnsiStringToBytes(aClientID, kClientIdSize, 0);
    // A longer text would run over whatever follows the field.
    if (bytes.size() > kClientIdSize)
        throw Exception(Format(QStringLiteral("Идентификатор клиента длиннее %d символов"), {kClientIdSize}));
    WriteFlashRange(kFlashWrite, kClientIdAddress, kClientIdSize, bytes);
    fInfo->SetClientID(ReadClientID());
}

QString TNewBlockOperate::ReadClientID() {
    using namespace blockcmd;
    return ControllerText(BytesToAnsiString(ReadFlashRange(kFlashRead, kClientIdAddress, kClientIdSize, kClientIdSize)));
}

void TNewBlockOperate::WriteFirmwareID(const QString& aFirmwareID) {
    using namespace blockcmd;
    Log(TLogTypeCode::Debug, QStringLiteral("Запись названия прошивки: %s"), {aFirmwareID});
    const TBytes bytes = AnsiStringToBytes(aFirmwareID, kFirmwareIdSize, 0);
    if (bytes.size() > kFirmwareIdSize)
        throw Exception(Format(QStringLiteral("Название прошивки длиннее %d символов"), {kFirmwareIdSize}));
    WriteFlashRange(kEepromWrite, kFirmwareIdEeprom, kFirmwareIdSize, bytes);
}

} // namespace dunel
