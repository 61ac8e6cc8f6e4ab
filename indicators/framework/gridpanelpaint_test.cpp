// The grid panel's rectangles and look: frame, header and footer bands,
// the developer grid and the developer-mode state labels.

#include "indicators/framework/gridpanel.h"
#include "testing/indicatortesting.h"

#include "foundation/ui/colors.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/qtprint.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

constexpr TColor kLookBack = 0xF0F0F0;  // "back", the parent's inside
constexpr TColor kLookInner = 0xFFFFFF; // white, a child's inside
constexpr TColor kLookBand = 0x8A5D2F;  // "band" #2F5D8A

// The parent: 4 x 14 cells of 100 x 25 pixels, its inside "back". The
// children's style sets follow (the stored "bс" has a Cyrillic "с").
const char* const kLookStyles =
    R"(<st><Styles def="1"><s cn="0" id="1" c="Обычный"/>)"
    R"(<s cn="tgr" id="2" c="Родитель"><p><p n="frm"><p n="%BC%"><v>back</v></p></p></p></s>)"
    // A header two rows high over the full width, text centred; a frame of 2 pixels with a 3-pixel margin.
    R"(<s cn="tgr" id="3" c="Заголовок"><p><p n="frm"><p n="fc"><v>band</v></p><p n="%BC%"><v>white</v></p>)"
    R"(<p n="mg"><p n="l"><v>3D</v></p><p n="t"><v>3D</v></p><p n="r"><v>3D</v></p><p n="b"><v>3D</v></p></p>)"
    R"(<p n="ws"><p n="l"><v>2D</v></p><p n="t"><v>2D</v></p><p n="r"><v>2D</v></p><p n="b"><v>2D</v></p></p></p>)"
    R"(<p n="hdr"><p n="v"><v>1</v></p><p n="h"><v>2</v></p><p n="fc"><v>white</v></p><p n="bc"><v>band</v></p>)"
    R"(<p n="fl"><v>1</v></p><p n="hal"><v>1</v></p></p></p></s>)"
    // A footer box at the right end; widths of -5 pixels that enlarge the cells.
    R"(<s cn="tgr" id="4" c="Подпись"><p><p n="frm"><p n="fc"><v>band</v></p><p n="%BC%"><v>white</v></p>)"
    R"(<p n="ws"><p n="l"><v>-5D</v></p><p n="t"><v>-5D</v></p><p n="r"><v>-5D</v></p><p n="b"><v>-5D</v></p></p></p>)"
    R"(<p n="ftr"><p n="v"><v>1</v></p><p n="h"><v>1</v></p><p n="fc"><v>white</v></p><p n="bc"><v>band</v></p><p n="hal"><v>2</v></p></p>)"
    R"(</p></s>)"
    R"(</Styles></st>)";

class PanelLookTest : public ::testing::Test {
protected:
    void SetUp() override {
        tab.Firmware->MediaLib()->NewValue(QStringLiteral("colors"), QStringLiteral("back"), QStringLiteral("#F0F0F0"));
        tab.Firmware->MediaLib()->NewValue(QStringLiteral("colors"), QStringLiteral("band"), QStringLiteral("#2F5D8A"));
        QString styles = QString::fromUtf8(kLookStyles);
        styles.replace(QStringLiteral("%BC%"), QStringLiteral("b\u0441"));
        tab.Styles()->LoadFromXMLNode(ParseXmlNode(styles));
        parent = tab.Add<TDunelGridPanel>(QStringLiteral(
            R"(<c n="parent" s="2"><prs><p n="grid"><p n="c"><v>4</v></p><p n="r"><v>14</v></p></p></prs><Controls>)"
            R"(<c cn="TDunelGridPanel" n="header" s="3" x="0" y="0" xw="2" yh="6"><prs><p n="hdr"><p n="t"><v>Давление</v></p></p></prs></c>)"
            R"(<c cn="TDunelGridPanel" n="footer" s="4" x="2" y="0" xw="2" yh="6"><prs><p n="ftr"><p n="t"><v>кПа</v></p></p></prs></c>)"
            R"(<c cn="TDunelGridPanel" n="grid" s="2" x="0" y="6" xw="4" yh="8"><prs><p n="grid"><p n="c"><v>16</v></p><p n="r"><v>12</v></p></p></prs></c>)"
            R"(</Controls></c>)"),
            holder);
        parent->setGeometry(0, 0, 400, 350);
        QCoreApplication::processEvents();
    }
    TDunelGridPanel* Named(const char* aName) {
        return dynamic_cast<TDunelGridPanel*>(tab.List()->FindByName(QString::fromUtf8(aName))->GetControl());
    }
    QImage Shot() {
        for (const IIndicatorPtr& indicator : tab.List()->ToArray()) indicator->CheckVisibleForUser();
        return parent->grab().toImage();
    }

    TIndicatorTestTab tab{{}, QSize(500, 400)};
    // A panel right on a window would show and hide the window.
    QWidget* holder = [this] {
        auto* widget = new QWidget(tab.Host.get());
        widget->setGeometry(0, 0, 500, 400);
        widget->show();
        return widget;
    }();
    TDunelGridPanel* parent = nullptr;
};

} // namespace

TEST_F(PanelLookTest, RectanglesOfFrameBandsAndCells) {
    struct TCase {
        const char* Name;
        QRect Geometry, Frame, Header, Footer, Draw, Cells;
    };
    // header: two parent rows (50 pixels) from the frame's top; the cells
    // start below them, inside the frame's 2-pixel widths.
    // footer: one parent row at the bottom; widths of -5 enlarge the cells.
    // parent: no bands on a panel whose parent is no grid panel.
    for (const TCase& c : {TCase{"header", QRect(0, 0, 200, 150), QRect(3, 3, 194, 144), QRect(3, 3, 194, 47), QRect(),
                                 QRect(5, 50, 190, 95), QRect(5, 50, 190, 95)},
                           TCase{"footer", QRect(200, 0, 200, 150), QRect(0, 0, 200, 150), QRect(), QRect(0, 125, 200, 25),
                                 QRect(-5, -5, 210, 130), QRect(-5, -5, 210, 130)},
                           TCase{"parent", QRect(0, 0, 400, 350), QRect(0, 0, 400, 350), QRect(), QRect(), QRect(0, 0, 400, 350),
                                 QRect(0, 0, 400, 350)}}) {
        TDunelGridPanel* panel = Named(c.Name);
        const TGridPanelRects rects = panel->Rects();
        EXPECT_EQ(panel->geometry(), c.Geometry) << c.Name;
        EXPECT_EQ(rects.Frame, c.Frame) << c.Name;
        EXPECT_EQ(rects.Header, c.Header) << c.Name;
        EXPECT_EQ(rects.Footer, c.Footer) << c.Name;
        EXPECT_EQ(rects.Draw, c.Draw) << c.Name;
        EXPECT_EQ(rects.Cells, c.Cells) << c.Name;
    }
    // A style set that is no grid-panel style: the whole client is the cell area.
    TDunelGridPanel* grid = Named("grid");
    grid->SetStyle(tab.Styles()->Styles()->FindByID(1));
    EXPECT_EQ(grid->Rects().Cells, QRect(0, 0, 400, 200));
    // The root never shows bands, even with them on.
    parent->SetStyle(tab.Styles()->Styles()->FindByID(3));
    EXPECT_EQ(parent->Rects().Header, QRect());
    EXPECT_EQ(parent->Rects().Cells, QRect(5, 5, 390, 340));
}

TEST_F(PanelLookTest, BandsFrameDeveloperGridAndStateLabelsByPixels) {
    TDunelGridPanel* grid = Named("grid");
    grid->SetGridVisible(true);
    tab.DevMode()->SetValue(true);
    TDunelGridPanel* header = Named("header");
    header->SetVisible(false);
    header->SetEnabled(false);
    const QImage shot = Shot();
    SavePng(shot.scaled(shot.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation), PicturePath(QStringLiteral("gridpanels.png")));

    // The header band over the full width; below it the frame begins.
    EXPECT_EQ(PixelAt(shot, 10, 20), kLookBand);
    EXPECT_EQ(PixelAt(shot, 1, 20), kLookBack);  // the margin shows the parent's inside
    EXPECT_EQ(PixelAt(shot, 100, 51), kLookBand); // the frame's top, right below the band
    EXPECT_EQ(PixelAt(shot, 100, 100), kLookInner);
    // The footer: a box round "кПа" at the right end; the rest of its band
    // shows the parent's inside; no frame bar for negative widths.
    EXPECT_EQ(PixelAt(shot, 397, 140), kLookBand);
    EXPECT_EQ(PixelAt(shot, 210, 140), kLookBack);
    EXPECT_EQ(PixelAt(shot, 200, 60), kLookInner);

    // The developer grid: 12 rows over 200 pixels; every fifth line stronger.
    const TColor light = ContrastColor(kLookBack, 9);
    const TColor strong = ContrastColor(kLookBack, 18);
    const int x = 150 + 12; // between column lines, clear of the numbers
    for (const auto& [row, color] : std::vector<std::pair<int, TColor>>{{4, light}, {5, strong}, {9, light}, {10, strong}})
        EXPECT_EQ(PixelAt(shot, x, 150 + grid->GetYByRow(row)), color) << row;

    // The state labels of the hidden, disabled header: "невидим" at the
    // right edge, "блокирован" to its left.
    EXPECT_EQ(PixelAt(shot, 198, 1), clRed);
    bool orange = false;
    for (int at = 100; at < 190; ++at) orange = orange || PixelAt(shot, at, 1) == RGBColor(255, 102, 0);
    EXPECT_TRUE(orange);
}

TEST_F(PanelLookTest, AStyleThatIsNoPanelStyleIsGreyAndNamedInTheGrid) {
    TDunelGridPanel* grid = Named("grid");
    grid->SetStyle(tab.Styles()->Styles()->FindByID(1));
    EXPECT_EQ(PixelAt(Shot(), 20, 340), ColorToRGB(clBtnFace));
    grid->SetGridVisible(true);
    const QImage shot = Shot();
    bool red = false;
    for (int x = 0; x < 400; ++x) red = red || PixelAt(shot, x, 150 + grid->height() / 2) == clRed;
    EXPECT_TRUE(red) << "the warning about the style's kind";
}
