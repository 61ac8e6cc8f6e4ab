/*
 * Moves bytes between a port user and the model through two queues, fInbound and fLine, whose
 * entries carry due times in virtual microseconds. A write is fed to the model at once or queued
 * in fInbound; Deliver feeds what has come due, and Flush and Schedule put the answers on fLine,
 * where reads take only bytes already due. Both queues stay sorted by due time, so a look at the
 * front is enough. The port must be active for writes, reads and clears.
 */
#include "testing/simline.h"

#include "foundation/interfacecontainer.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/react.h"

#include <algorithm>
#include <utility>

namespace dunel {

TSimLine::TSimLine(TSimController aSim, std::shared_ptr<TVirtualClock> aClock, uint32_t aPaceBaud)
    : fSim(std::move(aSim)), fClock(std::move(aClock)), fPaceBaud(aPaceBaud) {}

void TSimLine::CheckActive() const {
    if (!fActive) throw Exception(QStringLiteral("Дескриптор порта не задан!"));
}

void TSimLine::SetActive(bool aValue) {
    if (aValue == fActive) return;
    // A simulated failure throws before fActive changes, so the port stays closed and the open is
    // not counted.
    if (aValue && fFailOpens > 0) {
        --fFailOpens;
        throw EComPortError(QStringLiteral("Can't open port \"sim\": simulated failure"));
    }
    if (!aValue) Deliver();
    fActive = aValue;
    ++(aValue ? fStats.Opens : fStats.Closes);
    if (!aValue) fLine.clear(); // nobody listens: what is on the way is lost
}

void TSimLine::ArriveBeforeClear() {
    const int64_t now = fClock->NowUs();
    // The exchange empties fAtNextClear, so the bytes arrive once even though ReceiveAllBeforeSend
    // reaches this step twice, the second time through ClearAll.
    for (const uint8_t b : std::exchange(fAtNextClear, {})) {
        fLastDueUs = std::max(fLastDueUs, now);
        fLine.push_back({fLastDueUs, b});
    }
}

bool TSimLine::ClearAll() {
    CheckActive();
    Deliver();
    ArriveBeforeClear();
    ++fStats.Clears;
    const int64_t now = fClock->NowUs();
    while (!fLine.empty() && fLine.front().DueUs <= now) fLine.pop_front();
    // As a purge of a real port, what was written and has not gone out is dropped.
    if (!fInbound.empty()) {
        fInbound.clear();
        // The model may already hold the start of the dropped write; LineIdle ends that fragment
        // so the next write is not joined to it.
        fWriteEnding = false;
        fSim.LineIdle();
    }
    return true;
}

void TSimLine::SendBytes(const TBytes& aBytes) {
    CheckActive();
    Deliver();
    if (fFailWrites > 0) {
        --fFailWrites;
        throw EComPortError(QStringLiteral("Не удалось передать данные в порт \"sim\": сбой для проверки"));
    }
    fStats.Writes.push_back(aBytes);
    fLastWriteUs = fClock->NowUs();
    // A write during a freeze is queued even without a baud rate, with a byte time of zero.
    if (ByteUs() == 0 && fClock->NowUs() >= fFrozenUntilUs) {
        fSim.Feed(aBytes);
        fSim.LineIdle(); // the write is whole: an unfinished frame ends here
        Flush();
        return;
    }
    // A write starts after the previous one has crossed. At 57600 baud a byte takes 173 us, so
    // three bytes written at 1000 on an idle line are due at 1173, 1346 and 1519.
    int64_t due = std::max(fClock->NowUs(), fLastInboundUs);
    for (uint8_t b : aBytes) {
        due += ByteUs();
        fInbound.push_back({due, b});
    }
    fLastInboundUs = due;
    fWriteEnding = true;
}

void TSimLine::Deliver() {
    const int64_t now = fClock->NowUs();
    if (now < fFrozenUntilUs) return;
    while (!fInbound.empty() && fInbound.front().DueUs <= now) {
        const TTimedByte b = fInbound.front();
        fInbound.pop_front();
        // Feeding single bytes lets each answer be timed from the byte that completed the request.
        fSim.Feed(&b.Byte, 1);
        if (fInbound.empty() && fWriteEnding) {
            fWriteEnding = false;
            fSim.LineIdle();
        }
        // The model answers at the moment the byte reached it.
        Flush(std::max(b.DueUs, fFrozenUntilUs));
    }
}

void TSimLine::NoteRead() {
    Deliver();
    // Only the first look after a write is recorded; -1 makes later polls add nothing.
    if (fLastWriteUs < 0) return;
    fStats.WaitsBeforeReading.push_back((fClock->NowUs() - fLastWriteUs) / 1000);
    fLastWriteUs = -1;
}

void TSimLine::Inject(const TBytes& aBytes, int aDelayMs) { Schedule(aBytes, fClock->NowUs() + int64_t{aDelayMs} * 1000); }

void TSimLine::Flush(int64_t aFromUs) {
    std::vector<TSimChunk> chunks = fSim.TakeOutput();
    // An answer comes late as a whole.
    const int64_t lateUs = !chunks.empty() && fLateness ? int64_t{fLateness()} * 1000 : 0;
    // Lateness counts once per answer: from 10000 us, 5 ms late with a 2 ms chunk delay starts at
    // 17000, and later chunks follow fLastDueUs.
    for (TSimChunk& chunk : chunks) Schedule(chunk.Bytes, std::max(aFromUs + lateUs, fLastDueUs) + int64_t{chunk.DelayMs} * 1000);
}

void TSimLine::Schedule(const TBytes& aBytes, int64_t aStartUs) {
    if (!fActive) return;
    const int64_t byteUs = ByteUs();
    for (size_t i = 0; i < aBytes.size(); ++i) {
        // A paced byte is due at the end of its byte time, the first one byte time after the
        // start; unpaced bytes are all due at the start.
        const int64_t due = aStartUs + byteUs * static_cast<int64_t>(i + (byteUs > 0 ? 1 : 0));
        // Bytes never overtake one another on the line.
        fLastDueUs = std::max(fLastDueUs, due);
        fLine.push_back({fLastDueUs, aBytes[i]});
    }
}

uint32_t TSimLine::CheckInputBytes() {
    CheckActive();
    NoteRead();
    const int64_t now = fClock->NowUs();
    return static_cast<uint32_t>(
        std::count_if(fLine.begin(), fLine.end(), [now](const TTimedByte& b) { return b.DueUs <= now; }));
}

TBytes TSimLine::ReceiveBytes(uint32_t aNeedSize) {
    CheckActive();
    NoteRead();
    TBytes out;
    const int64_t now = fClock->NowUs();
    while (out.size() < aNeedSize && !fLine.empty() && fLine.front().DueUs <= now) {
        out.push_back(fLine.front().Byte);
        fLine.pop_front();
    }
    return out;
}

TBytes TSimLine::ReceiveBytesWait(uint32_t aNeedSize, uint32_t aTimeout) {
    // Sleep is what advances the virtual clock here, so the loop can end. On a time-out the result
    // is empty and the bytes that did arrive stay on the line.
    const int64_t end = fClock->NowMs() + aTimeout;
    while (CheckInputBytes() < aNeedSize && fClock->NowMs() < end) fClock->Sleep(1);
    return CheckInputBytes() >= aNeedSize ? ReceiveBytes(aNeedSize) : TBytes();
}

TBytes TSimLine::ReceiveAllBytes() { return ReceiveBytes(CheckInputBytes()); }

TBytes TSimLine::ReceiveAllBeforeSend() {
    CheckActive();
    Deliver();
    ArriveBeforeClear();
    TBytes pending = ReceiveAllBytes();
    ClearAll();
    return pending;
}

TSimSession::TSimSession(TSimController aSim, const TBytes& aTable, uint32_t aPaceBaud)
    : Clock(std::make_shared<TVirtualClock>()),
      Line(std::make_shared<TSimLine>(std::move(aSim), Clock, aPaceBaud)),
      Settings(std::make_shared<TBlockConnectionInfo>()),
      Op(std::make_shared<TNewBlockOperate>()) {
    // The session must share the line's clock, since its sleeps make the queued bytes come due.
    Op->SetClock(Clock);
    Op->SetPort(Line);
    Op->SetConnectionInfo(Settings);
    if (!aTable.empty()) Op->PacketCrypt()->SetCodeTable(aTable);
}

void RegisterDunelVersion(uint8_t aVersion) {
    TInterfaceContainer& registry = GlobalInterfaceContainer();
    const QString name = QStringLiteral("DunelVersion");
    if (registry.Exists(name)) Get<IReactValue<uint8_t>>(registry, name)->SetValue(aVersion);
    else Reg<IReactValue<uint8_t>>(registry, name, std::make_shared<TReactValue<uint8_t>>(aVersion));
}

} // namespace dunel
