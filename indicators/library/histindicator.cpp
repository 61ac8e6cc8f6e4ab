/*
 * Draws a bar histogram in sections against a vertical scale, with a scroll bar that picks the
 * visible window of values and marker lines the user can drag. DrawBackground decodes the
 * parameter's bytes, measures the grid and paints axis and bars; PaintBuffer then lays the lines
 * over the result. DrawBackground leaves the window, the plot rectangle and the sections in
 * fields, and DrawLines places the lines from them, so both must follow the same mapping.
 * DrawLines in turn leaves each drawn line's bounds for the mouse methods to find. The scroll
 * bar's window is kept in "cmin" and "cmax" and restored after loading.
 */
#include "indicators/library/histindicator.h"

#include "controls/gridgeometry.h"
#include "controls/gridpanelintf.h"
#include "controls/visscrollbar.h"
#include "foundation/exceptions.h"
#include "foundation/formatsettings.h"
#include "foundation/logger.h"
#include "foundation/ui/colors.h"
#include "indicators/library/scaleticks.h"
#include "indicators/library/styleprops.h"
#include "orn/model/parameterintf.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cmath>
#include <optional>

namespace dunel {

namespace {

const QString kLines = QStringLiteral("lines");
const QString kLinePos = QStringLiteral("pos");
const QString kLineGroup = QStringLiteral("group");
// Pixels between ticks the axis aims at.
constexpr double kTickSpacing = 30;

// The number a setting holds, when it holds a finite one: values on the
// scale are outside input, and text, "NaN" or "INF" is no value there.
std::optional<double> FiniteNumber(const ICustomXMLPropertyPtr& aProp) {
    if (!aProp || !aProp->HasAnyValue()) return std::nullopt;
    try {
        // A finite value returns from here; NaN and infinity fall through to the same empty result
        // as a failed conversion.
        if (const double value = aProp->AsFloat(); std::isfinite(value)) return value;
    } catch (const EConvertError&) {
    }
    return std::nullopt;
}

// The same for an end of the scale; a value that is no finite number is
// logged with aWhere as the bad value it is.
std::optional<double> ScaleEnd(const ICustomXMLPropertyPtr& aProp, const QString& aWhere) {
    const std::optional<double> value = FiniteNumber(aProp);
    // An unset property gives no value silently; the warning is for one that holds something
    // unusable, such as "abc".
    if (!value && aProp && aProp->HasAnyValue())
        GetLogger()->Warn(QStringLiteral("%s: значение \"%s\" не является конечным числом (\"%s\"), оно пропущено"),
                          {aWhere, aProp->Name(), aProp->Value()}, {});
    return value;
}

// A setting that only the user's customisation holds, with its default.
ICustomXMLPropertyPtr NewUserProperty(const ICustomXMLPropertiesPtr& aTree, const QString& aName, const QString& aXMLName,
                                      const QString& aDefault) {
    const ICustomXMLPropertyPtr prop = aTree->NewProperty(aName, aXMLName, cpetNone, QString());
    prop->SetValue(aDefault);
    prop->SetOnlyForCustomization(true);
    return prop;
}

// A width or padding in grid cells; the style set's value is held to what
// a grid can have either way, so sums and products of them stay integers.
int GridSetting(const IIndicatorStylesPtr& aStyle, const char* aName) {
    // A style without this setting counts as 0 cells.
    const ICustomXMLPropertyPtr prop = StyleProp(aStyle, QStringLiteral("GridAlign\\") + QString::fromLatin1(aName));
    return prop ? std::clamp(prop->AsInt(), -kMaxGridCount, kMaxGridCount) : 0;
}

} // namespace

// ---- styles and line records ---------------------------------------------------------

void THistIndcrStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    InitPropsFontDefault();
    const ICustomXMLPropertiesPtr props = Props();
    const ICustomXMLPropertiesPtr grid =
        props->NewProperty(QStringLiteral("GridAlign"), QStringLiteral("gral"), cpetPage, QStringLiteral("Привязка к сетке"))->Properties();
    // Defaults are counts of grid cells. GridSetting finds them by Name under "GridAlign", so a
    // name changed here must change in DrawBackground too.
    const struct {
        const char* Name;
        const char* XMLName;
        QString Caption;
        const char* Default;
    } cells[] = {{"GateWidth", "gw", QStringLiteral("Ширина скроллера"), "1"},
                 {"AxisWidth", "aw", QStringLiteral("Ширина верт. оси"), "2"},
                 {"BarWidth", "bw", QStringLiteral("Ширина полоски"), "2"},
                 {"SectBetweenWidth", "sbw", QStringLiteral("Ширина между секциями"), "1"},
                 {"PadTop", "pt", QStringLiteral("Отступ сверху"), "1"},
                 {"PadBottom", "pb", QStringLiteral("Отступ снизу"), "1"}};
    for (const auto& cell : cells)
        grid->NewProperty(QString::fromLatin1(cell.Name), QString::fromLatin1(cell.XMLName), cpetEdit, cell.Caption)
            ->SetValue(QString::fromLatin1(cell.Default));

    const ICustomXMLPropertiesPtr bar =
        props->NewProperty(QStringLiteral("BarStyle"), QStringLiteral("bs"), cpetPage, QStringLiteral("Стиль столбца"))->Properties();
    bar->NewProperty(QStringLiteral("ShowValue"), QStringLiteral("shv"), cpetCheckBox, QStringLiteral("Показывать значение"))->SetAsBool(true);
    bar->NewProperty(QStringLiteral("ShowValueOnTop"), QStringLiteral("shvt"), cpetCheckBox, QStringLiteral("Показывать значение сверху"));
    bar->NewProperty(QStringLiteral("TbColor"), QStringLiteral("tbc"), cpetColorBox, QStringLiteral("Цвет Tb"))->SetValue(QStringLiteral("#FF9999"));
    bar->NewProperty(QStringLiteral("TbrColor"), QStringLiteral("tbrc"), cpetColorBox, QStringLiteral("Цвет Tbr"))->SetValue(QStringLiteral("#FF0000"));
    bar->NewProperty(QStringLiteral("TgColor"), QStringLiteral("tgc"), cpetColorBox, QStringLiteral("Цвет Tg"))->SetValue(QStringLiteral("#008000"));

    // DrawBackground tests the section, axis and caption colours with IsPaintColor and leaves out
    // the part whose colour does not pass.
    const ICustomXMLPropertyPtr colors = props->NewProperty(QStringLiteral("Colors"), QStringLiteral("cls"), cpetPage, QStringLiteral("Цвета"));
    InitPropColor(colors, QStringLiteral("bg"), QStringLiteral("bg"), QStringLiteral("Фон"))->SetValue(QStringLiteral("content"));
    InitPropColor(colors, QStringLiteral("sect"), QStringLiteral("s"), QStringLiteral("Фон секции"));
    InitPropColor(colors, QStringLiteral("sect_text"), QStringLiteral("st"), QStringLiteral("Текст секции"));
    InitPropColor(colors, QStringLiteral("sect_line"), QStringLiteral("sl"), QStringLiteral("Линия секции"));
    InitPropColor(colors, QStringLiteral("VertAxisLine"), QStringLiteral("vl"), QStringLiteral("Вертикальная ось"));
    InitPropColor(colors, QStringLiteral("VertAxisText"), QStringLiteral("vt"), QStringLiteral("Текст вертикальной оси"));
    InitPropColor(colors, QStringLiteral("HorzAxisText"), QStringLiteral("ht"), QStringLiteral("Текст подписей"));

    // DrawLines looks an alias up by the name a line keeps in its "color", using these same keys
    // "as_lc" and "value".
    NewAliasRecords(QStringLiteral("as_lc"), QStringLiteral("alc"), QStringLiteral("Цвета линеек"),
                    [this](const ICustomXMLPropertyRecordItemPtr& aItem) { CreateAliasProperty(aItem, QStringLiteral("value"), QStringLiteral("v")); });
}

void THistIndcrStyles::CreateAliasProperty(const ICustomXMLPropertyRecordItemPtr& aSender, const QString& aName,
                                           const QString& aXMLName) {
    NewColorProperty(aSender->Props(), aName, aXMLName, QStringLiteral("Цвет"));
}

void THistIndcrLinesProps::DoCreate() {
    TCustomXMLProperties::DoCreate();
    // Group 0 means the line moves alone; lines that share a positive group are dragged together.
    NewProperty(kLineGroup, QStringLiteral("g"), cpetEditNumber, QStringLiteral("Индекс группы"))->SetAsInt(0);
    // Counted from 0: with two sections drawn, 0 and 1 are valid and a line with 2 is not shown.
    NewProperty(QStringLiteral("sect"), QStringLiteral("s"), cpetEditNumber, QStringLiteral("Индекс секции"))->SetAsInt(0);
    // The default of 10 is repeated in DrawLines and IndicatorMouseMove for a position that is not
    // a finite number; keep the three equal.
    NewUserProperty(SelfAs<ICustomXMLProperties>(), kLinePos, QStringLiteral("p"), QStringLiteral("10"));
    NewProperty(QStringLiteral("color"), QStringLiteral("c"), cpetEdit, QStringLiteral("Цвет"));
}

// ---- the indicator ---------------------------------------------------------------------

THistIndcr::THistIndcr(QWidget* aOwner)
    : TCustomParamIndicator(aOwner), fScrollBar(new TLyxVisScrollBar(this)),
      fValuesCaptions{QStringLiteral("A1"), QStringLiteral("B1"), QStringLiteral("C1"), QStringLiteral("D1"),
                      QStringLiteral("A2"), QStringLiteral("B2"), QStringLiteral("C2"), QStringLiteral("D2")} {
    fIndicatorStylesClass = &THistIndcrStyles::Class();
    CreateDrawBitmap();
    // The hand over a line or the axis shows without a button held.
    setMouseTracking(true);
    fScrollBar->SetInvertAxis(true);
    // Range and window are set before the callback is installed, so nothing here reaches
    // ScrollBarPosChange, which needs the "cmin" and "cmax" properties.
    fScrollBar->SetMinMax(0, 100);
    fScrollBar->SetPosMinMax(0, 100);
    fScrollBar->SetOnPosChange([this](TLyxVisScrollBar*) { ScrollBarPosChange(); });
    fScrollBar->show();
}

// The scroll bar is a child widget, deleted by the QWidget destructor after this class's own part
// is gone; its callback captures this and must not run by then.
THistIndcr::~THistIndcr() { fScrollBar->SetOnPosChange(nullptr); }

// Whole sections are drawn: a count of 10 with a section size of 4 gives two sections, and entries
// 8 and 9 have no place.
void THistIndcr::SetCount(int aValue) {
    fCount = aValue;
    Redraw();
}

// A size of 0 or less gives no sections, and so no bars or lines.
void THistIndcr::SetSectionSize(int aValue) {
    fSectionSize = aValue;
    Redraw();
}

void THistIndcr::DoInitProps() {
    TCustomParamIndicator::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    props->NewProperty(QStringLiteral("max"), QStringLiteral("max"), cpetEdit, QStringLiteral("Максимальное значение"))->SetValue(QStringLiteral("100"));
    props->NewProperty(QStringLiteral("min"), QStringLiteral("min"), cpetEdit, QStringLiteral("Минимальное значение"))->SetValue(QStringLiteral("0"));
    // "min" and "max" are the full scale; "cmin" and "cmax" are the part of it the user has
    // scrolled to, written by ScrollBarPosChange and read back by DoLoadComplete.
    NewUserProperty(props, QStringLiteral("cmax"), QStringLiteral("cmax"), QStringLiteral("100"));
    NewUserProperty(props, QStringLiteral("cmin"), QStringLiteral("cmin"), QStringLiteral("0"));
    const ICustomXMLPropertyPtr lines = props->NewProperty(kLines, QStringLiteral("ls"), cpetPage, QStringLiteral("Линейки"));
    lines->SetNeedRecords(true);
    lines->Records()->SetPropertiesClass(PropertiesClassOf<THistIndcrLinesProps>());
}

ICustomXMLPropertyRecordsPtr THistIndcr::Lines() {
    const ICustomXMLPropertyPtr lines = Prop(kLines);
    return lines ? lines->Records() : nullptr;
}

// ---- grid measures -----------------------------------------------------------------------

// The grid counts in its own coordinates: the indicator's are shifted by
// its place, so that the widths are those of the very cells it covers.
int THistIndcr::ColWidth(int aX, int aSize) { return GetColWidth(x() + aX, aSize); }
int THistIndcr::RowHeight(int aY, int aSize) { return GetRowHeight(y() + aY, aSize); }
// Positions are 0 without a grid panel, as widths are.
int THistIndcr::ColPos(int aX, int aSize) { return dynamic_cast<const IGridPanel*>(parentWidget()) ? aX + ColWidth(aX, aSize) : 0; }
// The edge reached after aSize rows from aY: from 10, over one row 20 pixels high, it is 30.
int THistIndcr::RowPos(int aY, int aSize) { return dynamic_cast<const IGridPanel*>(parentWidget()) ? aY + RowHeight(aY, aSize) : 0; }

// ---- reading and range -------------------------------------------------------------------

void THistIndcr::ReadHistData() {
    const IParameterPtr param = Parameter();
    // Without a parameter the entries decoded last stay in fData.
    if (!param) return;
    const TBytes bytes = param->Data()->Value();
    const TH2_Read read = DecodeH2Entries(bytes, fData);
    // A good length forgets the logged one, so a bad length that returns later is reported again:
    // lengths 20, 20, 24, 20 log the first and the last.
    if (read.Cut == 0) {
        fLoggedCut = -1;
        return;
    }
    // Once per length: a controller sending it at every reading fills no log.
    const auto size = static_cast<int64_t>(bytes.size());
    if (fLoggedCut == size) return;
    fLoggedCut = size;
    GetLogger()->Error(QStringLiteral("%s: неверный формат данных гистограммы: длина %d не кратна 6-ти"), {DisplayText(), size}, {});
}

void THistIndcr::ApplyRange() {
    // Each end falls back by itself: a "max" of "abc" with a "min" of 20 gives the scale 20 to
    // 100.
    fScrollBar->SetMinMax(ScaleEnd(Prop(QStringLiteral("min")), DisplayText()).value_or(0),
                          ScaleEnd(Prop(QStringLiteral("max")), DisplayText()).value_or(100));
}

void THistIndcr::ScrollBarPosChange() {
    // DoPropValueChanged passes over these two names, so storing the window does not set the
    // scroll bar's range again.
    Prop(QStringLiteral("cmin"))->SetAsFloat(fScrollBar->PosMin());
    Prop(QStringLiteral("cmax"))->SetAsFloat(fScrollBar->PosMax());
    Redraw();
}

void THistIndcr::DoLoadComplete() {
    TCustomParamIndicator::DoLoadComplete();
    // The scale comes first, so that the stored window is set on a bar that already has its final
    // range.
    ApplyRange();
    const std::optional<double> cmin = ScaleEnd(Prop(QStringLiteral("cmin")), DisplayText());
    const std::optional<double> cmax = ScaleEnd(Prop(QStringLiteral("cmax")), DisplayText());
    // Both ends must be usable; with one of them bad the scroll bar keeps the window it has.
    if (cmin && cmax) {
        // The user's window, not written back as a change of the user's.
        fScrollBar->SetOnPosChange(nullptr);
        fScrollBar->SetPosMinMax(*cmin, *cmax);
        fScrollBar->SetOnPosChange([this](TLyxVisScrollBar*) { ScrollBarPosChange(); });
    }
    fScrollBar->Redraw();
    Redraw();
}

void THistIndcr::DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) {
    TCustomParamIndicator::DoPropValueChanged(aProp, aRedraw);
    const QString name = aProp->Name();
    // Only the ends of the full scale concern the scroll bar; both are applied again whichever of
    // them changed.
    if (name != QStringLiteral("min") && name != QStringLiteral("max")) return;
    ApplyRange();
    fScrollBar->Redraw();
}

// Maps a value to a pixel row, larger values higher up. With a window of 0 to 100 and a plot from
// row 20 to 220, the value 25 gives 220 - 50 = 170. Values outside the window give rows outside
// the plot, so DrawLines checks the window before it calls this.
int THistIndcr::ValueRow(double aValue) const {
    const int bottom = fDrawingRect.y() + fDrawingRect.height();
    // Guards the division below; written as a negation so that NaN ends are caught too.
    if (!(fPosMin < fPosMax)) return bottom;
    return bottom - PixelRound((aValue - fPosMin) * fDrawingRect.height() / (fPosMax - fPosMin));
}

// ---- drawing -----------------------------------------------------------------------------

void THistIndcr::DrawBackground(QPainter& aCanvas) {
    ReadHistData();
    TCustomParamIndicator::DrawBackground(aCanvas);
    // Emptied before the early returns below, so a drawing that stops there leaves no old sections
    // on which DrawLines could place lines.
    fSections.clear();
    fTicks.clear();
    fTickLabels.clear();
    fTickStep = 0;
    const IIndicatorStylesPtr style = Style();
    if (!std::dynamic_pointer_cast<THistIndcrStyles>(style)) return;

    const QRect c = DrawRect();
    // The gate's width is measured from the indicator's left edge, but the bar starts at c.x().
    // With a column of 30 pixels and c.x() at 2 the bar is 28 wide, so its right edge still falls
    // on the grid line.
    fScrollBar->setGeometry(c.x(), c.y(), std::max(0, ColWidth(0, GridSetting(style, "GateWidth")) - c.x()), c.height());
    QFont font = aCanvas.font();
    ApplyStyleFont(style, QStringLiteral("f"), font, this);
    font.setBold(false);
    aCanvas.setFont(font);
    const QFontMetrics metrics(font);
    const int h = metrics.height();

    const int top = RowPos(c.y(), GridSetting(style, "PadTop"));
    // The negative count measures the rows above the lower edge. With the edge at 300 and a
    // padding row of 20 pixels, bottom is 280.
    const int bottom = c.y() + c.height() - RowHeight(c.y() + c.height(), -GridSetting(style, "PadBottom"));
    const int gateRight = fScrollBar->x() + fScrollBar->width();
    const int axisRight = ColPos(gateRight, GridSetting(style, "AxisWidth"));
    // The strip between scroll bar and plot; the mouse methods use it for the hand cursor and for
    // opening the customisation.
    fAxisRect = QRect(gateRight, top, axisRight - gateRight, bottom - top);
    fDrawingRect = QRect(axisRight, top, c.x() + c.width() - axisRight, bottom - top);
    const int plotLeft = fDrawingRect.x();

    const int barWidth = GridSetting(style, "BarWidth");
    // Each entry takes two bar widths, the left one shared by Tb and Tbr and the right one for Tg.
    // A bar width of 2 and a section size of 4 give 16 columns.
    const int sectionCols = 2 * barWidth * fSectionSize;
    // k counts grid columns from the plot's left edge. With 16 columns a section and a gap of 1,
    // the sections cover columns 0 to 16 and 17 to 33. Testing the section size first keeps the
    // division from meeting 0.
    for (int k = 0, n = 0; fSectionSize > 0 && n < fCount / fSectionSize; ++n) {
        fSections.push_back({.Left = ColPos(plotLeft, k), .Right = ColPos(plotLeft, k + sectionCols), .LeftIndex = k, .RightIndex = k + sectionCols});
        k += GridSetting(style, "SectBetweenWidth") + sectionCols;
    }

    aCanvas.save();
    // Whole pixels for lines and bars; the text stays smooth.
    aCanvas.setRenderHint(QPainter::Antialiasing, false);
    const auto color = [&](const char* aPath) { return StyleColor(style, QString::fromLatin1(aPath)); };
    // The fill includes the bottom row itself, because the bars reach down to it.
    if (const TColor sect = color("Colors\\sect"); IsPaintColor(sect))
        for (const TH2_SectionInfo& s : fSections) aCanvas.fillRect(QRect(s.Left, top, s.Right - s.Left, bottom + 1 - top), TColorToQColor(sect));

    // The window is copied once for this drawing. ValueRow and DrawLines use the copy, so lines
    // agree with the bars in the buffer even if the scroll bar has moved since.
    fPosMin = fScrollBar->PosMin();
    fPosMax = fScrollBar->PosMax();
    // Pixels per unit: 200 rows for a window of 0 to 100 give 2. It is also negative when the
    // paddings leave bottom above top, and the test below stops the drawing in that case as well.
    const double scale = fPosMax > fPosMin ? (bottom - top) / (fPosMax - fPosMin) : -1;
    // An empty or reversed window shows the backgrounds only.
    if (!(fPosMin < fPosMax) || scale < 0) {
        // Undoes the save above, which this early return must not leave open.
        aCanvas.restore();
        return;
    }
    // The same formula as ValueRow, since fDrawingRect runs from top to bottom; change both
    // together or the lines will no longer match the bars.
    const auto row = [&](double aValue) { return bottom - PixelRound((aValue - fPosMin) * scale); };

    // The tick spacing turned into units: at 2 pixels per unit, 30 pixels ask for a step of about
    // 15. A plot of no height has a scale of 0 and passes 0 instead of dividing by it.
    const TScaleStep step = ScaleStep(scale > 0 ? kTickSpacing / scale : 0);
    fTickStep = step.Step;
    fTicks = ScaleTicks(fPosMin, fPosMax, step.Step, false);
    const TColor axisLine = color("Colors\\VertAxisLine"), sectLine = color("Colors\\sect_line"), axisText = color("Colors\\VertAxisText");
    for (const double v : fTicks) {
        const int y = row(v);
        const QString label = ScaleLabel(v, step.Decade);
        fTickLabels << label;
        if (IsPaintColor(axisLine)) {
            aCanvas.setPen(TColorToQColor(axisLine));
            // The mark takes the two pixels directly left of the axis line, which stands at
            // plotLeft - 6.
            aCanvas.drawLine(plotLeft - 8, y, plotLeft - 7, y);
        }
        if (IsPaintColor(sectLine)) {
            aCanvas.setPen(TColorToQColor(sectLine));
            // Right is the first pixel after the section, hence the - 1.
            for (const TH2_SectionInfo& s : fSections) aCanvas.drawLine(s.Left, y, s.Right - 1, y);
        }
        if (IsPaintColor(axisText)) {
            aCanvas.setPen(TColorToQColor(axisText));
            // The label is centred on its tick's row and right-aligned, ending one pixel short of
            // the mark.
            aCanvas.drawText(QRect(0, y - h / 2, std::max(0, plotLeft - 9), h), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, label);
        }
    }
    if (IsPaintColor(axisLine)) {
        aCanvas.setPen(TColorToQColor(axisLine));
        aCanvas.drawLine(plotLeft - 6, top, plotLeft - 6, bottom);
    }

    const ICustomXMLPropertyPtr showValue = StyleProp(style, QStringLiteral("BarStyle\\ShowValue"));
    const ICustomXMLPropertyPtr onTop = StyleProp(style, QStringLiteral("BarStyle\\ShowValueOnTop"));
    const bool values = showValue && showValue->AsBool();
    const bool valuesOnTop = onTop && onTop->AsBool();
    const TColor captionColor = color("Colors\\HorzAxisText");
    const TColor tbColor = StyleColor(style, QStringLiteral("BarStyle\\TbColor"));
    const TColor tbrColor = StyleColor(style, QStringLiteral("BarStyle\\TbrColor"));
    const TColor tgColor = StyleColor(style, QStringLiteral("BarStyle\\TgColor"));
    const int w = barWidth;
    for (size_t j = 0; j < fSections.size(); ++j)
        for (int t = 0; t < fSectionSize; ++t) {
            const TH2_SectionInfo& s = fSections[j];
            // The entry's index over all sections: with a section size of 4, bar 2 of section 1 is
            // entry 6.
            const int k = fSectionSize * static_cast<int>(j) + t;
            // fData holds kH2MaxEntries entries; a larger count still gets its section
            // backgrounds, but no bars.
            if (k >= kH2MaxEntries) continue;
            const TH2_Rec& entry = fData[static_cast<size_t>(k)];
            int a = ColPos(s.Left, 2 * w * t);
            // A tenth of the bar's width is left free on the outer side of each half, while the
            // halves meet at b. With bars 20 pixels wide from 100 on, a is 102, b is 120 and cc is
            // 138. The integer division leaves no gap for bars under 10 pixels.
            a += ColWidth(a, w) / 10;
            const int b = ColPos(s.Left, 2 * w * t + w);
            int cc = ColPos(s.Left, 2 * w * t + 2 * w);
            cc -= ColWidth(cc, -w) / 10;
            // The lowest pixel row used so far; the value texts push it down and the caption goes
            // beneath it. With values off the caption sits just under the bars.
            int lowest = bottom + 1;
            // One bar from its value down to the axis, then its value.
            const auto bar = [&](double aValue, TColor aColor, int aLeft, int aRight, int aTextRow) {
                // A value above the window is cut off at the top. One below it has y past bottom
                // and gets no bar, though its number is still written.
                const int y = std::max(row(aValue), top);
                if (y <= bottom && IsPaintColor(aColor))
                    aCanvas.fillRect(QRect(QPoint(aLeft, y), QPoint(aRight - 1, bottom)), TColorToQColor(aColor));
                if (!values) return;
                const QString text = FloatToStrFixed(aValue, 2, DefaultFormatSettings());
                // A bar colour that cannot be painted leaves the number in the window text colour.
                aCanvas.setPen(PaintColor(aColor, clWindowText));
                const int flags = Qt::AlignCenter | Qt::TextSingleLine;
                // The number above the bar comes in addition to the one below the axis, not in its
                // place.
                if (valuesOnTop) aCanvas.drawText(QRect(aLeft, y - h - 1, aRight - aLeft, h), flags, text);
                // Text rows are counted downwards: with bottom at 280 and a text height of 12, row
                // 0 starts at 282 and row 1 at 294.
                const QRect below(aLeft, bottom + 2 + aTextRow * h, aRight - aLeft, h);
                aCanvas.drawText(below, flags, text);
                lowest = std::max(lowest, below.y() + below.height());
            };
            // Tb must come before Tbr, as both fill the same columns. With Tb at 80 and Tbr at 50,
            // Tbr covers the lower part and Tb shows from 50 to 80. Their numbers go to different
            // text rows so that they do not overlap.
            bar(entry.Tb, tbColor, a, b, 1);
            bar(entry.Tbr, tbrColor, a, b, 0);
            bar(entry.Tg, tgColor, b, cc, 0);
            if (IsPaintColor(captionColor)) {
                aCanvas.setPen(TColorToQColor(captionColor));
                // Entries beyond the named ones are numbered from 1, so index 8 is shown as "9".
                const QString caption = k < fValuesCaptions.size() ? fValuesCaptions[k] : QString::number(k + 1);
                aCanvas.drawText(QRect(a, lowest + 2, cc - a, metrics.height()), Qt::AlignCenter | Qt::TextSingleLine, caption);
            }
        }
    aCanvas.restore();
}

void THistIndcr::PaintBuffer(QPainter& aPainter) {
    TCustomParamIndicator::PaintBuffer(aPainter);
    // Painted last and outside the buffer, so a dragged line moves without the bars being drawn
    // again.
    DrawLines(aPainter);
}

void THistIndcr::DrawLines(QPainter& aPainter) {
    const ICustomXMLPropertyRecordsPtr lines = Lines();
    const IIndicatorStylesPtr style = Style();
    if (!lines || !std::dynamic_pointer_cast<THistIndcrStyles>(style)) return;
    const std::vector<ICustomXMLPropertyRecordItemPtr> items = lines->ToArray();
    // All bounds are cleared before the first way out, so LineAt cannot hit a line that is not
    // drawn this time.
    for (const ICustomXMLPropertyRecordItemPtr& item : items)
        if (const auto props = std::dynamic_pointer_cast<THistIndcrLinesProps>(item->Props())) props->SetBoundsRect(QRect());
    if (!(fPosMin < fPosMax)) return;
    QFont font = this->font();
    // Qt reports a point size of -1 for a font set in pixels; such a font is kept as it is.
    if (font.pointSizeF() > 1) font.setPointSizeF(font.pointSizeF() - 1);
    aPainter.save();
    aPainter.setRenderHint(QPainter::Antialiasing, false);
    aPainter.setRenderHint(QPainter::TextAntialiasing, true);
    aPainter.setFont(font);
    // Tested on the reduced size: a 12 point font becomes 11 and gets a pen of 2, an 11 point font
    // becomes 10 and gets 1.
    const int penWidth = font.pointSizeF() > 10 ? 2 : 1;
    const int textHeight = QFontMetrics(font).height();
    for (const ICustomXMLPropertyRecordItemPtr& item : items) {
        const auto props = std::dynamic_pointer_cast<THistIndcrLinesProps>(item->Props());
        if (!props) continue;
        const double pos = FiniteNumber(props->FindPropertyByName(kLinePos)).value_or(10);
        const int sect = props->FindPropertyByName(QStringLiteral("sect"))->AsInt();
        // A line outside the window or in a section that was not drawn is skipped, and its empty
        // bounds keep it out of the mouse's reach.
        if (pos < fPosMin || pos > fPosMax || sect < 0 || sect >= static_cast<int>(fSections.size())) continue;
        const TH2_SectionInfo& s = fSections[static_cast<size_t>(sect)];
        const int y = ValueRow(pos);
        // Stands when the line's alias is not found or has no colour.
        TColor lineColor = clLime;
        if (const ICustomXMLPropertyPtr alias =
                style->FindAliasProperty(QStringLiteral("as_lc"), props->FindPropertyByName(QStringLiteral("color"))->Value(), QStringLiteral("value"));
            alias && alias->HasAnyColorValue())
            lineColor = alias->AsColor();
        const QColor qcolor = TColorToQColor(lineColor);
        aPainter.setPen(QPen(qcolor, penWidth));
        aPainter.drawLine(s.Left, y, s.Right, y);
        aPainter.setPen(qcolor);
        aPainter.setBrush(qcolor);
        // The handle: a triangle whose tip touches the section's right edge.
        aPainter.drawPolygon(QPolygon({QPoint(s.Right, y), QPoint(s.Right + 4, y - 4), QPoint(s.Right + 4, y + 4)}));
        aPainter.setBrush(Qt::NoBrush);
        const QString text = FloatToStrFixed(pos, 2, DefaultFormatSettings());
        aPainter.drawText(QRect(s.Right + 3, y + 5, QFontMetrics(font).horizontalAdvance(text) + 1, textHeight),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        // The area that can be grabbed is nine rows high, four on each side of the line, and
        // includes the handle. The number starts at y + 5 and so lies outside it.
        props->SetBoundsRect(QRect(QPoint(s.Left, y - 4), QPoint(s.Right + 7, y + 4)));
    }
    aPainter.restore();
}

// ---- mouse -------------------------------------------------------------------------------

ICustomXMLPropertyRecordItemPtr THistIndcr::LineAt(const QPoint& aPoint) {
    // Where bounds overlap, the first line in record order is taken. Lines not drawn have a null
    // rectangle, which contains no point.
    if (const ICustomXMLPropertyRecordsPtr lines = Lines())
        for (const ICustomXMLPropertyRecordItemPtr& item : lines->ToArray())
            if (auto props = std::dynamic_pointer_cast<THistIndcrLinesProps>(item->Props()); props && props->BoundsRect().contains(aPoint))
                return item;
    return nullptr;
}

void THistIndcr::IndicatorMouseDown(QMouseEvent* aEvent) {
    TCustomParamIndicator::IndicatorMouseDown(aEvent);
    // Every press starts from no drag; 1 stands for a line being dragged.
    fMouseDownType = -1;
    fMouseDownItem.reset();
    const QPoint at = aEvent->position().toPoint();
    if (const ICustomXMLPropertyRecordItemPtr item = LineAt(at)) {
        fMouseDownItem = item;
        fMouseDownType = 1;
        fMouseDownPoint = at;
    }
}

void THistIndcr::IndicatorMouseMove(QMouseEvent* aEvent) {
    TCustomParamIndicator::IndicatorMouseMove(aEvent);
    const QPoint at = aEvent->position().toPoint();
    // The item is held weakly, so if its record is gone in the middle of a drag the move is
    // treated as plain hovering.
    const ICustomXMLPropertyRecordItemPtr dragged = fMouseDownType == 1 ? fMouseDownItem.lock() : nullptr;
    if (!dragged) {
        setCursor(LineAt(at) || fAxisRect.contains(at) ? Qt::PointingHandCursor : Qt::ArrowCursor);
        return;
    }
    const double posMin = fScrollBar->PosMin(), posMax = fScrollBar->PosMax();
    const int plotHeight = fDrawingRect.height();
    const ICustomXMLPropertyPtr pos = dragged->Props()->FindPropertyByName(kLinePos);
    // A plot without height would make the division below fail.
    if (plotHeight <= 0 || !pos) return;
    // The pixels moved since the last event, turned into units. With a window of 0 to 100 over 200
    // rows, 10 pixels up add 5, so 40 becomes 45. The upper bound is at least posMin because
    // std::clamp requires ordered bounds.
    const double moved =
        std::clamp(FiniteNumber(pos).value_or(10) + (posMax - posMin) * (fMouseDownPoint.y() - at.y()) / plotHeight, posMin, std::max(posMin, posMax));
    // Into the user's layer without a change announced: the lines are
    // painted over the buffer, nothing is read or drawn again.
    const auto place = [moved](const ICustomXMLPropertyPtr& aPos) {
        aPos->BeginUpdate();
        aPos->SetAsFloat(moved);
        aPos->EndUpdate();
    };
    place(pos);
    // The next move counts from here; without this the distance already covered would be added
    // again at each event.
    fMouseDownPoint.setY(at.y());
    const int group = dragged->Props()->FindPropertyByName(kLineGroup)->AsInt();
    if (group > 0) {
        const std::vector<ICustomXMLPropertyRecordItemPtr> items = Lines()->ToArray();
        for (auto it = items.rbegin(); it != items.rend(); ++it) {
            if (*it == dragged) continue;
            const ICustomXMLPropertiesPtr props = (*it)->Props();
            // The others take the dragged line's position itself, not its shift: lines at 30 and
            // 60 in one group both stand at 35 once the first is dragged there.
            if (props->FindPropertyByName(kLineGroup)->AsInt() == group) place(props->FindPropertyByName(kLinePos));
        }
    }
    update();
}

void THistIndcr::IndicatorMouseUp(QMouseEvent* aEvent) {
    TCustomParamIndicator::IndicatorMouseUp(aEvent);
    setCursor(Qt::ArrowCursor);
    // Nothing is stored here, as each move has already put the position into the properties.
    fMouseDownType = -1;
    fMouseDownItem.reset();
    // The point of release decides, and the drag state is already cleared when the customisation
    // opens.
    if (fAxisRect.contains(aEvent->position().toPoint())) Customize();
}

} // namespace dunel
