// A dashboard under a stream of controller values: 200 indicators (the
// minimal text indicator of the framework's tests) on a 1280 x 800 tab,
// offscreen, each following a value that a worker thread changes 20 times a
// second, as a work process's thread announces fresh data. Every change
// reaches its indicator synchronously in the worker thread, which asks for
// a redraw; the main thread draws into the buffers and paints the window.
//
// The dashboard is built from a package's "RootPanel" as a tab builds it:
// the root grid panel holds a panel with a header (100 indicators) and a
// page control whose shown page holds two more panels (50 indicators
// each); its other page holds indicators the user does not see.
//
// Reported per run of a few seconds:
//   main_cpu_%   the main thread's CPU time over the wall time;
//   process_cpu_%, link_cpu_%, threads, hand_overs  every thread's CPU
//                time over the wall time, the worker's, the process's
//                threads, and the calls queued to the main thread per round;
//   frame_ms     the main thread's CPU time per round of 200 changes;
//   latency_ms   from the start of a round until every indicator has drawn
//                its value (median over the rounds);
//   drawings     drawings per indicator and round (1 when each change is drawn
//                once; below 1 when rounds are coalesced).
// Later indicator kinds join the dashboard here as they come.

#include "bench/benchsupport.h"
#include "bench/valuestream.h"
#include "foundation/quicklogger.h"
#include "testing/indicatortesting.h"
#include "testing/memorylogger.h"
#include "testing/testfont.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <numeric>

using namespace dunel;

namespace {

constexpr int kIndicators = 200;
constexpr int kRate = 20; // changes per second of each value

// The elements of aCount value indicators named aPrefix0 … on a grid of
// aColumns columns.
QString Values(const QString& aPrefix, int aCount, int aColumns) {
    QString xml;
    for (int i = 0; i < aCount; ++i)
        xml += QStringLiteral(R"(<c cn="ttv" n="%1%2" x="%3" y="%4" xw="1" yh="1"/>)").arg(aPrefix).arg(i).arg(i % aColumns).arg(i / aColumns);
    return xml;
}

QString Panel(const QString& aName, const QString& aCell, int aColumns, int aRows, const QString& aStyle, const QString& aControls) {
    return QStringLiteral(R"(<c cn="TDunelGridPanel" n="%1" %2 %3><prs><p n="grid"><p n="c"><v>%4</v></p><p n="r"><v>%5</v></p></p>)"
                          R"(<p n="hdr"><p n="t"><v>%1</v></p></p></prs><Controls>%6</Controls></c>)")
        .arg(aName, aCell, aStyle)
        .arg(aColumns)
        .arg(aRows)
        .arg(aControls);
}

// 100 indicators on a panel with a header, 2 x 50 on the shown page of a
// page control, 20 more on its hidden page.
QString DashboardXml() {
    const QString left = Panel(QStringLiteral("left"), QStringLiteral(R"(x="0" y="0" xw="1" yh="1")"), 10, 11,
                               QStringLiteral(R"(s="3")"), Values(QStringLiteral("l"), 100, 10));
    const QString top = Panel(QStringLiteral("top"), QStringLiteral(R"(x="0" y="0" xw="1" yh="1")"), 10, 5, QString(),
                              Values(QStringLiteral("t"), 50, 10));
    const QString bottom = Panel(QStringLiteral("bottom"), QStringLiteral(R"(x="0" y="1" xw="1" yh="1")"), 10, 5, QString(),
                                 Values(QStringLiteral("b"), 50, 10));
    const QString pages = QStringLiteral(R"(<c cn="TDunelPageControl" n="pages" x="1" y="0" xw="1" yh="1"><Tabs>)") +
                          QStringLiteral(R"(<t n="main"><prs><p n="grid"><p n="c"><v>1</v></p><p n="r"><v>2</v></p></p></prs><Controls>)") + top +
                          bottom + QStringLiteral("</Controls></t>") +
                          QStringLiteral(R"(<t n="other"><prs><p n="grid"><p n="c"><v>5</v></p><p n="r"><v>4</v></p></p></prs><Controls>)") +
                          Values(QStringLiteral("o"), 20, 5) + QStringLiteral("</Controls></t></Tabs></c>");
    return QStringLiteral(R"(<RootPanel n="root"><prs><p n="grid"><p n="c"><v>2</v></p><p n="r"><v>1</v></p></p></prs><Controls>)") + left +
           pages + QStringLiteral("</Controls></RootPanel>");
}

// Grid-panel style sets: the root's and the pages' backgrounds, the left
// panel's frame and header. The stored "bс" has a Cyrillic "с".
QString StylesXml() {
    return QStringLiteral(
               R"(<st><Styles def="1"><s cn="0" id="1" c="Обычный"/>)"
               R"(<s cn="tgr" id="2" c="GridPanelStyle#Default"><p><p n="frm"><p n="%BC%"><v>gray</v></p></p></p></s>)"
               R"(<s cn="tgr" id="3" c="Датчики"><p><p n="frm"><p n="fc"><v>blue</v></p><p n="%BC%"><v>white</v></p>)"
               R"(<p n="ws"><p n="l"><v>2D</v></p><p n="t"><v>2D</v></p><p n="r"><v>2D</v></p><p n="b"><v>2D</v></p></p></p>)"
               R"(<p n="hdr"><p n="v"><v>1</v></p><p n="h"><v>1</v></p><p n="fc"><v>white</v></p><p n="bc"><v>blue</v></p>)"
               R"(<p n="fl"><v>1</v></p><p n="hal"><v>1</v></p></p></p></s>)"
               R"(<s cn="tgr" id="4" c="GridPanelStyle#TabSheet"><p><p n="frm"><p n="%BC%"><v>button_face</v></p></p></p></s>)"
               R"(</Styles></st>)")
        .replace(QStringLiteral("%BC%"), QStringLiteral("b\u0441"));
}

void BM_DashboardAt20Hz(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TIndicatorTestTab tab({}, QSize(1280, 800));
        const TScopedIndicatorKind kind(nullptr, TTextValueIndicator::Class(), QStringLiteral("Число"), QStringLiteral("ttv"));
        tab.Styles()->LoadFromXMLNode(ParseXmlNode(StylesXml()));
        tab.Container->BuildRootPanel(tab.Host.get(), ParseXmlNode(DashboardXml()));
        for (const IIndicatorPtr& indicator : tab.List()->ToArray()) indicator->Init();
        QApplication::processEvents();
        std::vector<TTextValueIndicator*> indicators;
        std::vector<std::shared_ptr<TReactValue<int32_t>>> values;
        for (const IIndicatorPtr& item : tab.List()->ToArray()) {
            auto* indicator = dynamic_cast<TTextValueIndicator*>(item->GetControl());
            // The hidden page's indicators are not drawn: they follow no value.
            if (!indicator || !indicator->IsVisibleForUser()) continue;
            indicator->CheckVisibleForUser();
            auto value = std::make_shared<TReactValue<int32_t>>(0);
            // As a parameter's change reaches its indicator: in the thread
            // that changed it, which only asks for a redraw.
            value->OnChange()->SubscribeFunc(indicator->Subscriber(), [indicator, raw = value.get()](const auto&) {
                indicator->SetValue(raw->Value());
                indicator->QueueRedraw();
            });
            indicators.push_back(indicator);
            values.push_back(std::move(value));
        }
        if (static_cast<int>(indicators.size()) != kIndicators) {
            state.SkipWithError("the dashboard does not show 200 indicators");
            return;
        }
        QApplication::processEvents();
        const auto drawn = [&] {
            return std::accumulate(indicators.begin(), indicators.end(), 0,
                                   [](int aSum, const TTextValueIndicator* aIndicator) { return aSum + aIndicator->Drawings(); });
        };
        const int before = drawn();
        const TStreamFigures figures = RunValueStream(
            seconds, kRate,
            [&](int aRound) {
                for (const auto& value : values) value->SetValue(aRound);
            },
            [&](int aRound) {
                return std::all_of(indicators.begin(), indicators.end(),
                                   [aRound](const TTextValueIndicator* aIndicator) { return aIndicator->LastDrawn() >= aRound; });
            });
        ReportStreamCosts(state, figures);
        state.counters["latency_ms"] = figures.LatencyMs;
        state.counters["latency_max_ms"] = figures.LatencyMaxMs;
        state.counters["drawings"] = static_cast<double>(drawn() - before) / (kIndicators * seconds * kRate);
    }
}
BENCHMARK(BM_DashboardAt20Hz)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) { return RunOffscreenBenchmarks(argc, argv); }
