#include "testing/simline.h"

#include "foundation/interfacecontainer.h"
#include "generics/collections/registrylookup.h"
#include "generics/events/react.h"

#include <algorithm>

namespace dunel {

TSimLine::TSimLine(TSimController aSim, std::shared_ptr<TVirtualClock> aClock, uint32_t aPaceBaud)
    : fSim(std::move(aSim)), fClock(std::move(aClock)), fPaceBaud(aPaceBaud) {}

void TSimLine::CheckActive() const {
    if (!fActive) throw Exception(QStringLiteral("Дескриптор порта не задан!"));
}

void TSimLine::SetActive(bool aValue) {
    if (aValue == fActive) return;
    if (aValue && fFailOpens > 0) {
        --fFailOpens;
        throw EComPortError(QStringLiteral("Can't open port \"sim\": simulated failure"));
    }
    fActive = aValue;
    ++(aValue ? fStats.Opens : fStats.Closes);
    if (!aValue) fLine.clear(); // nobody listens: what is on the way is lost
}

bool TSimLine::ClearAll() {
    CheckActive();
    ++fStats.Clears;
    const int64_t now = fClock->NowUs();
    while (!fLine.empty() && fLine.front().DueUs <= now) fLine.pop_front();
    return true;
}

void TSimLine::SendBytes(const TBytes& Bytes) {
    CheckActive();
    if (fFailWrites > 0) {
        --fFailWrites;
        throw EComPortError(QStringLiteral("Can't write data to port \"sim\": simulated failure"));
    }
    fStats.Writes.push_back(Bytes);
    fSim.Feed(Bytes);
    fSim.LineIdle(); // the write is whole: an unfinished frame ends here
    Flush();
}

void TSimLine::Inject(const TBytes& aBytes, int aDelayMs) { Schedule(aBytes, fClock->NowUs() + int64_t{aDelayMs} * 1000); }

void TSimLine::Flush() {
    for (TSimChunk& chunk : fSim.TakeOutput())
        Schedule(chunk.Bytes, std::max(fClock->NowUs(), fLastDueUs) + int64_t{chunk.DelayMs} * 1000);
}

void TSimLine::Schedule(const TBytes& aBytes, int64_t aStartUs) {
    if (!fActive) return;
    const int64_t byteUs = fPaceBaud > 0 ? 10'000'000 / fPaceBaud : 0;
    for (size_t i = 0; i < aBytes.size(); ++i) {
        const int64_t due = aStartUs + byteUs * static_cast<int64_t>(i + (byteUs > 0 ? 1 : 0));
        // Bytes never overtake one another on the line.
        fLastDueUs = std::max(fLastDueUs, due);
        fLine.push_back({fLastDueUs, aBytes[i]});
    }
}

uint32_t TSimLine::CheckInputBytes() {
    CheckActive();
    const int64_t now = fClock->NowUs();
    return static_cast<uint32_t>(
        std::count_if(fLine.begin(), fLine.end(), [now](const TTimedByte& b) { return b.DueUs <= now; }));
}

TBytes TSimLine::ReceiveBytes(uint32_t ANeedSize) {
    CheckActive();
    TBytes out;
    const int64_t now = fClock->NowUs();
    while (out.size() < ANeedSize && !fLine.empty() && fLine.front().DueUs <= now) {
        out.push_back(fLine.front().Byte);
        fLine.pop_front();
    }
    return out;
}

TBytes TSimLine::ReceiveBytesWait(uint32_t ANeedSize, uint32_t ATimeout) {
    const int64_t end = fClock->NowMs() + ATimeout;
    while (CheckInputBytes() < ANeedSize && fClock->NowMs() < end) fClock->Sleep(1);
    return CheckInputBytes() >= ANeedSize ? ReceiveBytes(ANeedSize) : TBytes();
}

TBytes TSimLine::ReceiveAllBytes() { return ReceiveBytes(CheckInputBytes()); }

TSimSession::TSimSession(TSimController aSim, const TBytes& aTable, uint32_t aPaceBaud)
    : Clock(std::make_shared<TVirtualClock>()),
      Line(std::make_shared<TSimLine>(std::move(aSim), Clock, aPaceBaud)),
      Settings(std::make_shared<TBlockConnectionInfo>()),
      Op(std::make_shared<TNewBlockOperate>()) {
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
