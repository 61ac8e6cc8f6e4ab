/*
 * Draws a push button and, when it is pressed, writes configured bytes to a list of sensors. Mouse
 * events move the state between normal, hover and pushed, and a state change asks for a redraw. A
 * release inside the button, or the shortcut, leads to Press, which may ask for confirmation, logs
 * and calls Write; DoWrite collects the data of the records and then starts the writes. Each
 * record follows its sensor by subscription and keeps the sensor's name as text, by which it finds
 * the sensor again after a load or a replacement.
 */
#include "indicators/library/buttonindicator.h"

#include "controls/formmsg.h"
#include "controls/msghintwindow.h"
#include "controls/selectdialogs.h"
#include "customprops/propertyeditor.h"
#include "foundation/dataparts.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/helpers.h"
#include "foundation/logger.h"
#include "foundation/ui/colors.h"
#include "foundation/ui/drawing.h"
#include "foundation/ui/guard.h"
#include "generics/collections/registrylookup.h"
#include "indicators/framework/sizetext.h"
#include "indicators/library/paramprops.h"
#include "indicators/library/styleprops.h"
#include "orn/model/sensorintf.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>

namespace dunel {

namespace {

const QString kSensor = QStringLiteral("Sensor");
const QString kData = QStringLiteral("Data");

// The four sides of a padding group.
void NewPaddingGroup(const ICustomXMLPropertiesPtr& aTree) {
    const ICustomXMLPropertiesPtr pd =
        aTree->NewProperty(QStringLiteral("Padding"), QStringLiteral("pd"), cpetPage, QStringLiteral("Внутренние отступы"))->Properties();
    pd->NewProperty(QStringLiteral("l"), QStringLiteral("l"), cpetEditNumber, QStringLiteral("Слева"));
    pd->NewProperty(QStringLiteral("t"), QStringLiteral("t"), cpetEditNumber, QStringLiteral("Сверху"));
    pd->NewProperty(QStringLiteral("r"), QStringLiteral("r"), cpetEditNumber, QStringLiteral("Справа"));
    pd->NewProperty(QStringLiteral("b"), QStringLiteral("b"), cpetEditNumber, QStringLiteral("Снизу"));
}

// The shape of a button or its badge: a rectangle with rounded corners of
// size aCorner (plain when 0 or less).
void DrawButtonShape(QPainter& aCanvas, const QRectF& aRect, int aCorner) {
    // The corner size is the full width of the rounding, so the radius is half of it: 10 gives a
    // radius of 5.
    if (aCorner > 0) aCanvas.drawRoundedRect(aRect, aCorner / 2.0, aCorner / 2.0);
    else aCanvas.drawRect(aRect);
}

// The look of a state filled into aRect: hover lighter at the top, pushed
// darker with a lighter lower part; aOffset is the height of the step.
void FillStateShape(QPainter& aCanvas, const QRect& aRect, TBtnIndcrState aState, TColor aFill, int aCorner, int aOffset) {
    // Paints the part without an outline; a second call over the first leaves a strip of the first
    // colour visible along one edge.
    const auto fill = [&](const QRect& aPart, TColor aColor) {
        aCanvas.setPen(Qt::NoPen);
        aCanvas.setBrush(TColorToQColor(aColor));
        DrawButtonShape(aCanvas, aPart, aCorner);
    };
    const TColor color = ColorToRGB(aFill);
    switch (aState) {
    case bisHover:
        fill(aRect, DarkenColor(color, 15));
        // With a height of 50 and a step of 5, the upper 45 pixels become lighter and the lower 5
        // keep the darker colour, so the button seems raised.
        fill(aRect.adjusted(0, 0, 0, -aOffset), LightenColor(color, 15));
        break;
    case bisPushed:
        fill(aRect, DarkenColor(color, 30));
        // The reverse of hover: the darkest strip stays along the top edge, so the button seems
        // pressed in.
        fill(aRect.adjusted(0, aOffset, 0, 0), DarkenColor(color, 15));
        break;
    case bisNormal: fill(aRect, color); break;
    }
}

// Shrinks the rectangle by half the pen on each side, because the pen is centred on the path: 100
// by 30 with a pen of 2 becomes 98 by 28, and the outline ends exactly at the edge. The
// floating-point result keeps the half pixels of odd widths.
QRectF InsideRect(const QRect& aRect, int aPenWidth) {
    const double half = aPenWidth / 2.0;
    return QRectF(aRect).adjusted(half, half, -half, -half);
}

} // namespace

// The property names given here form the paths that the drawing code looks up, such as "f\pos\ha"
// or "colors\PenWidth"; a name changed here must be changed there too. The second name is the one
// used in XML, so "width" is stored as "w".
void TBtnIndcrStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    const ICustomXMLPropertyPtr font = InitPropsFont(nullptr, QStringLiteral("f"), QStringLiteral("f"), QStringLiteral("Подпись"), cpetPage);
    const ICustomXMLPropertyPtr pos =
        font->Properties()->NewProperty(QStringLiteral("pos"), QStringLiteral("pos"), cpetPage, QStringLiteral("Положение"));
    InitPropAlignH(pos, QStringLiteral("ha"), QStringLiteral("ha"), QStringLiteral("Выравнивание по горизонтали"))->SetAsInt(1);
    InitPropAlignV(pos, QStringLiteral("va"), QStringLiteral("va"), QStringLiteral("Выравнивание по вертикали"))->SetAsInt(1);
    const ICustomXMLPropertiesPtr posTree = pos->Properties();
    posTree->NewProperty(QStringLiteral("ww"), QStringLiteral("ww"), cpetCheckBox, QStringLiteral("Переносить по словам"));
    posTree->NewProperty(QStringLiteral("x"), QStringLiteral("x"), cpetEdit, QStringLiteral("Позиция (в ячейках)"));
    posTree->NewProperty(QStringLiteral("width"), QStringLiteral("w"), cpetEdit, QStringLiteral("Ширина (в ячейках)"));
    NewPaddingGroup(font->Properties());

    // The platform's button colours are the media library's own entries.
    const ICustomXMLPropertyPtr colors = Props()->NewProperty(QStringLiteral("colors"), QStringLiteral("cl"), cpetPage, QStringLiteral("Внешний вид"));
    InitPropColor(colors, QStringLiteral("fc"), QStringLiteral("fc"), QStringLiteral("Цвет текста"))->SetValue(QStringLiteral("button_text"));
    InitPropColor(colors, QStringLiteral("bc"), QStringLiteral("bc"), QStringLiteral("Цвет фона"))->SetValue(QStringLiteral("button_face"));
    InitPropColor(colors, QStringLiteral("PenColor"), QStringLiteral("pc"), QStringLiteral("Цвет контура"))->SetValue(QStringLiteral("frame"));
    const ICustomXMLPropertiesPtr colorsTree = colors->Properties();
    colorsTree->NewProperty(QStringLiteral("PenWidth"), QStringLiteral("pw"), cpetEditNumber, QStringLiteral("Толщина линии"))
        ->SetValue(QStringLiteral("1d"));
    colorsTree->NewProperty(QStringLiteral("Round"), QStringLiteral("r"), cpetEditNumber, QStringLiteral("Скругление"));

    const ICustomXMLPropertyPtr figure = Props()->NewProperty(QStringLiteral("figure"), QStringLiteral("fig"), cpetPage, QStringLiteral("Фигура"));
    const ICustomXMLPropertiesPtr figureTree = figure->Properties();
    // Gets no default here; the drawing code leaves the figure out unless this is set.
    figureTree->NewProperty(QStringLiteral("visible"), QStringLiteral("v"), cpetCheckBox, QStringLiteral("Показывать"));
    NewShapeKindProperty(figureTree);
    InitPropColor(figure, QStringLiteral("BackColor"), QStringLiteral("bc"), QStringLiteral("Цвет фона"));
    InitPropColor(figure, QStringLiteral("PenColor"), QStringLiteral("pc"), QStringLiteral("Цвет контура"));
    figureTree->NewProperty(QStringLiteral("PenWidth"), QStringLiteral("pw"), cpetEditNumber, QStringLiteral("Толщина линии"));
    figureTree->NewProperty(QStringLiteral("text"), QStringLiteral("t"), cpetEdit, QStringLiteral("Текст внутри"));
    InitPropColor(figure, QStringLiteral("TextColor"), QStringLiteral("tc"), QStringLiteral("Цвет текста внутри"));
    const ICustomXMLPropertyPtr figurePos =
        figureTree->NewProperty(QStringLiteral("pos"), QStringLiteral("pos"), cpetPage, QStringLiteral("Позиция"));
    figurePos->Properties()->NewProperty(QStringLiteral("x"), QStringLiteral("x"), cpetEdit, QStringLiteral("Позиция (в ячейках)"));
    figurePos->Properties()->NewProperty(QStringLiteral("width"), QStringLiteral("w"), cpetEdit, QStringLiteral("Ширина (в ячейках)"));
    InitPropAlignV(figurePos, QStringLiteral("va"), QStringLiteral("va"), QStringLiteral("Выравнивание по вертикали"));
    NewPaddingGroup(figureTree);
}

// ---- one write ----------------------------------------------------------------------

TBtnIndcrProps::~TBtnIndcrProps() { UnfollowObject(fSensor, fSensorSub); }

// Replaces both the followed sensor and the subscription to its events; null just ends the
// following. The notifications arrive synchronously, in the thread that raises them, so the
// handler must not assume the main thread.
void TBtnIndcrProps::SetSensor(const std::shared_ptr<ISensor>& aValue) {
    FollowObject<ISensor>(
        fSensor, fSensorSub, aValue, SelfAs<ICustomXMLProperties>(),
        [this](const IEventPtr<ISensor>& aEvent) { SensorNotification(aEvent); }, TCallType::Sync);
}

void TBtnIndcrProps::SensorNotification(const IEventPtr<ISensor>& aEvent) {
    // An event from a sensor that has since been exchanged for another must not touch the present
    // one.
    if (aEvent->PublisherRaw() != Sensor().get()) return;
    if (aEvent->Code() == EVENT_CODE_DELETE) {
        // The sensor and its subscription are dropped, but the name in the property stays, so the
        // button still remembers what it wrote to.
        fSensor.SetValue({});
        fSensorSub.SetValue(nullptr);
    } else if (aEvent->Code() == EVENT_CODE_REPLACE) {
        // The stored name finds the sensor that took its place.
        const std::weak_ptr<ICustomXMLProperties> weak = SelfAs<ICustomXMLProperties>();
        // The lookup is handed to the main thread, and by then the record may be gone. The weak
        // reference neither prolongs its life nor lets the call reach a dead object.
        RunInMainThread(weak, [weak] {
            const auto self = std::dynamic_pointer_cast<TBtnIndcrProps>(weak.lock());
            if (!self) return;
            const auto sensors = dunel::Find<ISensorsList>(self->InterfaceContainer());
            // Without a sensor list, or with no sensor of that name, the record follows nothing
            // until a new choice or load.
            self->SetSensor(sensors ? sensors->FindByName(self->FindPropertyByName(kSensor)->Value()) : nullptr);
        });
    }
}

// An empty field means a write without data bytes; "00 01 02" gives three bytes.
TBytes TBtnIndcrProps::GetData() {
    const ICustomXMLPropertyPtr data = FindPropertyByName(kData);
    return data->HasAnyValue() ? HexStrToBytes(data->Value()) : TBytes{};
}

void TBtnIndcrProps::DoCreate() {
    TCustomXMLProperties::DoCreate();
    const ICustomXMLPropertyPtr sensor = NewProperty(kSensor, QStringLiteral("s"), cpetCustomDialog, QStringLiteral("Датчик"));
    // The dialog hangs on a property of this very object. A counted reference in its callback
    // would close a ring and keep the record alive for good.
    const std::weak_ptr<ICustomXMLProperties> weak = SelfAs<ICustomXMLProperties>();
    sensor->Editor()->SetDialog(std::make_shared<TDelegatedPropertyEditorDialog>([weak](const ICustomXMLPropertyPtr& aProp) {
        const auto self = std::dynamic_pointer_cast<TBtnIndcrProps>(weak.lock());
        const auto sensors = self ? dunel::Find<ISensorsList>(self->InterfaceContainer()) : nullptr;
        if (!sensors) return false;
        ISensorPtr chosen = self->Sensor();
        // A cancelled dialog returns before anything changes, so sensor and name still agree.
        if (!ExecuteSensorSelect(chosen, sensors)) return false;
        self->SetSensor(chosen);
        // The name follows the choice at once; choosing no sensor empties the field, so a later
        // load does not bring the old one back.
        if (chosen) aProp->SetValue(chosen->Name());
        else aProp->ClearValue();
        return true;
    }));
    NewProperty(kData, QStringLiteral("d"), cpetEdit, QStringLiteral("Доп. данные (00 01 02 .."));
}

// The name can be read only after the base class has loaded the values. An empty name, or one that
// no sensor bears, leaves the record without a sensor.
void TBtnIndcrProps::DoAfterLoad() {
    TCustomXMLProperties::DoAfterLoad();
    const QString name = FindPropertyByName(kSensor)->Value();
    const auto sensors = dunel::Find<ISensorsList>(InterfaceContainer());
    SetSensor(sensors && !name.isEmpty() ? sensors->FindByName(name) : nullptr);
}

// Writes the current name, so a sensor renamed since the load is saved under its new one.
void TBtnIndcrProps::DoBeforeSave() {
    TCustomXMLProperties::DoBeforeSave();
    // A name whose sensor this package lacks (or that was deleted) stays,
    // so saving never loses which sensor the button writes.
    if (const ISensorPtr sensor = Sensor()) FindPropertyByName(kSensor)->SetValue(sensor->Name());
}

// ---- the button ---------------------------------------------------------------------

TBtnIndcr::TBtnIndcr(QWidget* aOwner) : TIndicatorCustomControl(aOwner) {
    fIndicatorStylesClass = &TBtnIndcrStyles::Class();
    CreateDrawBitmap();
    // Without tracking, Qt sends move events only while a button is held, and the hover state
    // would not appear.
    setMouseTracking(true);
}

void TBtnIndcr::DoCreate() {
    TIndicatorCustomControl::DoCreate();
    fMLeaveEn = true;
    fState = bisNormal;
    setFocusPolicy(Qt::StrongFocus);
}

void TBtnIndcr::DoInitProps() {
    TIndicatorCustomControl::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    props->SetCaption(QStringLiteral("Кнопка"));
    props->NewProperty(QStringLiteral("caption"), QStringLiteral("cap"), cpetEdit, QStringLiteral("Подпись"));
    props->NewProperty(QStringLiteral("query_en"), QStringLiteral("qe"), cpetCheckBox, QStringLiteral("Подтверждение перед записью"));
    props->NewProperty(QStringLiteral("query"), QStringLiteral("q"), cpetMemo, QStringLiteral("Текст подтверждения"));
    const ICustomXMLPropertyPtr sensors =
        props->NewProperty(QStringLiteral("Sensors"), QStringLiteral("s"), cpetPage, QStringLiteral("Датчики для записи"));
    // The records must be switched on before their class is set. DoWrite casts the properties of
    // each record to this class and skips those that do not fit.
    sensors->SetNeedRecords(true);
    sensors->Records()->SetPropertiesClass(PropertiesClassOf<TBtnIndcrProps>());
}

// The early return matters for mouse moves, which set the same state again and again and would
// otherwise redraw the button each time.
void TBtnIndcr::SetState(TBtnIndcrState aValue) {
    if (fState == aValue) return;
    fState = aValue;
    Redraw();
}

// A refused question ends the press before the log entry and the write. An exception from the
// write, such as one for unreadable data, is shown as a balloon at the button and does not reach
// the event handler.
void TBtnIndcr::Press() {
    const ICustomXMLPropertiesPtr props = Props();
    if (props->FindPropertyByName(QStringLiteral("query_en"))->AsBool() &&
        !AskQuestion(props->FindPropertyByName(QStringLiteral("query"))->Value(), QStringLiteral("Подтверждение")))
        return;
    GetLogger()->Info(QStringLiteral("%s: кнопка нажата"), {DisplayText()}, {});
    try {
        Write();
    } catch (const std::exception& e) {
        AddErrorMsg(QStringLiteral("Ошибка"), ExceptionMessage(e), msmBalloon, nullptr, this);
    }
}

// The shortcut goes straight to Press, including the question, without passing through the pushed
// look.
void TBtnIndcr::ShortCutExecute() {
    TIndicatorCustomControl::ShortCutExecute();
    Press();
}

// Works in two passes, so records without a sensor drop out first. In the second pass a sensor
// that reports an error gets its own balloon, and the remaining ones are still written.
void TBtnIndcr::DoWrite(bool& aRedraw) {
    TIndicatorCustomControl::DoWrite(aRedraw);
    // Every record's data first: a bad one stops the press before anything
    // reaches the controller.
    std::vector<std::pair<ISensorPtr, TBytes>> writes;
    for (const ICustomXMLPropertyRecordItemPtr& item : Props()->FindPropertyByName(QStringLiteral("Sensors"))->Records()->ToArray()) {
        const auto record = std::dynamic_pointer_cast<TBtnIndcrProps>(item->Props());
        const ISensorPtr sensor = record ? record->Sensor() : nullptr;
        if (sensor) writes.emplace_back(sensor, record->GetData());
    }
    // Started one after the other; the controller link completes them.
    for (const auto& [sensor, data] : writes)
        if (sensor->WriteData(data, TDataPart::Empty()) == TOperationResult::Error)
            AddErrorMsg(QStringLiteral("Ошибка"), Format(QStringLiteral("Датчик \"%s\": %s"), {sensor->Name(), sensor->LastErrorMessage()}),
                        msmBalloon, nullptr, this);
}

// ---- mouse --------------------------------------------------------------------------

void TBtnIndcr::mousePressEvent(QMouseEvent* aEvent) {
    if (aEvent->button() != Qt::LeftButton || !Enabled()) {
        TIndicatorCustomControl::mousePressEvent(aEvent);
        return;
    }
    RunGuarded([&] {
        // Takes the focus only where the policy allows focus by the Tab key and the button does
        // not have it yet.
        if ((focusPolicy() & Qt::TabFocus) && !hasFocus()) setFocus();
        // A press on the margin outside the drawn rectangle leaves the state alone, so the release
        // that follows does nothing.
        if (DrawRect().contains(aEvent->position().toPoint())) SetState(bisPushed);
    });
}

void TBtnIndcr::mouseMoveEvent(QMouseEvent* aEvent) {
    TIndicatorCustomControl::mouseMoveEvent(aEvent);
    // While pushed, moves are ignored: the pointer may wander off and come back, and the place of
    // the release decides.
    if (!Enabled() || fState == bisPushed) return;
    RunGuarded([&] { SetState(DrawRect().contains(aEvent->position().toPoint()) ? bisHover : bisNormal); });
}

void TBtnIndcr::mouseReleaseEvent(QMouseEvent* aEvent) {
    if (aEvent->button() != Qt::LeftButton || !Enabled()) {
        TIndicatorCustomControl::mouseReleaseEvent(aEvent);
        return;
    }
    // Lets through only a release whose press began on the button.
    if (fState != bisPushed) return;
    RunGuarded([&] {
        // Releasing outside the drawn rectangle cancels the press.
        if (DrawRect().contains(aEvent->position().toPoint())) {
            // The question box takes the mouse away: leaving keeps the look meanwhile.
            fMLeaveEn = false;
            // The guard sets the flag again however Press ends, also by an exception; otherwise
            // the button would stop reacting to the mouse leaving.
            const auto restore = qScopeGuard([this] { fMLeaveEn = true; });
            Press();
        }
    });
    // Stands outside the guarded block, so the pushed look ends even when the press failed. If the
    // pointer is still over the button, the next move brings hover back.
    SetState(bisNormal);
}

void TBtnIndcr::IndicatorMouseLeave() {
    TIndicatorCustomControl::IndicatorMouseLeave();
    if (fMLeaveEn) SetState(bisNormal);
}

// ---- drawing ------------------------------------------------------------------------

void TBtnIndcr::DrawBackground(QPainter& aCanvas) {
    TIndicatorCustomControl::DrawBackground(aCanvas);
    const IIndicatorStylesPtr style = Style();
    // With a style set of another class only the base background is drawn, because the paths below
    // belong to the button's own style.
    if (!std::dynamic_pointer_cast<TBtnIndcrStyles>(style)) return;
    const int flags = StyleTextFlags(style, QStringLiteral("f\\pos\\ha"), QStringLiteral("f\\pos\\va"), QStringLiteral("f\\pos\\ww"));
    const QRect rect = DrawRect();
    // A fifth of the shorter side: 100 by 40 gives o = 8 and b = 4. b is the step of the hover and
    // pushed looks, o the spacing of the shortcut badge.
    const int o = std::min(rect.width() / 5, rect.height() / 5);
    const int b = o / 2;
    const ICustomXMLPropertyPtr round = StyleProp(style, QStringLiteral("colors\\Round"));
    const int corner = round && round->HasAnyValue() ? SizeTextToPixels(round->Value(), this) : 0;
    const TColor face = StyleColor(style, QStringLiteral("colors\\bc"));

    aCanvas.save();
    if (IsPaintColor(face)) FillStateShape(aCanvas, rect, fState, face, corner, b);
    const ICustomXMLPropertyPtr penWidth = StyleProp(style, QStringLiteral("colors\\PenWidth"));
    int outline = 0;
    // An empty width or "0" leaves outline at 0. Otherwise it keeps the pixel width even if the
    // colour paints nothing, because the badge uses it as well.
    if (penWidth && !penWidth->Value().isEmpty() && penWidth->Value() != u"0") {
        outline = SizeTextToPixels(penWidth->Value(), this);
        const TColor pen = StyleColor(style, QStringLiteral("colors\\PenColor"));
        if (outline > 0 && IsPaintColor(pen)) {
            aCanvas.setBrush(Qt::NoBrush);
            aCanvas.setPen(QPen(TColorToQColor(pen), outline));
            DrawButtonShape(aCanvas, InsideRect(rect, outline), corner);
        }
    }

    if (const ICustomXMLPropertyPtr visible = StyleProp(style, QStringLiteral("figure\\visible")); visible && visible->AsBool()) {
        // The figure's area comes from its position settings, loses the padding and is then cut to
        // a square placed by the vertical alignment.
        QRect area = GetPropRect(StyleProp(style, QStringLiteral("figure\\pos")));
        DeflateRectByProps(area, StyleProp(style, QStringLiteral("figure\\Padding")), this);
        const QRect square = SquareInRect(area, style->PropDTFlag_AlignV(StyleProp(style, QStringLiteral("figure\\pos\\va"))));
        const TColor back = StyleColor(style, QStringLiteral("figure\\BackColor"));
        aCanvas.setBrush(IsPaintColor(back) ? QBrush(TColorToQColor(back)) : QBrush(Qt::NoBrush));
        const TColor pen = StyleColor(style, QStringLiteral("figure\\PenColor"));
        const ICustomXMLPropertyPtr width = StyleProp(style, QStringLiteral("figure\\PenWidth"));
        if (IsPaintColor(pen) && width && width->HasAnyValue()) aCanvas.setPen(QPen(TColorToQColor(pen), width->AsInt()));
        else aCanvas.setPen(Qt::NoPen);
        const ICustomXMLPropertyPtr kind = StyleProp(style, QStringLiteral("figure\\Kind"));
        DrawShape(aCanvas, square, kind ? kind->AsInt() : 0, 0);
    }

    QRect caption = GetPropRect(StyleProp(style, QStringLiteral("f\\pos")));
    DeflateRectByProps(caption, StyleProp(style, QStringLiteral("f\\Padding")), this);
    QFont font = aCanvas.font();
    ApplyStyleFont(style, QStringLiteral("f"), font, this);
    aCanvas.setFont(font);
    aCanvas.setBrush(Qt::NoBrush);
    // A disabled button gets silver text unless a separate disabled style takes care of its look.
    const TColor text = !Enabled() && !DisabledStyle() ? clSilver : StyleColor(style, QStringLiteral("colors\\fc"));
    aCanvas.setPen(PaintColor(text, clBtnText));
    aCanvas.drawText(caption, flags, Props()->FindPropertyByName(QStringLiteral("caption"))->Value());

    // The badge appears only under the pointer or while pushed, and lies over the caption because
    // it is drawn after it.
    if (!ShortCut().isEmpty() && fState != bisNormal) {
        // The width of this pen hands the outline width to DrawShortCutBadge; a negative size
        // counts as 0, meaning no outline.
        aCanvas.setPen(QPen(aCanvas.pen().color(), std::max(outline, 0)));
        DrawShortCutBadge(aCanvas, caption, o, corner);
    }
    aCanvas.restore();
}

void TBtnIndcr::DrawShortCutBadge(QPainter& aCanvas, const QRect& aCaptionRect, int aOffset, int aCorner) {
    const IIndicatorStylesPtr style = Style();
    const int flags = StyleTextFlags(style, QStringLiteral("f\\pos\\ha"), QStringLiteral("f\\pos\\va"), QStringLiteral("f\\pos\\ww"));
    // Must be read first: FillStateShape below replaces the pen with one that draws nothing, and
    // the width would be lost.
    const int penWidth = aCanvas.pen().width();
    QFont font = aCanvas.font();
    // Three points smaller than the caption, 10 becoming 7, but at least 1, since Qt accepts only
    // sizes above 0.
    font.setPointSize(std::max(1, font.pointSize() - 3));
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    aCanvas.setFont(font);
    const QString keys = ShortCut().toString(QKeySequence::NativeText);
    // Measured after the smaller font is set, so the width is that of the text as drawn.
    const int w = aCanvas.fontMetrics().horizontalAdvance(keys);
    const int h = aCaptionRect.height();
    // Adds position and size because QRect::right() and bottom() lie one pixel short of the true
    // edge.
    const int right = aCaptionRect.x() + aCaptionRect.width(), bottom = aCaptionRect.y() + aCaptionRect.height();
    const int b = aOffset / 2;
    // Short key texts get a badge based on the caption height, longer ones a badge that grows with
    // the text. For a caption of 100 by 40 at 0, 0 and an offset of 8, a text of 30 gives left 52
    // and width 44, a text of 50 gives left 42 and width 54.
    const int left = h - aOffset < w ? right - w - aOffset : right - h - aOffset;
    const QRect badge(left, aCaptionRect.y() + b, (right - b) - left, (bottom - b) - (aCaptionRect.y() + b));
    // Starts 15 darker than the button's face, so the badge stands out; the hover or pushed
    // shading is applied on top of that.
    const TColor fill = DarkenColor(ColorToRGB(StyleColor(style, QStringLiteral("colors\\bc"))), 15);
    FillStateShape(aCanvas, badge, fState, fill, aCorner, std::min(badge.width() / 5, badge.height() / 5) / 2);
    if (penWidth > 0) {
        aCanvas.setBrush(Qt::NoBrush);
        aCanvas.setPen(QPen(TColorToQColor(fill), penWidth));
        DrawButtonShape(aCanvas, InsideRect(badge, penWidth), aCorner);
    }
    aCanvas.setPen(PaintColor(StyleColor(style, QStringLiteral("colors\\fc")), clBtnText));
    aCanvas.drawText(badge, flags, keys);
}

} // namespace dunel
