// Loading a firmware package against the floor of the same work done
// directly: each block's bytes copied, the main block deciphered with RC6,
// every block inflated with plain zlib into a buffer of known size, and the
// XML parsed into a document. What the loader adds is the stream and length
// checks, the image model, the variables and the media library.
// Two packages (the benchmark's argument): 0, a dashboard package (about
// 2 MB of regular XML that compresses well, 82 KB on disk); 1, an image
// package of about 9 MB on disk, mostly the Base64 text of 8.6 MB of machine
// code, which compresses little.
#include "customprops/medialib.h"
#include "foundation/heapsettings.h"
#include "foundation/streams.h"
#include "foundation/xml/xmldocument.h"
#include "orn/firmware/crypt.h"
#include "orn/firmware/firmware.h"
#include "orn/firmware/firmwareutils.h"
#include "orn/firmware/storagev3.h"
#include "testing/memorylogger.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>

using namespace dunel;

namespace {

const QString kFileName = QStringLiteral("/nonexistent/bench/p.m3");

void AddPanels(const ILyxXmlNodePtr& aParent, int aDepth, int& aCount) {
    for (int i = 0; i < 7; ++i) {
        const ILyxXmlNodePtr panel = aParent->AddElement(QStringLiteral("Indicator"));
        panel->SetAttrs(QStringLiteral("class"), aDepth < 3 ? QStringLiteral("TGridPanelIndicator") : QStringLiteral("TEditIndicator"));
        panel->SetAttrs(QStringLiteral("name"), QStringLiteral("Индикатор_%1").arg(aCount++));
        panel->SetAttrInt(QStringLiteral("col"), i);
        panel->SetAttrInt(QStringLiteral("row"), aDepth);
        const ILyxXmlNodePtr props = panel->AddElement(QStringLiteral("props"));
        props->AddElement(QStringLiteral("caption"))->SetCData(QStringLiteral("Давление газа, кПа"));
        props->AddElement(QStringLiteral("param"))->SetText(QStringLiteral("P_gas_%1").arg(aCount));
        props->AddElement(QStringLiteral("font"))->SetAttrs(QStringLiteral("size"), QStringLiteral("10"));
        if (aDepth < 3) AddPanels(panel, aDepth + 1, aCount);
    }
}

// The package file's bytes.
TBytes MakePackage(int aKind) {
    auto firmware = std::make_shared<TFirmware>();
    firmware->Props()->SetID(QStringLiteral("BENCH"));
    const ILyxXmlNodePtr sensors = firmware->WorkXML()->AddElement(QStringLiteral("Sensors"));
    for (int i = 0; i < 2500; ++i) {
        const ILyxXmlNodePtr s = sensors->AddElement(QStringLiteral("Sensor"));
        s->SetAttrs(QStringLiteral("name"), QStringLiteral("Датчик %1").arg(i));
        s->SetAttrs(QStringLiteral("addr"), QStringLiteral("0x%1").arg(i * 16, 4, 16, QChar(u'0')));
        s->SetAttrInt(QStringLiteral("size"), 16);
        s->SetAttrs(QStringLiteral("cmd"), QStringLiteral("0x21"));
    }
    const ILyxXmlNodePtr params = firmware->WorkXML()->AddElement(QStringLiteral("Parameters"));
    for (int i = 0; i < 5000; ++i) {
        const ILyxXmlNodePtr p = params->AddElement(QStringLiteral("Parameter"));
        p->SetAttrs(QStringLiteral("name"), QStringLiteral("Параметр_%1").arg(i));
        p->SetAttrs(QStringLiteral("sensor"), QStringLiteral("Датчик %1").arg(i / 2));
        p->SetAttrs(QStringLiteral("part"), QStringLiteral("%1-%2").arg(i % 16).arg(i % 16 + 1));
        p->AddElement(QStringLiteral("formula"))->SetCData(QStringLiteral("x * 0.1 + 40"));
    }
    int count = 0;
    AddPanels(firmware->VisualXML()->AddElement(QStringLiteral("RootPanel")), 0, count);
    const ILyxXmlNodePtr styles = firmware->StylesXML()->AddElement(QStringLiteral("Styles"));
    for (int i = 0; i < 400; ++i) {
        const ILyxXmlNodePtr s = styles->AddElement(QStringLiteral("Style"));
        s->SetAttrs(QStringLiteral("name"), QStringLiteral("Стиль %1").arg(i));
        s->SetAttrs(QStringLiteral("color"), QStringLiteral("#%1").arg(i * 997 % 0xFFFFFF, 6, 16, QChar(u'0')));
    }
    const ILyxXmlNodePtr consts = firmware->ConstsXML()->ChildNodes()->GetItems(QStringLiteral("cs"));
    for (int i = 0; i < 200; ++i) consts->AddElement(QStringLiteral("c"))->SetAttrs(QStringLiteral("n"), QStringLiteral("g%1").arg(i));
    auto file = std::make_shared<TImageDataFile>(QStringLiteral("/nonexistent/bench/main.hex"));
    // Machine code compresses little: random bytes stand for it.
    std::mt19937 random(7);
    const int bricks = aKind == 0 ? 8 : 48;
    const size_t brickBytes = aKind == 0 ? 12000 : 180000;
    for (int b = 0; b < bricks; ++b) {
        auto brick = std::make_shared<TImageDataBrick>();
        brick->SetAddress(static_cast<uint16_t>(b * 0x1000));
        TBytes bytes(brickBytes);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = aKind == 0 ? static_cast<uint8_t>((i * 2654435761u) >> 13) : static_cast<uint8_t>(random());
        brick->SetDataAsBytes(bytes);
        brick->RecalcCRC32();
        file->ImageData()->DataBricks()->Add(brick);
    }
    firmware->Main()->Files()->Add(file);
    for (int i = 0; i < 50; ++i) firmware->Variables()->NewItem()->SetValue(QStringLiteral("значение %1").arg(i));
    std::dynamic_pointer_cast<TMediaLib>(firmware->MediaLib())->GenerateDefaults();

    TMemoryStream stream;
    SaveFirmwareStreamV3(stream, firmware, kFileName, std::make_shared<TVirtualClock>(45000.0));
    return stream.TakeBytes();
}

const TBytes& Package(int64_t aKind) {
    static const TBytes dashboard = MakePackage(0);
    static const TBytes image = MakePackage(1);
    return aKind == 0 ? dashboard : image;
}

void BM_LoadPackage(benchmark::State& state) {
    const TBytes& bytes = Package(state.range(0));
    for (auto _ : state) {
        auto firmware = std::make_shared<TFirmware>();
        TMemoryStream stream(bytes);
        LoadFirmwareStreamV3(stream, firmware, kFileName);
        benchmark::DoNotOptimize(firmware);
        state.PauseTiming();
        firmware.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Each block's stored bytes, deciphered where enciphered, with its index.
template <typename F>
void ForEachBlock(const TBytes& aFile, F&& aBlock) {
    size_t pos = 2;
    for (int i = 0; i < 6; ++i) {
        int32_t length;
        std::memcpy(&length, aFile.data() + pos, 4);
        TBytes packed(aFile.begin() + static_cast<long>(pos) + 4, aFile.begin() + static_cast<long>(pos) + 4 + length);
        if (i == 1) TCrypt().DecryptMem(packed.data(), length);
        aBlock(i, packed);
        pos += 4 + static_cast<size_t>(length);
    }
}

// The floor: the blocks' bytes deciphered, inflated and parsed, nothing else.
void BM_Floor(benchmark::State& state) {
    const TBytes& bytes = Package(state.range(0));
    // The inflated sizes, known in advance (the floor does not grow buffers).
    std::vector<size_t> sizes;
    ForEachBlock(bytes, [&](int, const TBytes& aPacked) {
        TBytes out(64 * 1024 * 1024);
        uLongf size = out.size();
        uncompress(out.data(), &size, aPacked.data(), static_cast<uLong>(aPacked.size()));
        sizes.push_back(size);
    });
    int64_t xmlBytes = 0;
    for (size_t s : sizes) xmlBytes += static_cast<int64_t>(s);
    state.counters["xml_MB"] = static_cast<double>(xmlBytes) / 1e6;
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
    for (auto _ : state) {
        std::vector<ILyxXmlDocumentPtr> documents;
        ForEachBlock(bytes, [&](int aIndex, const TBytes& aPacked) {
            TBytes text(sizes[static_cast<size_t>(aIndex)]);
            uLongf size = text.size();
            uncompress(text.data(), &size, aPacked.data(), static_cast<uLong>(aPacked.size()));
            auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("root"));
            document->Load(std::make_shared<TMemoryLoader>(text.data(), static_cast<int64_t>(size), true));
            documents.push_back(document);
        });
        benchmark::DoNotOptimize(documents);
        state.PauseTiming();
        documents.clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_Blocks(benchmark::State& state) {
    const TBytes& bytes = Package(state.range(0));
    for (auto _ : state) {
        std::vector<ILyxXmlDocumentPtr> documents;
        TMemoryStream stream(bytes);
        stream.SetPosition(2);
        for (int i = 0; i < 6; ++i) {
            auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("root"));
            TCrypt crypt;
            ReadXmlBlock(document, stream, i == 1 ? &crypt : nullptr, i + 1);
            documents.push_back(document);
        }
        benchmark::DoNotOptimize(documents);
        state.PauseTiming();
        documents.clear();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(BM_LoadPackage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The six blocks read by the package's block reader, nothing else.
BENCHMARK(BM_Blocks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    FixHeapSettings();
    RegisterLogger(std::make_shared<TLyxQuickLogger>(std::make_shared<TNullLogBackend>()));
    // The heap grows to its working size before anything is timed, so the
    // first benchmark does not pay for the page faults of all of them.
    for (int i = 0; i < 5; ++i) {
        TMemoryStream stream(Package(i % 2));
        LoadFirmwareStreamV3(stream, std::make_shared<TFirmware>(), kFileName);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
