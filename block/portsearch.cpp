/*
 * Orders texts with their digit runs taken as numbers, and probes ports for a controller through a
 * bounded set of runner tasks. Add queues a name and starts a runner if too few are counted; a
 * runner takes names off the queue, runs Probe as a separate task and waits for it up to
 * ProbeTimeoutMs. fLock guards the queue, round, runner count and probe list, and stays held while
 * a result is delivered. Clear raises the round number, so runners and reports carrying an older
 * one drop out. The search must be owned by a shared_ptr before Add is called.
 */
#include "block/portsearch.h"

#include "block/localcomport.h"
#include "block/relaycomport.h"
#include "foundation/format.h"
#include "foundation/guard.h"

#include <cerrno>
#include <climits>
#include <utility>

namespace dunel {

// ---- natural order --------------------------------------------------------------------------

namespace {

// The run of decimal digits from aPos on; aPos moves past it.
QString TakeDigits(const QString& aText, qsizetype& aPos) {
    const qsizetype start = aPos;
    while (aPos < aText.size() && aText[aPos] >= u'0' && aText[aPos] <= u'9') ++aPos;
    // Empty, with aPos unmoved, when no digit stands at aPos.
    return aText.mid(start, aPos - start);
}

// Refuses an empty run and values above INT_MAX (2147483648, say), leaving aValue as it was. No
// lower bound is needed: the runs carry no sign.
bool ToInt32(const QString& aDigits, int32_t& aValue) {
    bool ok = false;
    const qlonglong value = aDigits.toLongLong(&ok);
    if (!ok || value > INT_MAX) return false;
    aValue = static_cast<int32_t>(value);
    return true;
}

int Sign(int aValue) { return aValue < 0 ? -1 : (aValue > 0 ? 1 : 0); }

// By value only if both texts parse as integers: "9" precedes "10", and "01" equals "1".
int DefaultCompare(const QString& aA, const QString& aB) {
    bool okA = false, okB = false;
    const int a = aA.toInt(&okA);
    const int b = aB.toInt(&okB);
    if (okA && okB) return a < b ? -1 : (a > b ? 1 : 0);
    return Sign(QString::compare(aA, aB, Qt::CaseSensitive));
}

} // namespace

int CompareNaturalText(const QString& aA, const QString& aB) {
    int result = 0;
    qsizetype i = 0, j = 0;
    while (i < aA.size() && j < aB.size() && result == 0) {
        const QString digitsA = TakeDigits(aA, i);
        const QString digitsB = TakeDigits(aB, j);
        int32_t a = 0, b = 0;
        // COM2 against COM10: both indexes reach 3, the runs give 2 and 10, and the result is -1
        // although '2' is above '1'.
        if (!digitsA.isEmpty() && !digitsB.isEmpty() && ToInt32(digitsA, a) && ToInt32(digitsB, b)) {
            result = a < b ? -1 : (a > b ? 1 : 0);
        } else if (j > i) {
            result = 1;
        } else if (i > j) {
            result = -1;
        } else if (i < aA.size() && j < aB.size()) {
            result = aA[i] < aB[j] ? -1 : (aA[i] > aB[j] ? 1 : 0);
        }
        ++i;
        ++j;
    }
    return result;
}

void SortStringList(QStringList& aList, const TStringCompare& aCompare) {
    auto compare = [&](const QString& aA, const QString& aB) {
        if (aA == aB) return 0;
        return aCompare ? aCompare(aA, aB) : DefaultCompare(aA, aB);
    };
    // A std::function, because the lambda has to call itself by name.
    std::function<void(qsizetype, qsizetype)> sort = [&](qsizetype aLo, qsizetype aHi) {
        // A copy, since the swaps below may move the middle element. The scans have no bounds
        // check; the pivot or an element swapped earlier stops them.
        const QString pivot = aList[(aLo + aHi) / 2];
        qsizetype i = aLo, j = aHi;
        do {
            while (compare(aList[i], pivot) < 0) ++i;
            while (compare(aList[j], pivot) > 0) --j;
            // Equal indexes swap too, so that both move on and the loop ends.
            if (i <= j) {
                aList.swapItemsAt(i, j);
                ++i;
                --j;
            }
        } while (i <= j);
        if (aLo < j) sort(aLo, j);
        if (i < aHi) sort(i, aHi);
    };
    // An empty list would make aHi -1 and read a pivot that isn't there.
    if (aList.size() > 1) sort(0, aList.size() - 1);
}

// ---- the search -----------------------------------------------------------------------------

TPortSearch::TPortSearch(TPortSearchOptions aOptions, TPortProbeProc aOnResult)
    : fOptions(std::move(aOptions)), fOnResult(std::move(aOnResult)) {}

// Runner tasks hold a shared_ptr to the search, probe tasks don't, so an abandoned probe may
// outlive it.
TPortSearch::~TPortSearch() = default;

QString TPortSearch::StateText(TPortProbeState aState) {
    switch (aState) {
    case TPortProbeState::ppsWaiting: return QStringLiteral("Ожидание проверки");
    case TPortProbeState::ppsProbing: return QStringLiteral("Проверка...");
    // Null, so a found port ends with an empty ErrorText in Probe.
    case TPortProbeState::ppsFound: return QString();
    case TPortProbeState::ppsLoader: return QStringLiteral("Блок в режиме загрузчика");
    case TPortProbeState::ppsBusy: return QStringLiteral("Порт занят другой программой");
    case TPortProbeState::ppsNoAccess: return QStringLiteral("Нет доступа к порту");
    case TPortProbeState::ppsNoAnswer: return QStringLiteral("Блок не отвечает");
    case TPortProbeState::ppsFailed: return QStringLiteral("Ошибка");
    }
    return QString();
}

void TPortSearch::Add(const QString& aPortName) {
    uint64_t round = 0;
    bool startRunner = false;
    {
        std::lock_guard g(fLock);
        if (fStopped) return;
        fQueue.push_back(aPortName);
        round = fRound;
        // A MaxParallel of 0 or less still gets one runner, otherwise the queue would never move.
        if (fRunners < std::max(fOptions.MaxParallel, 1)) {
            ++fRunners;
            startRunner = true;
        }
    }
    Report(round, {aPortName, TPortProbeState::ppsWaiting, bmUnknown, {}, StateText(TPortProbeState::ppsWaiting)});
    if (startRunner) {
        auto self = shared_from_this();
        TTask::Run([self, round] { self->Runner(round); });
    }
}

void TPortSearch::Clear() {
    std::lock_guard g(fLock);
    ++fRound;
    fQueue.clear();
    // Runners of the old round leave by themselves; they no longer count.
    fRunners = 0;
}

void TPortSearch::Stop() {
    Clear();
    // Taken only after Clear has released it: std::mutex isn't recursive.
    std::lock_guard g(fLock);
    fStopped = true;
}

bool TPortSearch::WaitIdle(int aTimeoutMs) {
    std::vector<ITaskPtr> probes;
    {
        std::lock_guard g(fLock);
        // Waits on a copy, so that runners can take fLock meanwhile. Ports still queued aren't
        // waited for.
        probes = fProbes;
    }
    try {
        return TTask::WaitForAll(probes, aTimeoutMs);
    } catch (const std::exception&) {
        return true; // ended, with an error the probe has already reported
    }
}

void TPortSearch::Report(uint64_t aRound, const TPortProbeResult& aResult) {
    std::lock_guard g(fLock);
    // Checked and delivered under one lock, so Clear can't return between the two. The callback
    // must therefore not call Add, Clear, Stop or WaitIdle, which would lock fLock again.
    if (aRound != fRound || fStopped || !fOnResult) return;
    fOnResult(aResult);
}

void TPortSearch::Runner(uint64_t aRound) {
    for (;;) {
        QString name;
        {
            std::lock_guard g(fLock);
            if (fStopped || aRound != fRound || fQueue.empty()) {
                // Clear has already zeroed the count for older rounds. Leaving and the empty check
                // share one lock, so a name pushed by Add meets either a runner that will see it
                // or a lowered count.
                if (aRound == fRound) --fRunners;
                return;
            }
            name = fQueue.front();
            fQueue.pop_front();
        }
        Report(aRound, {name, TPortProbeState::ppsProbing, bmUnknown, {}, StateText(TPortProbeState::ppsProbing)});
        // Shared with the probe task, which may write it long after this runner has moved on.
        auto result = std::make_shared<TPortProbeResult>();
        const TPortSearchOptions options = fOptions;
        ITaskPtr probe = TTask::Run([result, name, options] { *result = Probe(name, options); });
        {
            std::lock_guard g(fLock);
            // Hanging probes stay listed, so WaitIdle still waits for them, even after Clear.
            std::erase_if(fProbes, [](const ITaskPtr& aT) { return aT->IsFinished(); });
            fProbes.push_back(probe);
        }
        bool ended = false;
        try {
            ended = probe->Wait(fOptions.ProbeTimeoutMs);
        } catch (const std::exception&) {
            ended = true; // Probe reports its own errors; nothing escapes it
        }
        // *result is read only once the probe has ended; before that the task may still be writing
        // it.
        if (ended) {
            Report(aRound, *result);
        } else {
            // The transport hangs: the port is given up, the probe is left
            // to end by itself.
            Report(aRound, {name, TPortProbeState::ppsNoAnswer, bmUnknown, {},
                            Format(QStringLiteral("Порт не ответил за %d мс"), {fOptions.ProbeTimeoutMs})});
        }
    }
}

TPortProbeResult TPortSearch::Probe(const QString& aPortName, const TPortSearchOptions& aOptions) {
    TPortProbeResult result;
    result.PortName = aPortName;
    auto finish = [&result](TPortProbeState aState, const QString& aText = QString()) {
        result.State = aState;
        // Tests for null, not empty: a call without aText gets the text of the state.
        result.ErrorText = aText.isNull() ? StateText(aState) : aText;
    };
    // Declared outside the try so that the port can be closed after an exception.
    std::shared_ptr<IComPort> port;
    try {
        const auto op = aOptions.MakeSession ? aOptions.MakeSession() : std::make_shared<TNewBlockOperate>();
        const auto settings = std::make_shared<TBlockConnectionInfo>();
        settings->SetValue(QStringLiteral("PortName"), aPortName);
        settings->SetValue(QStringLiteral("PortSpeed"), QString::number(aOptions.PortSpeed));
        if (!aOptions.RemoteURL.isEmpty()) settings->SetValue(QStringLiteral("RemoteURL"), aOptions.RemoteURL);
        op->SetConnectionInfo(settings);
        // MakePort wins over RemoteURL.
        if (aOptions.MakePort) port = aOptions.MakePort();
        else if (!aOptions.RemoteURL.isEmpty()) port = std::make_shared<TP2PComPort>(aOptions.RemoteURL);
        else port = std::make_shared<TComPort>();
        port->SetProps(TComPortProps(aPortName, aOptions.PortSpeed, false));
        op->SetPort(port);
        try {
            port->SetActive(true);
        } catch (const EComPortError& e) {
            const auto* local = dynamic_cast<TComPort*>(port.get());
            // Only a local port gives an error code; another transport gets 0 and ends as
            // ppsFailed with its own message.
            const int code = local ? local->ErrorCode() : 0;
            if (code == EBUSY || code == EWOULDBLOCK) finish(TPortProbeState::ppsBusy);
            else if (code == EACCES || code == EPERM) finish(TPortProbeState::ppsNoAccess);
            else finish(TPortProbeState::ppsFailed, e.Message());
            return result;
        }
        op->RequestInfo(false);
        result.Mode = op->BlockMode();
        result.InfoText = op->Info()->DisplayText();
        finish(result.Mode == bmLoader ? TPortProbeState::ppsLoader : TPortProbeState::ppsFound);
    } catch (const EReceiveTimeout&) {
        finish(TPortProbeState::ppsNoAnswer);
    } catch (const std::exception&) {
        finish(TPortProbeState::ppsFailed, ExceptionMessage(std::current_exception()));
    }
    // Reached after a timeout or error as well; port is null if the failure came before it was
    // made.
    if (port) RunLogged([&] { port->SetActive(false); }, QStringLiteral("block"));
    return result;
}

} // namespace dunel
