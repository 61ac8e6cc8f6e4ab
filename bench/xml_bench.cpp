// Parsing and writing a generated document of about 10 MB, shaped like the
// program's firmware sections and dashboards, with our XML library and with
// pugixml on the same bytes in the same run:
// - the Google Benchmark cases: loads and saves on a warm heap, and loads
//   interleaved with other allocation work, each on a worker thread of its
//   own as the program's background loads are;
// - "--fresh N": N loads by each library in fresh processes, alternating,
//   with the time and the peak memory of each load.
// The process fixes its heap settings at start as the program does;
// "--default-heap" leaves glibc's defaults, to show what they cost.

#include "foundation/heapsettings.h"
#include "foundation/xml/xmldocument.h"
#include "foundation/xml/xmltext.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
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

// What a program does between two loads: many small and middle-sized
// blocks made, used and dropped.
void OtherWork() {
    std::vector<std::unique_ptr<char[]>> blocks;
    uint32_t seed = 12345;
    size_t total = 0;
    while (total < (32u << 20)) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = (seed >> 8) % 8 == 0 ? 96 * 1024 : 16 + (seed >> 8) % 2048;
        blocks.emplace_back(new char[n]);
        std::memset(blocks.back().get(), 1, n);
        total += n;
    }
    while (!blocks.empty()) blocks.pop_back();
}

long MinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Each load, and the freeing of its tree, runs on a new worker thread after
// other work; the load alone is timed. "faults" counts the pages the load
// had to take from the kernel.
template <typename Load>
void Interleaved(benchmark::State& state, Load&& aLoad) {
    const QByteArray& bytes = DocumentBytes();
    long faults = 0;
    for (auto _ : state) {
        OtherWork();
        double seconds = 0;
        std::thread([&] {
            const long before = MinorFaults();
            const auto start = std::chrono::steady_clock::now();
            auto doc = aLoad(bytes);
            benchmark::DoNotOptimize(doc);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            faults += MinorFaults() - before;
            doc.reset();
        }).join();
        state.SetIterationTime(seconds);
    }
    state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}

std::unique_ptr<pugi::xml_document> ParsePugixml(const QByteArray& bytes) {
    auto doc = std::make_unique<pugi::xml_document>();
    if (!doc->load_buffer(bytes.constData(), bytes.size())) std::abort();
    return doc;
}

void BM_LoadInterleavedDunel(benchmark::State& state) { Interleaved(state, Parse); }
void BM_LoadInterleavedPugixml(benchmark::State& state) { Interleaved(state, ParsePugixml); }

// ---- loads in fresh processes ----

long StatusKb(const char* aField) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(aField, 0) == 0) return std::stol(line.substr(std::strlen(aField)));
    return -1;
}

// One load in this process: prints milliseconds and the peak of the
// resident set over what it was before the load, in kB.
int LoadOnce(std::string_view aLibrary, const char* aFile) {
    // Read at its size at once, so no freed block is left to lend pages.
    std::ifstream file(aFile, std::ios::binary | std::ios::ate);
    std::string text(static_cast<size_t>(file.tellg()), '\0');
    file.seekg(0);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    const QByteArray bytes = QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
    const long rss = StatusKb("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    ILyxXmlDocumentPtr ours;
    std::unique_ptr<pugi::xml_document> theirs;
    if (aLibrary == "dunel") ours = Parse(bytes);
    else theirs = ParsePugixml(bytes);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f %ld\n", ms, StatusKb("VmHWM:") - rss);
    return 0;
}

double Median(std::vector<double> aValues) {
    std::sort(aValues.begin(), aValues.end());
    return aValues[aValues.size() / 2];
}

int FreshLoads(const char* aSelf, int aCount, bool aDefaultHeap) {
    char file[] = "/tmp/dunel-xml-bench-XXXXXX";
    const int fd = mkstemp(file);
    const QByteArray& bytes = DocumentBytes();
    if (fd < 0 || write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) != bytes.size()) return 1;
    close(fd);
    const char* libraries[] = {"dunel", "pugixml"};
    std::vector<double> results[2][2];
    for (int i = 0; i < aCount; ++i) {
        for (int l = 0; l < 2; ++l) {
            int out[2];
            if (pipe(out) != 0) return 1;
            const pid_t child = fork();
            if (child == 0) {
                dup2(out[1], STDOUT_FILENO);
                std::vector<const char*> args{aSelf, "--load-once", libraries[l], file};
                if (aDefaultHeap) args.push_back("--default-heap");
                args.push_back(nullptr);
                execv(aSelf, const_cast<char* const*>(args.data()));
                _exit(127);
            }
            close(out[1]);
            char line[128] = {};
            const ssize_t n = read(out[0], line, sizeof line - 1);
            close(out[0]);
            int status = 0;
            waitpid(child, &status, 0);
            double ms, peakKb;
            if (n <= 0 || std::sscanf(line, "%lf %lf", &ms, &peakKb) != 2) return 1;
            results[l][0].push_back(ms);
            results[l][1].push_back(peakKb);
        }
    }
    unlink(file);
    std::printf("fresh processes, %d loads each, medians%s\n", aCount, aDefaultHeap ? " (default heap)" : "");
    std::printf("%-8s %10s %14s\n", "library", "load ms", "peak RSS MB");
    for (int l = 0; l < 2; ++l)
        std::printf("%-8s %10.1f %14.1f\n", libraries[l], Median(results[l][0]), Median(results[l][1]) / 1024);
    std::printf("%-8s %10.2f %14.2f\n", "ratio", Median(results[0][0]) / Median(results[1][0]),
                Median(results[0][1]) / Median(results[1][1]));
    return 0;
}

} // namespace

BENCHMARK(BM_LoadInterleavedDunel)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_LoadInterleavedPugixml)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ParseDunel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParsePugixml)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteDunel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTripCheck)->Unit(benchmark::kMillisecond)->Iterations(1);

// "--threaded" measures in a process that has started a thread, as the
// program has: from then on the standard library counts shared references
// with atomic operations (pugixml counts none).
int main(int argc, char** argv) {
    bool defaultHeap = false;
    for (int i = 1; i < argc; ++i) defaultHeap = defaultHeap || std::string_view(argv[i]) == "--default-heap";
    if (!defaultHeap) FixHeapSettings();
    if (argc >= 4 && std::string_view(argv[1]) == "--load-once") return LoadOnce(argv[2], argv[3]);
    if (argc >= 3 && std::string_view(argv[1]) == "--fresh") return FreshLoads(argv[0], std::atoi(argv[2]), defaultHeap);

    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--threaded") std::thread([] {}).join();
        else if (std::string_view(argv[i]) != "--default-heap") args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
