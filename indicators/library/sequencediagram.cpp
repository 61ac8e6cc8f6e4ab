/*
 * Shows the decoded records of a parameter as eight bands in one chart, each with a petrol and a
 * gas stair curve. The constructor builds the axes and series once, and LoadData and ApplyStyle
 * later find them by their order and titles, so these must stay in step. DrawBackground refills
 * the points from the parameter, lets the base class draw and then applies the style. The X
 * maximum comes from a formula property, or from the points when the formula gives no usable
 * value.
 */
#include "indicators/library/sequencediagram.h"

#include "foundation/logger.h"
#include "indicators/library/chart.h"
#include "indicators/library/styleprops.h"
#include "orn/model/injectionbuffers.h"
#include "orn/model/parameterintf.h"

#include <QMouseEvent>
#include <QScopeGuard>
#include <cmath>

namespace dunel {

namespace {

constexpr int kCylinders = 8;
constexpr double kBandPercent = 100.0 / kCylinders;
constexpr TColor kPetrolColor = 255;    // red
constexpr TColor kGasColor = 0x8000;    // green
// Band range and the levels of the two lines, so that both stay visible
// where they coincide.
constexpr double kBandMin = -0.3, kBandMax = 1.6;
constexpr double kPetrolOpen = 1.1, kPetrolClosed = 0.1, kGasOpen = 1.0, kGasClosed = 0.0;

const char* const kCylinderNames[kCylinders] = {"A1", "B1", "C1", "D1", "A2", "B2", "C2", "D2"};

const TChartPen kSilverPen{.Color = clSilver, .Width = 1};
const TChartPen kDottedGrid{.Color = clGray, .Style = TChartPenStyle::SmallDots};

// The chart of the diagram: its presses and releases are the indicator's
// own (a double click is a press as well).
class TSequenceDiagramChart : public TChart {
public:
    explicit TSequenceDiagramChart(TSequenceDiagramIndcr* aOwner) : TChart(aOwner), fOwner(aOwner) {}

protected:
    void mousePressEvent(QMouseEvent* aEvent) override {
        TChart::mousePressEvent(aEvent);
        fOwner->ChildMouseDown(this, aEvent);
    }
    // Qt sends a double click in place of the second press, so without this the owner would get a
    // second release with no press before it.
    void mouseDoubleClickEvent(QMouseEvent* aEvent) override {
        TChart::mouseDoubleClickEvent(aEvent);
        fOwner->ChildMouseDown(this, aEvent);
    }
    void mouseReleaseEvent(QMouseEvent* aEvent) override {
        TChart::mouseReleaseEvent(aEvent);
        fOwner->ChildMouseUp(this, aEvent);
    }

private:
    TSequenceDiagramIndcr* fOwner;
};

// The pen with the style's colour when it sets one.
TChartPen Recoloured(TChartPen aPen, TColor aColor) {
    // The pen is a copy: its width and style stay, and so does its colour when the style gives no
    // paintable one.
    if (IsPaintColor(aColor)) aPen.Color = aColor;
    return aPen;
}

} // namespace

void TSequenceDiagramIndcrStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    props->NewProperty(QStringLiteral("gas"), QStringLiteral("gas"), cpetCheckBox, QStringLiteral("Показывать газовые впрыски"));
    InitPropColor(nullptr, QStringLiteral("c_petrol"), QStringLiteral("cp"), QStringLiteral("Цвет бензиновых впрысков"));
    InitPropColor(nullptr, QStringLiteral("c_gas"), QStringLiteral("cg"), QStringLiteral("Цвет газовых впрысков"));
    InitPropColor(nullptr, QStringLiteral("c_axis"), QStringLiteral("ca"), QStringLiteral("Цвет осей"));
    InitPropColor(nullptr, QStringLiteral("c_grid"), QStringLiteral("cgr"), QStringLiteral("Цвет сетки"));
    // This colour goes under the font's property, and ApplyStyle reads it as f\c; the other
    // colours stand at the top level.
    InitPropColor(InitPropsFontDefault(), QStringLiteral("c"), QStringLiteral("c"), QStringLiteral("Цвет текста"));
}

TSequenceDiagramIndcr::TSequenceDiagramIndcr(QWidget* aOwner) : TCustomParamIndicator(aOwner), fChart(new TSequenceDiagramChart(this)) {
    fIndicatorStylesClass = &TSequenceDiagramIndcrStyles::Class();
    CreateDrawBitmap();
    fChart->SetMargins({.Left = 4, .Top = 4, .Right = 3, .Bottom = 4});
    fChart->SetColor(clWhite);
    fChart->SetPanning(TChartPanning::None);
    fChart->LeftAxis()->SetVisible(false);
    TChartAxis* bottom = fChart->BottomAxis();
    bottom->SetGridPen(kDottedGrid);
    bottom->SetAxisPen(kSilverPen);
    for (int i = 0; i < kCylinders; ++i) {
        TChartAxis* band = fChart->NewCustomAxis(false);
        // The extra 1 percent keeps neighbouring bands apart: band 0 runs from 1 to 12.5, band 1
        // from 13.5 to 25.
        band->SetStartPosition(i * kBandPercent + 1);
        band->SetEndPosition((i + 1) * kBandPercent);
        band->SetGridPen(kDottedGrid);
        band->SetTitle(QString::fromLatin1(kCylinderNames[i]));
        band->SetLabelsVisible(false);
        // The range is fixed, so the curves keep the same height in every band whatever states the
        // data holds.
        band->SetAutomatic(false);
        band->SetMinMax(kBandMin, kBandMax);
        band->SetAxisPen(kSilverPen);
        // Band 0 uses the chart's bottom axis. The others get a horizontal axis of their own at
        // the band's border, 25 percent for i = 2, so a change to the X range has to reach all
        // eight.
        TChartAxis* x = bottom;
        if (i > 0) {
            // Percent from the bottom: these lines part the bands.
            x = fChart->NewCustomAxis(true);
            x->SetPositionPercent(i * kBandPercent);
            x->SetGridPen(kDottedGrid);
            x->SetLabelsVisible(false);
            x->SetAxisPen(kSilverPen);
        }
        // Petrol comes first, which puts band i's petrol curve at series 2 * i and its gas curve
        // at 2 * i + 1. LoadData fills the series by these indexes.
        for (const bool gas : {false, true}) {
            const TChartSeriesPtr series = fChart->NewSeries();
            // A state holds until the next record, so the line must step and not slope between
            // points.
            series->SetStairs(true);
            series->SetColor(gas ? kGasColor : kPetrolColor);
            series->SetPenWidth(2);
            // ApplyStyle tells gas from petrol by the first letter of this title.
            series->SetTitle((gas ? QStringLiteral("G") : QStringLiteral("B")) + QString::number(i + 1));
            series->SetVertAxis(band);
            series->SetHorizAxis(x);
        }
    }
}

void TSequenceDiagramIndcr::DoInitProps() {
    TCustomParamIndicator::DoInitProps();
    Props()->SetCaption(QStringLiteral("Циклограмма"));
    fMaxx = Props()->NewProperty(QStringLiteral("maxx"), QStringLiteral("mx"), cpetEditNumber, QStringLiteral("Расчёт максимума оси X:"));
}

void TSequenceDiagramIndcr::DoCreate() {
    TCustomParamIndicator::DoCreate();
    fMaxxFormula = NewPropertyFormula(fMaxx, false);
}

void TSequenceDiagramIndcr::DoLoad() {
    TCustomParamIndicator::DoLoad();
    // The formula object made in DoCreate has no text of its own yet; it takes the property's
    // value here, and later edits reach it through DoPropValueChanged.
    fMaxxFormula->SetFormula(fMaxx->Value());
}

void TSequenceDiagramIndcr::DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) {
    TCustomParamIndicator::DoPropValueChanged(aProp, aRedraw);
    // A change may arrive before DoCreate has made the formula; DoLoad then passes the value on.
    if (aProp == fMaxx && fMaxxFormula) fMaxxFormula->SetFormula(aProp->Value());
}

void TSequenceDiagramIndcr::DoLoadComplete() {
    TCustomParamIndicator::DoLoadComplete();
    ApplyStyle();
}

void TSequenceDiagramIndcr::Init() {
    TCustomParamIndicator::Init();
    for (int i = 0; i < fChart->SeriesCount(); ++i) fChart->Series(i)->Clear();
}

void TSequenceDiagramIndcr::resizeEvent(QResizeEvent* aEvent) {
    fChart->setGeometry(rect());
    TCustomParamIndicator::resizeEvent(aEvent);
}

void TSequenceDiagramIndcr::LoadData() {
    const IParameterPtr param = Parameter();
    // Without a parameter the points stay as they are; Init is what clears them in that case.
    if (!param) return;
    const int count = fChart->SeriesCount();
    for (int i = 0; i < count; ++i) fChart->Series(i)->MutablePoints().Clear();
    // The chart hears of the new points once, also when the load fails.
    const auto done = qScopeGuard([&] {
        for (int i = 0; i < count; ++i) fChart->Series(i)->PointsChanged();
    });

    // A positive maximum fixes every X axis; anything else leaves it to the points.
    const double max = fMaxx->HasAnyValue() ? fMaxxFormula->ComputeN(param) : 0;
    // Zero, a negative result, NaN and infinity all count as no maximum.
    const bool fixed = max > 0 && std::isfinite(max);
    // Index -1 stands for the bottom axis, which is not among the custom axes. The custom ones
    // also include the vertical bands, and these are skipped to keep their fixed range.
    for (int i = -1; i < fChart->CustomAxisCount(); ++i) {
        TChartAxis* axis = i < 0 ? fChart->BottomAxis() : fChart->CustomAxis(i);
        if (!axis->Horizontal()) continue;
        // Set on each load in both directions, so an axis fixed earlier follows the points again
        // once the formula gives no maximum.
        axis->SetAutomaticMaximum(!fixed);
        if (fixed) axis->SetMaximum(max);
    }

    const TBytes bytes = param->Data()->Value();
    // The points are already cleared, so an empty value leaves an empty chart.
    if (bytes.empty()) return;
    const TDiagramItems items = DecodeDiagramItems(bytes);
    // Bytes left over are reported, but the records that were decoded are still drawn. A value
    // with no rest resets the remembered length: readings of 10, 10, 12 and 10 bytes log the first
    // and the last.
    if (items.Rest == 0) {
        fLoggedRest = -1;
    } else if (const auto length = static_cast<int64_t>(bytes.size()); fLoggedRest != length) {
        // Once per length: a controller sending it at every reading fills no log.
        fLoggedRest = length;
        GetLogger()->Error(QStringLiteral("Неверный формат данных: длина %d не кратна 4-м"), {length}, {});
    }
    const auto style = std::dynamic_pointer_cast<TSequenceDiagramIndcrStyles>(Style());
    const ICustomXMLPropertyPtr gasProp = style ? StyleProp(style, QStringLiteral("gas")) : nullptr;
    // With another style class, or without the property, gas counts as off.
    const bool gas = gasProp && gasProp->AsBool();
    for (size_t j = 0; j < items.Items.size(); ++j) {
        const TDiagramItemRec& item = items.Items[j];
        // After the first record, one whose T is 0 adds no points; the first is drawn whatever its
        // T is.
        if (j > 0 && item.T == 0) continue;
        const double x = item.X();
        for (int k = 0; k < kCylinders; ++k) {
            // Bit k of B is the petrol state of band k. With B = 5, bits 0 and 2 are set, so
            // series 0 and 4 (A1 and C1) get 1.1 and the other petrol series 0.1. Bits of G do the
            // same for the odd series, with 1.0 and 0.0.
            const bool petrolOpen = (item.B >> k) & 1;
            fChart->Series(2 * k)->MutablePoints().Add(x, petrolOpen ? kPetrolOpen : kPetrolClosed);
            // The gas series were cleared above, so skipping them here hides gas curves drawn
            // earlier.
            if (!gas) continue;
            const bool gasOpen = (item.G >> k) & 1;
            fChart->Series(2 * k + 1)->MutablePoints().Add(x, gasOpen ? kGasOpen : kGasClosed);
        }
    }
}

void TSequenceDiagramIndcr::ApplyStyle() {
    const IIndicatorStylesPtr style = Style();
    if (!std::dynamic_pointer_cast<TSequenceDiagramIndcrStyles>(style)) return;
    if (const TColor back = StyleColor(style, QStringLiteral("Frame\\bc")); IsPaintColor(back)) fChart->SetColor(back);
    QFont font = fChart->font();
    const bool hasFont = ApplyStyleFont(style, QStringLiteral("f"), font, this);
    const TColor textColor = StyleColor(style, QStringLiteral("f\\c"));
    const TColor axisColor = StyleColor(style, QStringLiteral("c_axis"));
    const TColor gridColor = StyleColor(style, QStringLiteral("c_grid"));
    // -2 is the left axis and -1 the bottom one; the custom axes follow from 0.
    for (int i = -2; i < fChart->CustomAxisCount(); ++i) {
        TChartAxis* axis = i == -2 ? fChart->LeftAxis() : i == -1 ? fChart->BottomAxis() : fChart->CustomAxis(i);
        // Starts from the axis's present font, so whatever the style leaves unset is kept. Labels
        // and title then share the result.
        TChartFont labels = axis->LabelFont();
        if (hasFont) {
            labels.Family = font.family();
            labels.Size = font.pointSizeF();
            labels.Bold = font.bold();
            labels.Italic = font.italic();
        }
        if (IsPaintColor(textColor)) labels.Color = textColor;
        axis->SetLabelFont(labels);
        axis->SetTitleFont(labels);
        axis->SetGridPen(Recoloured(axis->GridPen(), gridColor));
        axis->SetAxisPen(Recoloured(axis->AxisPen(), axisColor));
        axis->SetTicksPen(Recoloured(axis->TicksPen(), axisColor));
        axis->SetMinorTicksPen(Recoloured(axis->MinorTicksPen(), axisColor));
    }
    const TColor petrol = StyleColor(style, QStringLiteral("c_petrol"));
    const TColor gasColor = StyleColor(style, QStringLiteral("c_gas"));
    for (int i = 0; i < fChart->SeriesCount(); ++i) {
        TChartSeries* series = fChart->Series(i);
        const TColor color = series->Title().startsWith(u'G') ? gasColor : petrol;
        if (IsPaintColor(color)) series->SetColor(color);
    }
}

void TSequenceDiagramIndcr::DrawBackground(QPainter& aCanvas) {
    // LoadData goes first because it can throw, for instance from the formula, and then nothing
    // has been drawn yet. Its guard still tells the chart that the points were cleared.
    try {
        LoadData();
        TCustomParamIndicator::DrawBackground(aCanvas);
        ApplyStyle();
    } catch (...) {
        // A failure's message is painted where the chart stands.
        fChart->hide();
        throw;
    }
    // Reached on success; it brings back a chart that an earlier failure has hidden.
    fChart->show();
}

} // namespace dunel
