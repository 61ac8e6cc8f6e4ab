// Compiling and evaluating typical parameter formulas, as every computed
// parameter value does: a fresh engine per evaluation, the text already
// holding the other parameters' values as numbers. Reference: muparser on
// the same formulas in its own spelling, with a fresh parser per evaluation
// (the same use) and with one parser given each text in turn.
#include "formula/formulan.h"

#include <QString>
#include <benchmark/benchmark.h>
#include <cmath>
#include <muParser.h>
#include <string>
#include <vector>

using namespace dunel;

namespace {

struct TFormulaPair {
    const char* ours;
    const char* muparser;
};

// Scales, offsets and conversions of raw values, as firmware packages write them.
const TFormulaPair kFormulas[] = {
    {"12.5*0.1", "12.5*0.1"},
    {"(1500-1024)/4.5", "(1500-1024)/4.5"},
    {"23.4*1.8+32", "23.4*1.8+32"},
    {"(215-32)*5/9", "(215-32)*5/9"},
    {"ABS(-3.25)*2+1", "abs(-3.25)*2+1"},
    {"1000/(0.25*4+3)", "1000/(0.25*4+3)"},
    {"SQRT(3.3*3.3+4.1*4.1)", "sqrt(3.3*3.3+4.1*4.1)"},
    {"2^8*3+1", "2^8*3+1"},
    {"(87-40)*0.5+(12>10)*2", "(87-40)*0.5+(12>10)*2"},
    {"-0.0625*(4095-2048)+128", "-0.0625*(4095-2048)+128"},
};

std::vector<QString> OurTexts() {
    std::vector<QString> out;
    for (const auto& f : kFormulas) out.push_back(QString::fromLatin1(f.ours));
    return out;
}

std::vector<std::string> MuTexts() {
    std::vector<std::string> out;
    for (const auto& f : kFormulas) out.emplace_back(f.muparser);
    return out;
}

bool SameResults() {
    for (const auto& f : kFormulas) {
        TFormulaEngineN engine;
        mu::Parser parser;
        parser.SetExpr(f.muparser);
        const double a = engine.ComputeStr(QString::fromLatin1(f.ours));
        const double b = parser.Eval();
        if (std::fabs(a - b) > 1e-12 * std::fabs(a)) return false;
    }
    return true;
}

} // namespace

static void BM_EngineFreshPerEvaluation(benchmark::State& state) {
    if (!SameResults()) state.SkipWithError("the engines disagree");
    const std::vector<QString> texts = OurTexts();
    for (auto _ : state) {
        for (const QString& text : texts) {
            TFormulaEngineN engine;
            benchmark::DoNotOptimize(engine.ComputeStr(text));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_EngineFreshPerEvaluation);

static void BM_MuParserFreshPerEvaluation(benchmark::State& state) {
    const std::vector<std::string> texts = MuTexts();
    for (auto _ : state) {
        for (const std::string& text : texts) {
            mu::Parser parser;
            parser.SetExpr(text);
            benchmark::DoNotOptimize(parser.Eval());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_MuParserFreshPerEvaluation);

static void BM_MuParserOneParser(benchmark::State& state) {
    const std::vector<std::string> texts = MuTexts();
    mu::Parser parser;
    for (auto _ : state) {
        for (const std::string& text : texts) {
            parser.SetExpr(text);
            benchmark::DoNotOptimize(parser.Eval());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(texts.size()));
}
BENCHMARK(BM_MuParserOneParser);

BENCHMARK_MAIN();
