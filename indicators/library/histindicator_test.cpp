#include "indicators/library/histindicator.h"

#include "controls/visscrollbar.h"
#include "foundation/ui/colors.h"
#include "indicators/framework/gridpanel.h"
#include "indicators/library/scaleticks.h"
#include "testing/charttests.h"
#include "testing/firmwarefixture.h"
#include "testing/localenumbers.h"
#include "testing/paramindicatortesting.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

constexpr TColor kTbColor = 0x9999FF;  // #FF9999
constexpr TColor kTbrColor = 0x0000FF; // #FF0000
constexpr TColor kTgColor = 0x008000;  // #008000
constexpr TColor kSectColor = 0xEEEEEE;
constexpr TColor kGridColor = 0x999999;
constexpr TColor kOrange = 0x0080FF;

// Grid cells of 10 pixels: gate 1, axis 3, bars 3 cells, 1 between the
// sections, 1 row above the plot and 9 below it; a light section
// background, grey grid lines, black axis, blue captions; the line colour
// "warn" (orange).
const char* const kHistStyle =
    R"(<s cn="hs" id="3" c="Гистограмма"><p><p n="frm"><p n="%BC%"><v>white</v></p></p>)"
    R"(<p n="f"><p n="n"><v>test</v></p><p n="sz"><v>8D</v></p></p>)"
    R"(<p n="gral"><p n="gw"><v>1</v></p><p n="aw"><v>3</v></p><p n="bw"><v>3</v></p><p n="sbw"><v>1</v></p>)"
    R"(<p n="pt"><v>1</v></p><p n="pb"><v>9</v></p></p>)"
    R"(<p n="bs"><p n="shv"><v>1</v></p><p n="tbc"><v>#FF9999</v></p><p n="tbrc"><v>#FF0000</v></p><p n="tgc"><v>#008000</v></p></p>)"
    R"(<p n="cls"><p n="s"><v>light</v></p><p n="sl"><v>gray</v></p><p n="vl"><v>black</v></p><p n="vt"><v>black</v></p>)"
    R"(<p n="ht"><v>blue</v></p></p>)"
    R"(<p n="alc"><rr><r><ps><p n="a"><v>warn</v></p><p n="v"><v>orange</v></p></ps></r></rr></p></p></s>)";

// Three lines: two of group 2 (sections 0 and 1, the first orange), one
// of group 0 in section 1.
const char* const kLines =
    R"(<p n="ls"><rr><r><ps><p n="g"><v>2</v></p><p n="s"><v>0</v></p><p n="c"><v>warn</v></p></ps></r>)"
    R"(<r><ps><p n="g"><v>2</v></p><p n="s"><v>1</v></p></ps></r>)"
    R"(<r><ps><p n="g"><v>0</v></p><p n="s"><v>1</v></p></ps></r></rr></p>)";

// The bytes of entries given as (Tb, Tbr, Tg) in shown units.
TBytes Entries(std::initializer_list<std::array<double, 3>> aValues) {
    std::vector<TH2_Rec> entries;
    for (const auto& v : aValues)
        entries.push_back(H2Entry(static_cast<uint16_t>(v[0] * 80), static_cast<uint16_t>(v[1] * 80), static_cast<uint16_t>(v[2] * 80)));
    return EncodeH2Entries(entries);
}

class HistogramTest : public ::testing::Test {
protected:
    TParamIndicatorTab tab{{}, QSize(620, 420)};
    std::shared_ptr<TRecordingSensor> sensor = tab.AddSensor(QStringLiteral("H"), "");
    std::shared_ptr<TBufParameter> buffer = tab.AddBuffer(QStringLiteral("h"), sensor);
    TDunelGridPanel* panel = nullptr;
    QTemporaryDir folder;

    void SetUp() override {
        tab.Firmware->MediaLib()->NewValue(QStringLiteral("colors"), QStringLiteral("light"), QStringLiteral("#EEEEEE"));
        tab.Firmware->MediaLib()->NewValue(QStringLiteral("colors"), QStringLiteral("orange"), QStringLiteral("#FF8000"));
        tab.LoadStyles(QString::fromUtf8(kHistStyle));
        // 60 x 40 cells of 10 pixels.
        panel = tab.Add<TDunelGridPanel>(
            QStringLiteral(R"(<c><prs><p n="grid"><p n="c"><v>60</v></p><p n="r"><v>40</v></p></p></prs></c>)"));
        panel->setGeometry(0, 0, 600, 400);
        panel->UpdateSizes();
    }

    // The histogram over all cells, loaded and shown; aWindow sets the
    // user's window (cmin, cmax) before the loading completes.
    static QString Element(const QString& aProps) {
        return QStringLiteral(R"(<c s="3" x="0" y="0" xw="60" yh="40"><prs><p n="p"><v>h</v></p>%1</prs></c>)").arg(aProps);
    }
    THistIndcr* Shown(const QString& aProps = QString(), std::pair<double, double> aWindow = {0, 100}) {
        auto* hist = tab.Add<THistIndcr>(Element(aProps), panel);
        hist->Props()->FindPropertyByName(QStringLiteral("cmin"))->SetAsFloat(aWindow.first);
        hist->Props()->FindPropertyByName(QStringLiteral("cmax"))->SetAsFloat(aWindow.second);
        return Ready(hist);
    }
    // The histogram as a package brings it (its element written by the
    // program's saver and read back), with the user's window as texts.
    THistIndcr* FromPackage(const QString& aProps, const QString& aWindowMin, const QString& aWindowMax) {
        auto firmware = std::make_shared<TFirmware>();
        firmware->Props()->SetID(QStringLiteral("HIST"));
        SetFixtureSection(firmware->VisualXML(), QStringLiteral("RootPanel"),
                          QStringLiteral("<RootPanel><Controls>%1</Controls></RootPanel>").arg(Element(aProps)));
        const ILyxXmlNodePtr element = SavedAndLoadedFirmware(firmware, folder.path())->VisualXML()->ChildNodes()
                                           ->GetItems(QStringLiteral("RootPanel"))->ChildNodes()->GetItems(QStringLiteral("Controls"))
                                           ->ChildNodes()->Get(0);
        auto* hist = dynamic_cast<THistIndcr*>(tab.Container->AddControl(panel, THistIndcr::Class(), element)->GetControl());
        hist->Props()->FindPropertyByName(QStringLiteral("cmin"))->SetValue(aWindowMin);
        hist->Props()->FindPropertyByName(QStringLiteral("cmax"))->SetValue(aWindowMax);
        return Ready(hist);
    }
    static THistIndcr* Ready(THistIndcr* aHist) {
        aHist->Init();
        aHist->LoadComplete();
        aHist->CheckVisibleForUser();
        return aHist;
    }
    void SetBuffer(const TBytes& aBytes) {
        TParamIndicatorTab::SetBuffer(sensor, aBytes);
        buffer->Events()->Await();
        QCoreApplication::processEvents();
        MainThread().ProcessPending();
    }
    static QImage Painted(THistIndcr* aHist) { return aHist->grab().toImage(); }
    static void SetPos(THistIndcr* aHist, int aLine, double aPos) {
        aHist->Props()->FindPropertyByName(QStringLiteral("lines"))->Records()->ToArray().at(static_cast<size_t>(aLine))->Props()
            ->FindPropertyByName(QStringLiteral("pos"))->SetAsFloat(aPos);
    }
    static double Pos(THistIndcr* aHist, int aLine) {
        return aHist->Props()->FindPropertyByName(QStringLiteral("lines"))->Records()->ToArray().at(static_cast<size_t>(aLine))->Props()
            ->FindPropertyByName(QStringLiteral("pos"))->AsFloat();
    }
};

} // namespace

// The decoders read whole entries and items only, never past the bytes,
// and say what was left over: entries of 6 bytes (at most 16), items of 4.
TEST(InjectionBuffers, DecodingTables) {
    const struct {
        size_t Size;
        int Count, Cut;
    } entries[] = {{0, 0, 0}, {5, 0, 5}, {6, 1, 0}, {8, 1, 2}, {48, 8, 0}, {95, 15, 5}, {96, 16, 0}, {97, 16, 0}, {100000, 16, 0}};
    for (const auto& c : entries) {
        TBytes bytes(c.Size);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
        TH2_Channel channel;
        channel.fill(H2Entry(1, 2, 3));
        const TH2_Read read = DecodeH2Entries(bytes, channel);
        EXPECT_EQ(read.Count, c.Count) << c.Size;
        EXPECT_EQ(read.Cut, c.Cut) << c.Size;
        for (int i = 0; i < read.Count; ++i)
            EXPECT_EQ(channel[i].wTbr, bytes[6 * i + 2] | (bytes[6 * i + 3] << 8)) << c.Size << " entry " << i;
        for (int i = read.Count; i < kH2MaxEntries; ++i) EXPECT_EQ(channel[i].wTg, 3) << "kept, " << c.Size;
    }
    TH2_Channel channel{};
    DecodeH2Entries(H("50 00 A0 00 F0 00 FF FF"), channel);
    EXPECT_EQ(std::tuple(channel[0].Tb, channel[0].Tbr, channel[0].Tg), std::tuple(1.0, 2.0, 3.0));
    DecodeH2Entries(H("FF FF 00 00 01 00"), channel);
    EXPECT_DOUBLE_EQ(channel[0].Tb, 819.1875);
    EXPECT_DOUBLE_EQ(channel[0].Tg, 0.0125);

    const struct {
        const char* Bytes;
        std::vector<TDiagramItemRec> Items;
        int Rest;
    } items[] = {
        {"", {}, 0},
        {"01 02", {}, 2},
        {"01 00 50 00", {{.B = 1, .G = 0, .T = 80}}, 0},
        {"FF 0F 34 12 80 01 00 00 AA BB", {{.B = 0xFF, .G = 0x0F, .T = 0x1234}, {.B = 0x80, .G = 0x01, .T = 0}}, 2},
    };
    for (const auto& c : items) {
        const TDiagramItems read = DecodeDiagramItems(H(c.Bytes));
        EXPECT_EQ(read.Items, c.Items) << c.Bytes;
        EXPECT_EQ(read.Rest, c.Rest) << c.Bytes;
    }
    EXPECT_DOUBLE_EQ(TDiagramItemRec{.T = 80}.X(), 1.0);
    EXPECT_DOUBLE_EQ(TDiagramItemRec{.T = 0xFFFF}.X(), 819.1875);
    // What is decoded is written back the same.
    const TBytes sample = H("11 22 33 44 55 66 77 88");
    EXPECT_EQ(EncodeDiagramItems(DecodeDiagramItems(sample).Items), sample);
}

// The buffer's whole entries are shown; places after them keep the earlier
// reading; a short buffer is drawn from what it holds and logged once per
// length; more than 16 entries show the first 16 only.
TEST_F(HistogramTest, ShortAndLongBuffersDrawWhatTheyHold) {
    THistIndcr* hist = Shown();
    EXPECT_EQ(hist->GetValue(0).Tb, 0) << "an empty buffer: zero at first";
    SetBuffer(Entries({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}, {19, 20, 21}, {22, 23, 24}}));
    EXPECT_EQ(hist->GetValue(7).Tg, 24);

    const QString logged = QStringLiteral("не кратна 6-ти");
    TBytes shortBuffer = Entries({{30, 31, 32}, {33, 34, 35}});
    shortBuffer.resize(shortBuffer.size() + 4, 0xFF);
    SetBuffer(shortBuffer);
    hist->Redraw();
    hist->Redraw();
    EXPECT_EQ(hist->GetValue(1).Tg, 35);
    EXPECT_EQ(hist->GetValue(2).Tb, 7) << "the cut entry is left out, the earlier reading stays";
    EXPECT_EQ(tab.Log->Count(logged), 1);
    EXPECT_TRUE(tab.Log->Contains(QStringLiteral("длина 16 не кратна 6-ти")));
    EXPECT_FALSE(tab.Log->Contains(QStringLiteral("Ошибка при отрисовке"))) << "the bars are drawn";

    // A whole buffer ends the report; the next short one is reported again.
    SetBuffer({});
    EXPECT_EQ(hist->GetValue(0).Tb, 30) << "an empty buffer keeps the bars";
    SetBuffer(shortBuffer);
    EXPECT_EQ(tab.Log->Count(logged), 2);

    TBytes many;
    for (int i = 0; i < 20; ++i) {
        const TBytes one = Entries({{double(i), double(i), double(i)}});
        many.insert(many.end(), one.begin(), one.end());
    }
    SetBuffer(many);
    EXPECT_EQ(hist->GetValue(15).Tb, 15);
    EXPECT_EQ(tab.Log->Count(logged), 2);
}

// The tick step aims at 30 pixels: on 300 rows 0..100 gives 10 per 30
// pixels, exactly a power of ten, and the step falls back to 5 (a tick
// every 15 pixels); 0..120 gives 12 and a step of 20; 0..1 a step of 0.1
// with labels that drop their trailing zeros.
TEST_F(HistogramTest, TickStepsAndThePowerOfTenQuirk) {
    const struct {
        double Max;
        double Step;
        QStringList First;
        QString Last;
    } cases[] = {
        {100, 5, {"0", "5", "10"}, "100"},
        {120, 20, {"0", "20", "40"}, "120"},
        {1, 0.1, {"0", "0.1", "0.2"}, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Max);
        THistIndcr* hist = Shown(QStringLiteral(R"(<p n="max"><v>%1</v></p>)").arg(c.Max), {0, c.Max});
        ASSERT_EQ(hist->DrawingRect(), QRect(40, 10, 560, 300));
        EXPECT_DOUBLE_EQ(hist->TickStep(), c.Step);
        // Labels the user reads: with the user's decimal separator.
        EXPECT_EQ(hist->TickLabels().mid(0, 3), InUsersDecimals(c.First));
        EXPECT_EQ(hist->TickLabels().last(), InUsersDecimals(c.Last));
        delete hist;
    }
}

// Sections and bars on the grid's columns; the gate and the axis left of
// them; the values below the axis and the captions below the values; a
// value below the window draws no bar, one above it a bar cut at the top.
// The picture for the eye.
TEST_F(HistogramTest, BarsSectionsAndAxisByPixels) {
    SetBuffer(Entries({{60, 40, 80}, {10, 10, 819}, {0, 0, 0}, {0, 0, 0}, {25, 50, 75}}));
    THistIndcr* hist = Shown(QString(), {20, 100});
    const QImage picture = Painted(hist);
    SavePng(picture, PicturePath("histogram.png"));

    EXPECT_EQ(hist->Gate()->geometry(), QRect(0, 0, 10, 400));
    EXPECT_EQ(hist->AxisRect(), QRect(10, 10, 30, 300));
    ASSERT_EQ(hist->SectionsDrawn().size(), 2u);
    EXPECT_EQ(std::tuple(hist->SectionsDrawn()[0].Left, hist->SectionsDrawn()[0].Right), std::tuple(40, 280));
    EXPECT_EQ(std::tuple(hist->SectionsDrawn()[1].Left, hist->SectionsDrawn()[1].Right, hist->SectionsDrawn()[1].LeftIndex),
              std::tuple(290, 530, 25));
    EXPECT_EQ(PixelAt(picture, 285, 100), clWhite) << "between the sections";
    EXPECT_EQ(PixelAt(picture, 41, 20), kSectColor);

    // Entry A1: Tb 60 over Tbr 40 in columns 43..69, Tg 80 in 70..96; the
    // window 20..100 on 300 rows is 3.75 rows a unit, a tick every 5.
    const auto row = [&](double aValue) { return hist->ValueRow(aValue); };
    EXPECT_EQ(row(60), 160);
    EXPECT_EQ(PixelAt(picture, 55, row(52)), kTbColor);
    EXPECT_EQ(PixelAt(picture, 55, row(33)), kTbrColor);
    EXPECT_EQ(PixelAt(picture, 55, row(67)), kSectColor);
    EXPECT_EQ(PixelAt(picture, 42, row(52)), kSectColor) << "a tenth of the bars' width left free";
    EXPECT_EQ(PixelAt(picture, 43, row(52)), kTbColor);
    EXPECT_EQ(PixelAt(picture, 80, row(72)), kTgColor);
    EXPECT_EQ(PixelAt(picture, 97, row(72)), kSectColor);
    // B1: Tb and Tbr 10 below the window, no bar; Tg 819 cut at the top.
    EXPECT_EQ(PixelAt(picture, 115, 300), kSectColor);
    EXPECT_EQ(PixelAt(picture, 140, 10), kTgColor);
    EXPECT_EQ(PixelAt(picture, 140, 9), clWhite);
    // A2 in the second section: Tbr 50 over Tb 25, Tg 75.
    EXPECT_EQ(PixelAt(picture, 305, row(33)), kTbrColor);
    EXPECT_EQ(PixelAt(picture, 330, row(72)), kTgColor);

    // The axis line 6 pixels left of the plot, ticks at 8 and 7, grid lines
    // across the sections, labels ending 9 pixels left of the plot.
    EXPECT_EQ(hist->TickLabels().first(), "20");
    EXPECT_EQ(PixelAt(picture, 34, 200), clBlack);
    EXPECT_EQ(PixelAt(picture, 32, row(40)), clBlack);
    EXPECT_EQ(PixelAt(picture, 33, row(40)), clBlack);
    EXPECT_EQ(PixelAt(picture, 35, row(40)), clWhite);
    EXPECT_EQ(PixelAt(picture, 250, row(90)), kGridColor);
    EXPECT_EQ(PixelAt(picture, 250, row(92)), kSectColor);
    EXPECT_GT(CountDark(picture, QRect(12, row(40) - 5, 19, 10)), 5);
    EXPECT_EQ(CountDark(picture, QRect(31, row(40) - 5, 1, 10)), 0);

    // Below the axis: the values, then the caption in blue.
    EXPECT_GT(CountInk(picture, QRect(43, 312, 54, 24), clWhite), 20);
    int blue = 0;
    for (int y = 312; y < 400; ++y)
        for (int x = 43; x < 97; ++x)
            if (const QColor c = picture.pixelColor(x, y); c.blue() > 150 && c.red() < 120 && c.green() < 120) ++blue;
    EXPECT_GT(blue, 5) << "the caption A1";
}

// A window with cmin = cmax shows the backgrounds only.
TEST_F(HistogramTest, AnEmptyWindowShowsBackgroundsOnly) {
    SetBuffer(Entries({{60, 40, 80}}));
    THistIndcr* hist = Shown(QString(), {50, 50});
    const QImage picture = Painted(hist);
    EXPECT_TRUE(hist->TickLabels().isEmpty());
    EXPECT_EQ(CountColour(picture, QRect(40, 0, 560, 400), kSectColor), 2 * 240 * 301);
    EXPECT_EQ(CountDark(picture, QRect(10, 0, 590, 400)), 0);
}

// Lines stand at their values across their sections; a drag moves the
// line and every other of its group above 0, never beyond the window; a
// line of group 0 moves alone. Positions go into the user's layer and the
// drag draws nothing again; the hand shows over a line and the axis; a
// release over the axis opens the customisation window.
TEST_F(HistogramTest, LinesAndDragging) {
    THistIndcr* opened = nullptr;
    SetIndicatorCustomizeHandler([&](TInterfaceContainer&, IIndicator& aIndicator) {
        opened = dynamic_cast<THistIndcr*>(&aIndicator);
        return true;
    });
    THistIndcr* hist = Shown(QString::fromUtf8(kLines));
    SetPos(hist, 0, 50);
    SetPos(hist, 1, 30);
    SetPos(hist, 2, 70);
    QImage picture = Painted(hist);
    SavePng(picture, PicturePath("histogram-lines.png"));
    const int y50 = hist->ValueRow(50), y30 = hist->ValueRow(30);
    EXPECT_EQ(y50, 160);
    EXPECT_EQ(PixelAt(picture, 100, y50), kOrange);
    EXPECT_EQ(PixelAt(picture, 282, y50), kOrange) << "the marker";
    EXPECT_EQ(PixelAt(picture, 400, y30), clLime) << "no colour named: lime";
    EXPECT_GT(CountInk(picture, QRect(283, y50 + 5, 40, 14), clWhite), 10) << "the value under the marker";

    MouseMove(hist, {100, y50 - 30}, Qt::NoButton);
    EXPECT_EQ(hist->cursor().shape(), Qt::ArrowCursor);
    MouseMove(hist, {100, y50 + 4}, Qt::NoButton);
    EXPECT_EQ(hist->cursor().shape(), Qt::PointingHandCursor);
    MouseMove(hist, {20, 300}, Qt::NoButton);
    EXPECT_EQ(hist->cursor().shape(), Qt::PointingHandCursor) << "over the axis";

    MousePress(hist, {100, y50 + 4});
    MouseMove(hist, {100, y50 - 26});
    EXPECT_DOUBLE_EQ(Pos(hist, 0), 60);
    EXPECT_DOUBLE_EQ(Pos(hist, 1), 60) << "the same group";
    EXPECT_DOUBLE_EQ(Pos(hist, 2), 70) << "group 0";
    MouseMove(hist, {100, -500});
    MouseRelease(hist, {100, -500});
    EXPECT_DOUBLE_EQ(Pos(hist, 0), 100) << "held at the window's end";
    EXPECT_DOUBLE_EQ(Pos(hist, 1), 100);
    const ICustomXMLPropertyPtr pos = hist->Props()->FindPropertyByName(QStringLiteral("lines"))->Records()->ToArray().at(0)->Props()
                                          ->FindPropertyByName(QStringLiteral("pos"));
    EXPECT_TRUE(pos->CustomizedValuePresent());

    picture = Painted(hist);
    const int y70 = hist->ValueRow(70);
    MousePress(hist, {400, y70});
    MouseMove(hist, {400, y70 + 30});
    MouseRelease(hist, {400, y70 + 30});
    EXPECT_DOUBLE_EQ(Pos(hist, 2), 60);
    EXPECT_DOUBLE_EQ(Pos(hist, 1), 100) << "a line of group 0 moves alone";
    EXPECT_EQ(opened, nullptr);
    MouseClick(hist, {20, 300});
    EXPECT_EQ(opened, hist);
}

// The gate chooses the window: the user's move lands in cmin and cmax;
// "min" and "max" set the full range.
TEST_F(HistogramTest, TheGateKeepsTheUsersWindow) {
    THistIndcr* hist = Shown(QStringLiteral(R"(<p n="max"><v>200</v></p>)"), {0, 100});
    TLyxVisScrollBar* gate = hist->Gate();
    EXPECT_EQ(gate->Maximum(), 200);
    EXPECT_EQ(gate->PosMax(), 100);
    const QPoint bar = gate->BarRect().center();
    MousePress(gate, bar);
    MouseMove(gate, bar + QPoint(0, -60));
    MouseRelease(gate, bar + QPoint(0, -60));
    ASSERT_GT(gate->PosMin(), 0);
    const ICustomXMLPropertyPtr cmin = hist->Props()->FindPropertyByName(QStringLiteral("cmin"));
    EXPECT_TRUE(cmin->CustomizedValuePresent());
    EXPECT_NEAR(cmin->AsFloat(), gate->PosMin(), 1e-9);
    EXPECT_NEAR(hist->Props()->FindPropertyByName(QStringLiteral("cmax"))->AsFloat(), gate->PosMax(), 1e-9);
    EXPECT_EQ(hist->TickLabels().last(), ScaleLabel(hist->Ticks().back(), 1)) << "drawn with the new window";

    hist->Props()->FindPropertyByName(QStringLiteral("max"))->SetValue(QStringLiteral("150"));
    EXPECT_EQ(gate->Maximum(), 150);
}

// Scales are outside input: a range ("min", "max") or a user's window
// (cmin, cmax) that is no finite number is a bad value: the range keeps
// its default 0..100 and the window its place, a range too wide to
// measure has no scale; the gate's bar and the plot stay where they can
// be drawn.
TEST_F(HistogramTest, ScalesThatAreNoFiniteNumbersAreBadValues) {
    SetBuffer(Entries({{60, 40, 80}}));
    const struct {
        const char* Min;
        const char* Max;
        const char* WindowMin;
        const char* WindowMax;
        double WantMin, WantMax, WantPosMin, WantPosMax;
    } cases[] = {
        {"NaN", "NaN", "0", "100", 0, 100, 0, 100},
        {"-INF", "INF", "0", "100", 0, 100, 0, 100},
        {"0", "INF", "20", "40", 0, 100, 20, 40},
        {"0", "100", "NaN", "INF", 0, 100, 0, 100},
        {"-1e308", "1e308", "-1e308", "1e308", -1e308, 1e308, -1e308, 1e308},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Min) + ".." + c.Max + ", " + c.WindowMin + ".." + c.WindowMax);
        THistIndcr* hist = FromPackage(QStringLiteral(R"(<p n="min"><v>%1</v></p><p n="max"><v>%2</v></p>)")
                                           .arg(QString::fromLatin1(c.Min), QString::fromLatin1(c.Max)),
                                       QString::fromLatin1(c.WindowMin), QString::fromLatin1(c.WindowMax));
        const QImage picture = Painted(hist);
        TLyxVisScrollBar* gate = hist->Gate();
        EXPECT_EQ(gate->Minimum(), c.WantMin);
        EXPECT_EQ(gate->Maximum(), c.WantMax);
        EXPECT_EQ(gate->PosMin(), c.WantPosMin);
        EXPECT_EQ(gate->PosMax(), c.WantPosMax);
        const QRect track = gate->ScrollRect(), bar = gate->BarRect();
        EXPECT_TRUE(bar.top() >= track.top() && bar.top() + bar.height() <= track.top() + track.height())
            << bar.top() << " " << bar.height();
        EXPECT_TRUE(std::isfinite(gate->Scale()));
        for (const double tick : hist->Ticks()) EXPECT_TRUE(std::isfinite(tick));
        delete hist;
    }
}

// Widths and paddings in cells come from the package's style set: at the
// ends of the integers they are held to what a grid can have, so the
// sections stay inside the indicator and nothing overflows.
TEST_F(HistogramTest, CellCountsOfTheStyleAreHeldToTheGrid) {
    QString style = QString::fromUtf8(kHistStyle);
    for (const auto& [from, to] : {std::pair{R"(<p n="gw"><v>1</v>)", R"(<p n="gw"><v>-2147483648</v>)"},
                                   std::pair{R"(<p n="bw"><v>3</v>)", R"(<p n="bw"><v>2147483647</v>)"},
                                   std::pair{R"(<p n="sbw"><v>1</v>)", R"(<p n="sbw"><v>2147483647</v>)"},
                                   std::pair{R"(<p n="pb"><v>9</v>)", R"(<p n="pb"><v>-2147483648</v>)"}}) {
        ASSERT_TRUE(style.contains(QString::fromUtf8(from)));
        style.replace(QString::fromUtf8(from), QString::fromUtf8(to));
    }
    tab.LoadStyles(style);
    SetBuffer(Entries({{60, 40, 80}}));
    THistIndcr* hist = Shown();
    Painted(hist);
    ASSERT_FALSE(hist->SectionsDrawn().empty());
    for (const TH2_SectionInfo& section : hist->SectionsDrawn()) {
        EXPECT_LE(0, section.Left);
        EXPECT_LE(section.Left, section.Right);
        EXPECT_LE(section.Right, hist->width());
    }
}
