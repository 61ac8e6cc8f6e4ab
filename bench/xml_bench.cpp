// Parsing and writing a generated document of about 10 MB, shaped like the
// program's firmware sections and dashboards, with our XML library and with
// pugixml on the same bytes in the same run.

#include "foundation/xml/xmldocument.h"
#include "foundation/xml/xmltext.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace dunel;

namespace {

void AddSensors(const ILyxXmlNodePtr& root, int count) {
    const auto sensors = root->AddElement(QStringLiteral("Sensors"));
    for (int i = 0; i < count; ++i) {
        const auto s = sensors->AddElement(QStringLiteral("s"));
        s->a(QStringLiteral("n"), QStringLiteral("Датчик %1").arg(i))->a(QStringLiteral("cn"), "TBlockSensor");
        s->SetAttrHex(QStringLiteral("addr"), 0x2000 + i * 16);
        s->a(QStringLiteral("size"), 16)->a(QStringLiteral("en"), (i % 3) != 0);
        const auto parts = s->AddElement(QStringLiteral("parts"));
        for (int p = 0; p < 4; ++p)
            parts->AddElement(QStringLiteral("p"))->a(QStringLiteral("s"), p * 4)->a(QStringLiteral("l"), 4);
    }
}

void AddParameters(const ILyxXmlNodePtr& root, int count) {
    const auto params = root->AddElement(QStringLiteral("Parameters"));
    for (int i = 0; i < count; ++i) {
        const auto p = params->AddElement(QStringLiteral("p"));
        p->a(QStringLiteral("n"), QStringLiteral("Параметр %1").arg(i))->a(QStringLiteral("cn"), "TParamWord");
        p->a(QStringLiteral("s"), QStringLiteral("Датчик %1").arg(i % 500))->a(QStringLiteral("part"), "0-1");
        p->a(QStringLiteral("f"), "x*0.1 + 40")->a(QStringLiteral("mn"), 0)->a(QStringLiteral("mx"), 250);
        p->a(QStringLiteral("u"), "°C");
        p->AddElement(QStringLiteral("hint"))->SetText(QStringLiteral("Температура газа «на входе» редуктора, канал %1").arg(i));
    }
}

// Nested panels of indicators, as a dashboard is stored.
void AddPanels(const ILyxXmlNodePtr& parent, int depth, int& budget) {
    for (int i = 0; i < 4 && budget > 0; ++i) {
        const auto panel = parent->AddElement(QStringLiteral("panel"));
        panel->a(QStringLiteral("cn"), "TGridPanel")->a(QStringLiteral("cols"), 3)->a(QStringLiteral("rows"), 2);
        panel->ChildNodes()->AddComment(QStringLiteral(" панель %1 ").arg(budget));
        for (int k = 0; k < 6; ++k, --budget) {
            const auto ind = panel->AddElement(QStringLiteral("i"));
            ind->a(QStringLiteral("cn"), "TParamIndicator")->a(QStringLiteral("prm"), QStringLiteral("Параметр %1").arg(budget));
            ind->a(QStringLiteral("c"), k % 3)->a(QStringLiteral("r"), k / 3)->a(QStringLiteral("vis"), true);
            const auto props = ind->AddElement(QStringLiteral("prs"));
            props->AddElement(QStringLiteral("font"))->a(QStringLiteral("n"), "Tahoma")->a(QStringLiteral("sz"), 10);
            props->AddElement(QStringLiteral("clr"))->SetText(QStringLiteral("0x00FF8000"));
        }
        if (depth > 0) AddPanels(panel, depth - 1, budget);
    }
}

const QByteArray& DocumentBytes() {
    static const QByteArray bytes = [] {
        auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("firmware"));
        const auto root = doc->Root();
        root->a(QStringLiteral("id"), "M3-GAS-0001")->a(QStringLiteral("ver"), 3);
        AddSensors(root, 5000);
        AddParameters(root, 10000);
        const auto dashboard = root->AddElement(QStringLiteral("RootPanel"));
        int budget = 24000;
        while (budget > 0) AddPanels(dashboard, 5, budget);
        TMemoryStream stream;
        doc->Save(std::make_shared<TStreamSaver>(stream, QStringConverter::Utf8, QStringLiteral("\r\n"), QStringLiteral("  ")));
        return QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size());
    }();
    return bytes;
}

ILyxXmlDocumentPtr Parse(const QByteArray& bytes) {
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("firmware"));
    doc->Load(std::make_shared<TMemoryLoader>(bytes.constData(), bytes.size(), true));
    return doc;
}

// Parsing alone (arg 0: the tree is freed outside the timing) and parsing
// with freeing the tree (arg 1).
void BM_ParseDunel(benchmark::State& state) {
    const QByteArray& bytes = DocumentBytes();
    const bool withFree = state.range(0) != 0;
    for (auto _ : state) {
        ILyxXmlDocumentPtr doc = Parse(bytes);
        benchmark::DoNotOptimize(doc);
        if (!withFree) state.PauseTiming();
        doc.reset();
        if (!withFree) state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void BM_ParsePugixml(benchmark::State& state) {
    const QByteArray& bytes = DocumentBytes();
    const bool withFree = state.range(0) != 0;
    for (auto _ : state) {
        auto doc = std::make_unique<pugi::xml_document>();
        const pugi::xml_parse_result result = doc->load_buffer(bytes.constData(), bytes.size());
        if (!result) state.SkipWithError(result.description());
        benchmark::DoNotOptimize(doc);
        if (!withFree) state.PauseTiming();
        doc.reset();
        if (!withFree) state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void BM_WriteDunel(benchmark::State& state) {
    const ILyxXmlDocumentPtr doc = Parse(DocumentBytes());
    int64_t written = 0;
    for (auto _ : state) {
        TMemoryStream stream;
        doc->Save(std::make_shared<TStreamSaver>(stream, QStringConverter::Utf8, QStringLiteral("\r\n"), QStringLiteral("  ")));
        written += stream.Size();
    }
    state.SetBytesProcessed(written);
}

struct TStringWriter : pugi::xml_writer {
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

void BM_WritePugixml(benchmark::State& state) {
    const QByteArray& bytes = DocumentBytes();
    pugi::xml_document doc;
    doc.load_buffer(bytes.constData(), bytes.size(), pugi::parse_default | pugi::parse_declaration | pugi::parse_comments);
    int64_t written = 0;
    for (auto _ : state) {
        TStringWriter out;
        doc.save(out, "  ", pugi::format_default | pugi::format_write_bom | pugi::format_no_declaration, pugi::encoding_utf8);
        written += static_cast<int64_t>(out.text.size());
    }
    state.SetBytesProcessed(written);
}

// The same bytes must read back to the same text, or the figures mean nothing.
void BM_RoundTripCheck(benchmark::State& state) {
    const QByteArray& bytes = DocumentBytes();
    for (auto _ : state) {
        TMemoryStream stream;
        Parse(bytes)->Save(std::make_shared<TStreamSaver>(stream, QStringConverter::Utf8, QStringLiteral("\r\n"), QStringLiteral("  ")));
        if (QByteArray(reinterpret_cast<const char*>(stream.Memory()), stream.Size()) != bytes)
            state.SkipWithError("write -> read -> write changed the bytes");
    }
    state.counters["MB"] = bytes.size() / 1e6;
}

} // namespace

BENCHMARK(BM_ParseDunel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePugixml)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDunel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripCheck)->Unit(benchmark::kMillisecond)->Iterations(1);

// "--threaded" measures in a process that has started a thread, as the
// program has: from then on the standard library counts shared references
// with atomic operations (pugixml counts none).
int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--threaded") std::thread([] {}).join();
        else args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
