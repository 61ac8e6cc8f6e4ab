/*
 * Draws an indicator made of up to four parts, a check box, a figure, a label and a value, and
 * turns clicks on the check box into writes to a second parameter. Painting is also the layout
 * step: it stores the rectangles in fParts, and the mouse handler tests clicks against the one
 * stored last. The check state is read from the parameter again at each paint, so the screen
 * follows the parameter and not the click. The value part is left to descendants, which add style
 * properties, draw it and hide it through virtual methods. The pointer, address and subscription
 * of the check parameter change together in SetChkParam.
 */
#include "indicators/library/labeledparamindicator.h"

#include "controls/formmsg.h"
#include "controls/msghintwindow.h"
#include "customprops/propertyeditor.h"
#include "foundation/exceptions.h"
#include "foundation/helpers.h"
#include "foundation/logger.h"
#include "foundation/ui/drawing.h"
#include "generics/collections/registrylookup.h"
#include "indicators/framework/sizetext.h"
#include "indicators/library/bandparts.h"
#include "indicators/library/paramprops.h"
#include "indicators/library/styleprops.h"
#include "orn/model/parameterintf.h"
#include "orn/model/parameterslist.h"

#include <QMouseEvent>
#include <QPainter>

namespace dunel {

namespace {

constexpr int kLabeledCheckMark = 12;

// Paths in the indicator's own properties, which say what the check box is bound to. The style set
// has a chk group as well, but that one holds its looks.
const QString kChkParam = QStringLiteral("chk\\param");
const QString kChkBit = QStringLiteral("chk\\bit");
const QString kChkNot = QStringLiteral("chk\\not");

} // namespace

// ---- the style set -------------------------------------------------------------------

void TCustomLabeledParamIndicatorStyles::InitPropsPos(const ICustomXMLPropertyPtr& aGroup) {
    // Position and padding sit side by side in the part's group: GetPropRectOf reads the path of
    // the group plus \pos, GetPaddedPropRect adds \Padding. Both depend on these names.
    const ICustomXMLPropertyPtr pos = aGroup->Properties()->NewProperty(QStringLiteral("pos"), QStringLiteral("pos"), cpetPage, QStringLiteral("Положение"));
    pos->Properties()->NewProperty(QStringLiteral("x"), QStringLiteral("x"), cpetEdit, QStringLiteral("Позиция (в ячейках)"));
    pos->Properties()->NewProperty(QStringLiteral("width"), QStringLiteral("w"), cpetEdit, QStringLiteral("Ширина (в ячейках)"));
    InitPropAlignH(pos, QStringLiteral("ha"), QStringLiteral("ha"), QStringLiteral("Выравнивание по горизонтали"));
    InitPropAlignV(pos, QStringLiteral("va"), QStringLiteral("va"), QStringLiteral("Выравнивание по вертикали"));
    NewSidesGroup(aGroup->Properties(), QStringLiteral("Padding"), QStringLiteral("pd"), QStringLiteral("Внутренние отступы"));
}

void TCustomLabeledParamIndicatorStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    // Makes the group of one part and gives it the visible switch that PartVisible looks up, so a
    // part made another way would count as hidden.
    const auto group = [&](const char* aName, const char* aXMLName, const QString& aCaption) {
        const ICustomXMLPropertyPtr g =
            props->NewProperty(QString::fromLatin1(aName), QString::fromLatin1(aXMLName), cpetPage, aCaption);
        g->Properties()->NewProperty(QStringLiteral("visible"), QStringLiteral("v"), cpetCheckBox, QStringLiteral("Показывать"));
        return g;
    };

    const ICustomXMLPropertyPtr chk = group("chk", "chk", QStringLiteral("Галочка"));
    InitPropColor(chk, QStringLiteral("bc"), QStringLiteral("bc"), QStringLiteral("Цвет фона"));
    InitPropColor(chk, QStringLiteral("FrameColor"), QStringLiteral("fr"), QStringLiteral("Цвет рамки"));
    chk->Properties()->NewProperty(QStringLiteral("FrameWidth"), QStringLiteral("fw"), cpetEdit, QStringLiteral("Толщина рамки"));
    chk->Properties()->NewProperty(QStringLiteral("CheckMargin"), QStringLiteral("cm"), cpetEdit, QStringLiteral("Отступ от рамки"));
    InitPropColor(chk, QStringLiteral("FGColor"), QStringLiteral("fg"), QStringLiteral("Цвет галочки"));
    InitPropColor(chk, QStringLiteral("BGColor"), QStringLiteral("bg"), QStringLiteral("Цвет фона галочки"));
    InitPropsPos(chk);

    const ICustomXMLPropertyPtr fig = group("fig", "fig", QStringLiteral("Фигура"));
    NewIndexComboProperty(fig->Properties(), QStringLiteral("type"), QStringLiteral("t"), GetShapeNames(), QStringLiteral("Вид"));
    InitPropColor(fig, QStringLiteral("bc"), QStringLiteral("bc"), QStringLiteral("Цвет фона"));
    InitPropColor(fig, QStringLiteral("FGColor"), QStringLiteral("fgc"), QStringLiteral("Цвет фигуры"));
    InitPropColor(fig, QStringLiteral("pc"), QStringLiteral("pc"), QStringLiteral("Цвет контура"));
    fig->Properties()->NewProperty(QStringLiteral("pw"), QStringLiteral("pw"), cpetEditNumber, QStringLiteral("Толщина контура"));
    InitPropsPos(fig);

    const ICustomXMLPropertyPtr label = group("label", "l", QStringLiteral("Подпись"));
    InitPropsFont(label, QStringLiteral("f"), QStringLiteral("f"), QStringLiteral("Шрифт"), cpetPage);
    InitPropColor(label, QStringLiteral("bc"), QStringLiteral("bc"), QStringLiteral("Цвет фона"));
    InitPropColor(label, QStringLiteral("FGColor"), QStringLiteral("fgc"), QStringLiteral("Цвет текста"));
    InitPropColor(label, QStringLiteral("BGColorErr"), QStringLiteral("bgce"), QStringLiteral("Фон ошибки"));
    InitPropColor(label, QStringLiteral("FGColorErr"), QStringLiteral("fgce"), QStringLiteral("Цвет ошибки"));
    label->Properties()->NewProperty(QStringLiteral("ww"), QStringLiteral("ww"), cpetCheckBox, QStringLiteral("Переносить по словам"));
    InitPropsPos(label);

    // This class reads visible, pos and Padding of this group; its font and colours are there for
    // the DoDrawParam of descendants.
    const ICustomXMLPropertyPtr param = group("param", "p", QStringLiteral("Параметр"));
    InitPropsFont(param, QStringLiteral("f"), QStringLiteral("f"), QStringLiteral("Шрифт"), cpetPage);
    InitPropColor(param, QStringLiteral("bc"), QStringLiteral("bc"), QStringLiteral("Цвет фона"));
    InitPropColor(param, QStringLiteral("FGColor"), QStringLiteral("fgc"), QStringLiteral("Цвет текста"));
    InitPropColor(param, QStringLiteral("FGColorErr"), QStringLiteral("fgce"), QStringLiteral("Цвет ошибки"));
    // TLabEditIndcr uses it for text that was typed and not yet written.
    InitPropColor(param, QStringLiteral("FGColorModif"), QStringLiteral("fgcm"), QStringLiteral("Цвет изменения"));
    InitPropsPos(param);
    // Called last, so a descendant adds its properties after the common ones.
    DoInitParamProps(param);
}

// ---- the indicator -------------------------------------------------------------------

TCustomLabeledParamIndicator::TCustomLabeledParamIndicator(QWidget* aOwner) : TCustomParamIndicator(aOwner) {
    // A descendant's constructor runs later and may put its own style class here, as TLabEditIndcr
    // does.
    fIndicatorStylesClass = &TCustomLabeledParamIndicatorStyles::Class();
    CreateDrawBitmap();
}

TCustomLabeledParamIndicator::~TCustomLabeledParamIndicator() {
    // Handlers of ours finish before the members go.
    BeforeDestroy();
    // Ends the subscription, so the parameter, which may outlive the indicator, no longer reports
    // to it.
    SetChkParam(nullptr);
}

void TCustomLabeledParamIndicator::DoInitProps() {
    TCustomParamIndicator::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    props->NewProperty(QStringLiteral("text"), QStringLiteral("t"), cpetEdit, QStringLiteral("Подпись"));
    const ICustomXMLPropertiesPtr chk =
        props->NewProperty(QStringLiteral("chk"), QStringLiteral("chk"), cpetPage, QStringLiteral("Галочка"))->Properties();
    SetParameterPicker(
        chk->NewProperty(QStringLiteral("param"), QStringLiteral("p"), cpetCustomDialog, QStringLiteral("Параметр")),
        [this] { return ChkParam(); },
        [this](const IParameterPtr& aChosen) {
            // Bound before ApplyParamChange runs, so anything that call reaches already finds the
            // new parameter in ChkParam.
            SetChkParam(aChosen);
            ApplyParamChange(aChosen);
        });
    // Gets no starting value, unlike not: an empty bit is a setting of its own and means that the
    // whole value is used.
    chk->NewProperty(QStringLiteral("bit"), QStringLiteral("b"), cpetEditNumber, QStringLiteral("Бит"));
    chk->NewProperty(QStringLiteral("not"), QStringLiteral("n"), cpetCheckBox, QStringLiteral("NOT"))->SetAsBool(false);
}

void TCustomLabeledParamIndicator::SetChkParam(const IParameterPtr& aValue) {
    const IParameterPtr old = ChkParam();
    // Both must match. If ChkParam gives null while fChkParamRaw still holds an address, a call
    // with nullptr has to go on and clear that address.
    if (old == aValue && fChkParamRaw == aValue.get()) return;
    // The token belongs to the old parameter, so it is given back there before the fields change;
    // otherwise the old parameter would go on reporting here.
    if (old && fChkParamSub) old->Events()->Unsubscribe(fChkParamSub);
    fChkParamSub.reset();
    fChkParam = aValue;
    fChkParamRaw = aValue.get();
    // Subscribed last: a notification that comes at once is then compared with the new address.
    if (aValue) fChkParamSub = SubscribeParameter(aValue);
}

void TCustomLabeledParamIndicator::DoLoad() {
    TCustomParamIndicator::DoLoad();
    // Read after the base has loaded, when the property holds the saved name.
    const QString name = Prop(kChkParam)->Value();
    if (name.isEmpty()) {
        // Loading may happen on an indicator that is already bound, so an empty name has to drop
        // the earlier parameter.
        SetChkParam(nullptr);
        return;
    }
    const auto list = dunel::Find<IParametersList>(InterfaceContainer());
    // A container without a parameter list ends like an unknown name: the check box is unbound and
    // the error is logged.
    const IParameterPtr param = list ? list->FindByName(name) : nullptr;
    SetChkParam(param);
    // A package that lacks the parameter leaves the check box empty; the
    // rest of the dashboard loads.
    if (!param) GetLogger()->Error(QStringLiteral("Индикатор: %s: параметр \"%s\" не найден!"), {DisplayText(), name}, {});
}

void TCustomLabeledParamIndicator::DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) {
    TCustomParamIndicator::DoParamChanged(aParam, aNeedRedraw);
    // Asks for a redraw and keeps no value, since DrawChk reads the parameter again through
    // UpdateChkChecked.
    if (aParam.get() == fChkParamRaw) aNeedRedraw = true;
}

void TCustomLabeledParamIndicator::DoParamRemoved(IParameter* aParam) {
    TCustomParamIndicator::DoParamRemoved(aParam);
    // The base has handled the value parameter. One parameter may serve both uses, so this test is
    // made in any case, by address, as the removed parameter comes as a plain pointer.
    if (aParam != fChkParamRaw) return;
    SetChkParam(nullptr);
    // The saved name goes too, or the next load would look for the removed parameter and log an
    // error.
    Prop(kChkParam)->ClearValue();
}

IIndicatorStylesPtr TCustomLabeledParamIndicator::LabeledStyle() {
    const IIndicatorStylesPtr style = Style();
    // The cast is just a test of the class. A style of another class gives null, and
    // DrawBackground then draws none of the parts.
    return std::dynamic_pointer_cast<TCustomLabeledParamIndicatorStyles>(style) ? style : nullptr;
}

bool TCustomLabeledParamIndicator::PartVisible(const QString& aGroup) {
    const ICustomXMLPropertyPtr visible = StyleProp(LabeledStyle(), aGroup + QStringLiteral("\\visible"));
    // A part whose switch cannot be found counts as hidden.
    return visible && visible->AsBool();
}

QRect TCustomLabeledParamIndicator::GetPropRectOf(const QString& aGroup) {
    const ICustomXMLPropertyPtr pos = StyleProp(LabeledStyle(), aGroup + QStringLiteral("\\pos"));
    // This is the whole band of the part, before padding, and the part's background fills it. No
    // pos gives an empty rectangle.
    return pos ? GetPropRect(pos) : QRect();
}

QRect TCustomLabeledParamIndicator::GetPaddedPropRect(const QString& aGroup) {
    return GetDeflatedRect(GetPropRectOf(aGroup), StyleProp(LabeledStyle(), aGroup + QStringLiteral("\\Padding")), this);
}

// ---- drawing ---------------------------------------------------------------------------

void TCustomLabeledParamIndicator::DrawBackground(QPainter& aCanvas) {
    // The order of the calls is the order of painting: where bands overlap, the label covers the
    // figure and the figure covers the check box.
    TCustomParamIndicator::DrawBackground(aCanvas);
    if (!LabeledStyle()) return;
    if (PartVisible(QStringLiteral("chk"))) DrawChk(aCanvas);
    if (PartVisible(QStringLiteral("fig"))) DrawFig(aCanvas);
    if (PartVisible(QStringLiteral("label"))) DrawLabel(aCanvas);
    if (PartVisible(QStringLiteral("param"))) {
        // Passed on by reference, so DoDrawParam may narrow it; TLabEditIndcr sets it to the
        // inside of its frame.
        fParts.Param = GetPaddedPropRect(QStringLiteral("param"));
        DoDrawParam(aCanvas, fParts.Param);
    } else {
        DoHideParam();
    }
}

void TCustomLabeledParamIndicator::UpdateChkChecked() {
    // Without a parameter, or with the part hidden, the result is unchecked and NOT is not
    // applied, so an unbound box never looks ticked.
    bool checked = false;
    const IParameterPtr param = ChkParam();
    if (param && PartVisible(QStringLiteral("chk"))) {
        const uint32_t value = param->Data()->AsCardinal();
        const ICustomXMLPropertyPtr bit = Prop(kChkBit);
        // With bit 3 and value 10, binary 1010, the shift gives 1 and the box is checked; bit 2
        // gives 0. The mask with 31 keeps the shift below 32, where C++ would leave it undefined,
        // so bit 35 acts as bit 3. With no bit, any value but 0 is checked.
        checked = bit->HasAnyValue() ? ((value >> (bit->AsInt() & 31)) & 1u) != 0 : value != 0;
        if (Prop(kChkNot)->AsBool()) checked = !checked;
    }
    fChkChecked = checked;
}

void TCustomLabeledParamIndicator::DrawChk(QPainter& aCanvas) {
    // Overwrites what a click has toggled: after a refused write the next paint shows the
    // parameter's state.
    UpdateChkChecked();
    const IIndicatorStylesPtr style = LabeledStyle();
    QRect r = GetPropRectOf(QStringLiteral("chk"));
    // Fills the whole band, so it has to come before the padding narrows r.
    if (const TColor back = StyleColor(style, QStringLiteral("chk\\bc")); IsPaintColor(back)) aCanvas.fillRect(r, TColorToQColor(back));
    DeflateRectByProps(r, StyleProp(style, QStringLiteral("chk\\Padding")), this);
    // IndicatorMouseUp accepts clicks in this square and not in the rest of the band.
    fParts.Chk = SquareInRect(r, StylePlaceFlags(style, QStringLiteral("chk\\pos\\ha"), QStringLiteral("chk\\pos\\va")));
    const ICustomXMLPropertyPtr frameColor = StyleProp(style, QStringLiteral("chk\\FrameColor"));
    const ICustomXMLPropertyPtr frameWidth = StyleProp(style, QStringLiteral("chk\\FrameWidth"));
    const ICustomXMLPropertyPtr inside = StyleProp(style, QStringLiteral("chk\\BGColor"));
    QRect inner = fParts.Chk;
    int margin = 1;
    // Frame and inner background are drawn just when frame colour, frame width and inside colour
    // are all set. If one is missing, the tick stands alone in the square with a margin of 1, and
    // CheckMargin is not read.
    if (frameColor->HasAnyValue() && frameWidth->HasAnyValue() && inside->HasAnyValue()) {
        const int w = SizeTextToPixels(frameWidth->Value(), this);
        // The frame is a filled square with a smaller one painted over it. A square of 20 with
        // width 2 leaves 16 inside, and a CheckMargin of 3 then leaves 10 for the tick.
        aCanvas.fillRect(fParts.Chk, TColorToQColor(frameColor->AsColor()));
        inner = InflateRectBy(fParts.Chk, -w, -w);
        aCanvas.fillRect(inner, TColorToQColor(inside->AsColor()));
        margin = SizeTextToPixels(StyleProp(style, QStringLiteral("chk\\CheckMargin"))->Value(), this);
    }
    if (fChkChecked)
        DrawFigure(aCanvas, InflateRectBy(inner, -margin, -margin),
                   {.Kind = kLabeledCheckMark, .Fill = StyleColor(style, QStringLiteral("chk\\FGColor")), .Pen = clNone, .PenWidth = 1});
}

void TCustomLabeledParamIndicator::DrawFig(QPainter& aCanvas) {
    const IIndicatorStylesPtr style = LabeledStyle();
    fParts.Fig = GetPropRectOf(QStringLiteral("fig"));
    if (const TColor back = StyleColor(style, QStringLiteral("fig\\bc")); IsPaintColor(back))
        aCanvas.fillRect(fParts.Fig, TColorToQColor(back));
    // Padding goes into a copy: fParts.Fig keeps the whole band, which the background has filled.
    const QRect r = GetDeflatedRect(fParts.Fig, StyleProp(style, QStringLiteral("fig\\Padding")), this);
    const QRect square = SquareInRect(r, StylePlaceFlags(style, QStringLiteral("fig\\pos\\ha"), QStringLiteral("fig\\pos\\va")));
    DrawFigure(aCanvas, square, StyleFigureLook(style, QStringLiteral("fig"), QStringLiteral("FGColor")));
}

void TCustomLabeledParamIndicator::DrawLabel(QPainter& aCanvas) {
    const IIndicatorStylesPtr style = LabeledStyle();
    TBandText text;
    text.Band = GetPropRectOf(QStringLiteral("label"));
    text.Flags = StyleTextFlags(style, QStringLiteral("label\\pos\\ha"), QStringLiteral("label\\pos\\va"), QStringLiteral("label\\ww"));
    text.Font = aCanvas.font();
    text.Text = Prop(QStringLiteral("text"))->Value();
    fParts.Label = text.Band;
    ApplyStyleFont(style, QStringLiteral("label\\f"), text.Font, this);
    TColor color = clNone;
    // Text and background fall back separately. With invalid data, FGColorErr set and BGColorErr
    // unset, the text has the error colour on the normal label background. A text colour that is
    // still unset ends as the window text colour.
    if (!IsDataValid()) {
        color = StyleColor(style, QStringLiteral("label\\FGColorErr"));
        text.Back = StyleColor(style, QStringLiteral("label\\BGColorErr"));
    }
    if (!IsPaintColor(color)) color = StyleColor(style, QStringLiteral("label\\FGColor"));
    if (!IsPaintColor(text.Back)) text.Back = StyleColor(style, QStringLiteral("label\\bc"));
    text.Color = PaintColor(color, clWindowText);
    // Band stays whole and the padding narrows just the text's rectangle.
    text.TextRect = GetDeflatedRect(text.Band, StyleProp(style, QStringLiteral("label\\Padding")), this);
    DrawBandText(aCanvas, text);
}

// ---- the check box -----------------------------------------------------------------------

void TCustomLabeledParamIndicator::IndicatorMouseUp(QMouseEvent* aEvent) {
    TCustomParamIndicator::IndicatorMouseUp(aEvent);
    // View mode, other buttons and a hidden check box end here. The last matters because
    // fParts.Chk keeps its old square after the part is hidden.
    if (ReadOnly() || aEvent->button() != Qt::LeftButton || !PartVisible(QStringLiteral("chk"))) return;
    // Tests the point of release against the square of the last paint; where the button went down
    // is not looked at here.
    if (!PtInRectInclusive(aEvent->position().toPoint(), fParts.Chk)) return;
    // Toggles the state as shown, with NOT already applied; WriteChk turns it back into the
    // parameter's sense.
    fChkChecked = !fChkChecked;
    WriteChk();
}

void TCustomLabeledParamIndicator::WriteChk() {
    const IParameterPtr param = ChkParam();
    if (param && PartVisible(QStringLiteral("chk"))) {
        // Undoes the inversion made in UpdateChkChecked: a ticked box with NOT set writes false,
        // an empty one writes true. The two methods must change together.
        const bool value = fChkChecked != Prop(kChkNot)->AsBool();
        const IOrnDataProviderPtr data = param->Data();
        const ICustomXMLPropertyPtr bit = Prop(kChkBit);
        try {
            if (!bit->HasAnyValue()) {
                // Without a bit the whole value is replaced: 6 shows as checked, unticking writes
                // 0, and ticking again writes 1, not 6.
                data->SetAsCardinal(value ? 1 : 0);
            } else {
                // The same mask with 31 as in UpdateChkChecked, so the bit written is the bit
                // shown.
                const uint32_t mask = 1u << (bit->AsInt() & 31);
                const uint32_t current = data->AsCardinal();
                // The other bits are kept as the data has them now: with bit 3, ticking turns 5
                // into 13 and unticking turns 13 back into 5.
                data->SetAsCardinal(value ? current | mask : current & ~mask);
            }
            param->WriteData(true);
        } catch (const std::exception& e) {
            // The controller keeps its state; the drawing shows it again.
            AddErrorMsg(QStringLiteral("Ошибка"), ExceptionMessage(e), msmBalloon, nullptr, this);
        }
    }
    // Runs after success, after failure and with no parameter bound. In the last case the paint
    // sets the toggled state back to unchecked.
    Redraw();
}

} // namespace dunel
