#include "indicators/library/channelsindicator.h"
#include "indicators/library/multiparamindicator.h"

#include "foundation/exceptions.h"
#include "foundation/formatsettings.h"
#include "testing/columnstab.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QPainter>
#include <gtest/gtest.h>
#include <thread>

using namespace dunel;

namespace {

constexpr TColor kMultiGrey = 0x999999;
constexpr TColor kCellGreen = 0x00FF00;
constexpr TColor kCellRed = 0x0000FF;

// 2: the label in columns 0 and 1, the values from column 2, two columns
// each, blue, right-aligned, framed grey; 3: no label, values from column 1.
const char* const kMultiStyles =
    R"(<s cn="lmpis" id="2" c="Мульти"><p><p n="frm"><p n="%BC%"><v>white</v></p></p>)"
    R"(<p n="l"><p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p></p><p n="fgc"><v>black</v></p>)"
    R"(<p n="va"><v>1</v></p><p n="x"><v>0</v></p><p n="w"><v>2</v></p><p n="pd"><p n="l"><v>3D</v></p></p></p>)"
    R"(<p n="p"><p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p></p><p n="fgc"><v>blue</v></p>)"
    R"(<p n="ha"><v>2</v></p><p n="va"><v>1</v></p><p n="x"><v>2</v></p><p n="w"><v>2</v></p>)"
    R"(<p n="fc"><v>gray</v></p><p n="ws"><p n="l"><v>1D</v></p><p n="r"><v>1D</v></p></p><p n="pd"><p n="r"><v>4D</v></p></p></p></p></s>)"
    R"(<s cn="lmpis" id="3" c="Без подписи"><p><p n="p"><p n="x"><v>1</v></p><p n="w"><v>2</v></p></p></p></s>)";

// An entry: parameter, formula, form and further settings.
QString MultiEntry(const char* aParam, const char* aFormula, int aAs = -1, const QString& aMore = QString()) {
    QString entry = QStringLiteral("<r><ps>");
    if (aParam) entry += QStringLiteral(R"(<p n="p"><v>%1</v></p>)").arg(QString::fromUtf8(aParam));
    if (aFormula) entry += QStringLiteral(R"(<p n="fl"><v>%1</v></p>)").arg(QString::fromUtf8(aFormula));
    if (aAs >= 0) entry += QStringLiteral(R"(<p n="as"><v>%1</v></p>)").arg(aAs);
    return entry + aMore + QStringLiteral("</ps></r>");
}

class CompositeTest : public ::testing::Test {
protected:
    TColumnsTab tab;
    std::shared_ptr<TRecordingSensor> sensor = tab.AddSensor(QStringLiteral("S"), "0A 00 2C 01 05 00");
    std::shared_ptr<TCardinalParameter> w = tab.AddNumber(QStringLiteral("w"), sensor, TDataPart(0, 2));
    std::shared_ptr<TCardinalParameter> t = tab.AddNumber(QStringLiteral("t"), sensor, TDataPart(2, 2));
    std::shared_ptr<TCardinalParameter> flags = tab.AddNumber(QStringLiteral("flags"), sensor, TDataPart(4, 1));

    template <typename T>
    T* Place(const QString& aSettings, int aStyle, int aRow = 0) {
        return tab.Place<T>(aSettings, aStyle, aRow);
    }
};

} // namespace

// What each entry shows: its template filled in, or its parameter's value,
// or the default template; as text, a number with its decimals (its own
// layout or the default's), or a duration.
TEST_F(CompositeTest, MultiParameterEntriesShowTheirTemplates) {
    tab.LoadStyles(QString::fromUtf8(kMultiStyles));
    const QString decimals = QStringLiteral(R"(<p n="an"><p n="c"><v>2</v></p></p>)");
    const QString sep = DefaultFormatSettings().DecimalSeparator;
    const struct {
        QString MultiEntry;
        QString Shown;
    } entries[] = {
        {MultiEntry("w", "$self V"), QStringLiteral("10 V")},
        {MultiEntry("t", "$w/$self"), QStringLiteral("10/300")},
        {MultiEntry("w", nullptr), QStringLiteral("10")},
        {MultiEntry(nullptr, nullptr), QStringLiteral("нет данных")},
        {MultiEntry(nullptr, "3725", 2), QStringLiteral("1:02:05")},
        {MultiEntry(nullptr, "59.5", 2), QStringLiteral("0:01:00")},
        {MultiEntry(nullptr, "60,5", 2), QStringLiteral("0:01:00")},
        {MultiEntry(nullptr, "-1", 2), QStringLiteral("0:00:00")},
        {MultiEntry(nullptr, "-1.7", 2), QStringLiteral("0:00:00")},
        {MultiEntry(nullptr, "сутки", 2), QStringLiteral("<Значение 'сутки' не является временем!>")},
        {MultiEntry(nullptr, "3.14159", 1, decimals), QStringLiteral("3") + sep + QStringLiteral("14")},
        {MultiEntry(nullptr, "3,14159", 1), QStringLiteral("3") + sep + QStringLiteral("1")},
        {MultiEntry("w", "", 1), QStringLiteral("10") + sep + QStringLiteral("0")},
    };
    QString records;
    for (const auto& e : entries) records += e.MultiEntry;
    auto* multi = Place<TLabeledMultiParamIndcr>(
        QStringLiteral(R"(<p n="def"><p n="fl"><v>нет данных</v></p><p n="an"><p n="c"><v>1</v></p></p></p><p n="ps"><rr>%1</rr></p>)")
            .arg(records),
        2);
    const auto shown = multi->Entries();
    ASSERT_EQ(shown.size(), std::size(entries));
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(multi->ShownText(shown[i]), entries[i].Shown) << i;

    // A number that is no number fails the drawing; an empty text is none.
    auto* bad = Place<TLabeledMultiParamIndcr>(
        QStringLiteral(R"(<p n="ps"><rr>%1%2</rr></p>)").arg(MultiEntry(nullptr, "много", 1), MultiEntry(nullptr, nullptr, 1)), 2, 1);
    EXPECT_THROW(bad->ShownText(bad->Entries()[0]), EConvertError);
    EXPECT_EQ(bad->ShownText(bad->Entries()[1]), "<нет>");
}

// The label in its columns, the values side by side from their column on,
// each in its frame; a value that changes in a worker is drawn again.
TEST_F(CompositeTest, MultiParameterBandsAndRedraw) {
    tab.LoadStyles(QString::fromUtf8(kMultiStyles));
    auto* multi = Place<TLabeledMultiParamIndcr>(
        QStringLiteral(R"(<p n="c"><p n="l"><v>Давление</v></p></p><p n="ps"><rr>%1%2%3</rr></p>)")
            .arg(MultiEntry("w", "$self V"), MultiEntry("t", nullptr), MultiEntry("flags", nullptr)),
        2);
    SavePng(multi->DrawBuffer().scaled(800, 100), PicturePath(QStringLiteral("multiparameter.png")));
    EXPECT_EQ(multi->LabelRect(), QRect(0, 0, 100, 50));
    const QImage image = multi->DrawBuffer();
    // Frames at 100, 199, 200, 299, 300, 399; the values right-aligned
    // inside them, before the 4-pixel padding.
    for (const int x : {100, 199, 200, 299, 300, 399}) EXPECT_EQ(PixelAt(image, x, 25), kMultiGrey) << x;
    for (int k = 0; k < 3; ++k) {
        const auto [left, right] = InkColumns(image, QRect(101 + 100 * k, 0, 98, 50), clWhite);
        EXPECT_LE(right, 194 + 100 * k) << k;
        EXPECT_GE(right, 186 + 100 * k) << k;
        EXPECT_GT(left, 101 + 100 * k) << k;
    }
    // The label, whole inside its padded band.
    const auto [labelLeft, labelRight] = InkColumns(image, QRect(0, 0, 100, 50), clWhite);
    EXPECT_GE(labelLeft, 3);
    EXPECT_LT(labelRight, 99);

    const int before = InkColumns(image, QRect(101, 0, 98, 50), clWhite).first;
    std::thread([&] { TParamIndicatorTab::SetBytes(sensor, "E8 03 2C 01 05 00"); }).join();
    ASSERT_TRUE(PumpUntil([&] { return InkColumns(multi->DrawBuffer(), QRect(101, 0, 98, 50), clWhite).first < before; }));
    EXPECT_EQ(multi->ShownText(multi->Entries()[0]), "1000 V");

    // Without a label width no label: the values start at their column.
    auto* bare = Place<TLabeledMultiParamIndcr>(QStringLiteral(R"(<p n="ps"><rr>%1</rr></p>)").arg(MultiEntry("w", nullptr)), 3, 1);
    EXPECT_EQ(bare->LabelRect(), QRect());
    EXPECT_TRUE(InkColumns(bare->DrawBuffer(), QRect(0, 0, 50, 50), PixelAt(bare->DrawBuffer(), 0, 0)).second < 0);
}

// A right click on an entry makes its comment the hint, or else the
// indicator's, filled in for that entry.
TEST_F(CompositeTest, MultiParameterHintOfTheEntryClicked) {
    tab.LoadStyles(QString::fromUtf8(kMultiStyles));
    auto* multi = Place<TLabeledMultiParamIndcr>(
        QStringLiteral(R"(<p n="c"><p n="h"><v>Значение $self</v></p></p><p n="ps"><rr>%1%2%3</rr></p>)")
            .arg(MultiEntry("w", nullptr, -1, QStringLiteral(R"(<p n="h"><v> Своё $self </v></p>)")), MultiEntry("t", nullptr), MultiEntry("flags", nullptr)),
        2);
    const struct {
        QPoint At;
        QString Hint;
    } clicks[] = {{QPoint(150, 25), QStringLiteral("Своё 10")},
                  {QPoint(299, 49), QStringLiteral("Значение 300")},
                  {QPoint(350, 25), QStringLiteral("Значение 5")},
                  {QPoint(50, 25), QStringLiteral("Значение $self")}};
    for (const auto& c : clicks) {
        MouseAt(multi, QEvent::MouseButtonPress, Qt::RightButton, c.At, 0);
        MouseAt(multi, QEvent::MouseButtonRelease, Qt::RightButton, c.At, 1000);
        EXPECT_EQ(multi->Hint(), c.Hint) << c.At.x();
    }
}

// ---- channels -------------------------------------------------------------------------------

namespace {

// 4: cells from column 0, one column each; views "on" (a green circle with
// a black outline and white text), "off" (a grey square), "red" (a red
// fill only), "blank" (a text colour only); the label in columns 6 and 7.
QString ChannelStyle(int aID, int aWidth) {
    return QStringLiteral(R"(<s cn="cis" id="%1" c="Каналы %1"><p><p n="frm"><p n="%BC%"><v>white</v></p></p>)"
                          R"(<p n="x"><v>0</v></p><p n="w"><v>%2</v></p><p n="alv"><rr>)"
                          R"(<r><ps><p n="a"><v>on</v></p><p n="v"><p n="t"><v>0</v></p><p n="bgc"><v>green</v></p>)"
                          R"(<p n="fgc"><v>black</v></p><p n="pw"><v>2</v></p><p n="ftc"><v>white</v></p>)"
                          R"(<p n="pd"><p n="l"><v>5D</v></p><p n="t"><v>5D</v></p><p n="r"><v>5D</v></p><p n="b"><v>5D</v></p></p></p></ps></r>)"
                          R"(<r><ps><p n="a"><v>off</v></p><p n="v"><p n="t"><v>1</v></p><p n="bgc"><v>gray</v></p></p></ps></r>)"
                          R"(<r><ps><p n="a"><v>red</v></p><p n="v"><p n="bgc"><v>red</v></p></p></ps></r>)"
                          R"(<r><ps><p n="a"><v>blank</v></p><p n="v"><p n="ftc"><v>black</v></p></p></ps></r>)"
                          R"(</rr></p><p n="l"><p n="pos"><p n="x"><v>6</v></p><p n="w"><v>2</v></p><p n="va"><v>1</v></p></p>)"
                          R"(<p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p></p></p></p></s>)")
        .arg(aID)
        .arg(aWidth);
}

QString ChannelBits(const std::vector<std::pair<const char*, int>>& aBits) {
    QString bits;
    for (const auto& [caption, index] : aBits) {
        bits += QStringLiteral(R"(<r><ps><p n="cap"><v>%1</v></p>)").arg(QString::fromUtf8(caption));
        if (index >= 0) bits += QStringLiteral(R"(<p n="idx"><v>%1</v></p>)").arg(index);
        bits += QStringLiteral("</ps></r>");
    }
    return bits;
}

// A channel entry: parameter (none: nullptr), view for 0 (empty: over0
// off) and for 1.
QString ChannelEntry(const char* aParam, const char* aView0, const char* aView1) {
    QString entry = QStringLiteral("<r><ps>");
    if (aParam) entry += QStringLiteral(R"(<p n="p"><v>%1</v></p>)").arg(QString::fromLatin1(aParam));
    if (*aView0) entry += QStringLiteral(R"(<p n="ov0"><v>1</v></p><p n="v0"><v>%1</v></p>)").arg(QString::fromLatin1(aView0));
    if (*aView1) entry += QStringLiteral(R"(<p n="ov1"><v>1</v></p><p n="v1"><v>%1</v></p>)").arg(QString::fromLatin1(aView1));
    return entry + QStringLiteral("</ps></r>");
}

struct TCellLook {
    int Left;
    int Kind;
    TColor Fill;
    TColor Pen;
    QString Caption;
    bool operator==(const TCellLook&) const = default;
};

void PrintTo(const TCellLook& aLook, std::ostream* aOut) {
    *aOut << "{" << aLook.Left << ", kind " << aLook.Kind << ", fill " << std::hex << aLook.Fill << ", pen " << aLook.Pen << std::dec << ", "
          << aLook.Caption.toStdString() << "}";
}

std::vector<TCellLook> CellLooks(TChannelsIndcr* aChannels) {
    std::vector<TCellLook> looks;
    for (const TChannelCell& cell : aChannels->Cells()) looks.push_back({cell.Band.x(), cell.Kind, cell.Fill, cell.Pen, cell.Caption});
    return looks;
}

} // namespace

// Each entry adds, per bit, the view named for the bit's state; a later
// view overrides an earlier one attribute by attribute.
TEST_F(CompositeTest, ChannelCellsComposeTheirViews) {
    tab.LoadStyles(ChannelStyle(4, 1) + ChannelStyle(5, 0));
    // flags = 05: bits 0 and 2 set. The bits: 0, 1, bit 5 in third place,
    // bit 33 (that is 1) in fourth place.
    const QString bits = ChannelBits({{"A", -1}, {"B", -1}, {"C", 5}, {"D", 33}});
    const struct {
        const char* Name;
        QString Entries;
        int Style;
        std::vector<TCellLook> Cells;
    } cases[] = {
        {"by state", ChannelEntry("flags", "off", "on"), 4,
         {{0, 0, kCellGreen, clBlack, "A"}, {50, 1, kMultiGrey, clNone, "B"}, {100, 1, kMultiGrey, clNone, "C"}, {150, 1, kMultiGrey, clNone, "D"}}},
        {"a later fill over them", ChannelEntry("flags", "off", "on") + ChannelEntry(nullptr, "red", ""), 4,
         {{0, 0, kCellRed, clBlack, "A"}, {50, 1, kCellRed, clNone, "B"}, {100, 1, kCellRed, clNone, "C"}, {150, 1, kCellRed, clNone, "D"}}},
        {"no shape, no cell drawn", ChannelEntry("flags", "", "blank"), 4, {{0, -1, clNone, clNone, "A"}}},
        {"nothing asked for", ChannelEntry("flags", "", ""), 4, {}},
        {"width 0 counts as 1", ChannelEntry(nullptr, "off", ""), 5,
         {{0, 1, kMultiGrey, clNone, "A"}, {50, 1, kMultiGrey, clNone, "B"}, {100, 1, kMultiGrey, clNone, "C"}, {150, 1, kMultiGrey, clNone, "D"}}},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* channels = Place<TChannelsIndcr>(
            QStringLiteral(R"(<p n="c"><p n="cap"><v>Форсунки</v></p></p><p n="bs"><rr>%1</rr></p><p n="ps"><rr>%2</rr></p>)").arg(bits, c.Entries),
            c.Style, row++ % 4);
        EXPECT_EQ(CellLooks(channels), c.Cells);
        delete channels;
    }
}

// The picture: the figures in their columns, the caption white in the
// green circle, the label at its place.
TEST_F(CompositeTest, ChannelsPicture) {
    tab.LoadStyles(ChannelStyle(4, 1));
    auto* channels = Place<TChannelsIndcr>(
        QStringLiteral(R"(<p n="c"><p n="cap"><v>Форсунки</v></p></p><p n="bs"><rr>%1</rr></p><p n="ps"><rr>%2</rr></p>)")
            .arg(ChannelBits({{"1", -1}, {"2", -1}, {"3", -1}, {"4", -1}}), ChannelEntry("flags", "off", "on")),
        4);
    const QImage image = channels->DrawBuffer();
    SavePng(image.scaled(800, 100), PicturePath(QStringLiteral("channels.png")));
    // Bit 0 set: the green circle (inside 5-pixel padding), its outline,
    // the white caption in its middle.
    EXPECT_EQ(PixelAt(image, 25, 10), kCellGreen);
    EXPECT_EQ(PixelAt(image, 25, 6), clBlack);
    EXPECT_EQ(PixelAt(image, 2, 25), clWhite) << "the padding";
    const auto [captionLeft, captionRight] = InkColumns(image, QRect(15, 15, 20, 20), kCellGreen);
    EXPECT_GE(captionLeft, 15);
    EXPECT_LE(captionRight, 35);
    // Bit 1 clear: the grey square over the whole cell.
    EXPECT_EQ(PixelAt(image, 51, 1), kMultiGrey);
    EXPECT_EQ(PixelAt(image, 98, 48), kMultiGrey);
    // The label inside its columns.
    const auto [labelLeft, labelRight] = InkColumns(image, QRect(300, 0, 100, 50), clWhite);
    EXPECT_GE(labelLeft, 300);
    EXPECT_LT(labelRight, 399);
}
