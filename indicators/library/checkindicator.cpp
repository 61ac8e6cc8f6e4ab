/*
 * Shows a parameter's value or one of its bits as a box and writes the user's toggles back.
 * Incoming values pass through ReadCheckedState, which stores the state and lets the group follow
 * on screen only. A click or the space bar goes through SetChecked, which stores the state first,
 * because DoWrite computes the value from it, and moves the group only after a successful write.
 * DrawBackground also leaves the box's rectangle in fChkRect, which the mouse test relies on. An
 * update scope on each other member keeps group steps from calling one another in circles.
 */
#include "indicators/library/checkindicator.h"

#include "controls/formmsg.h"
#include "controls/msghintwindow.h"
#include "customprops/propertyeditor.h"
#include "foundation/exceptions.h"
#include "foundation/helpers.h"
#include "foundation/lockers.h"
#include "foundation/ui/colors.h"
#include "foundation/ui/drawing.h"
#include "foundation/ui/guard.h"
#include "indicators/library/styleprops.h"
#include "orn/model/parameterintf.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace dunel {

namespace {

// Shape numbers handed to DrawShape for the mark of a radio button and of a check box.
constexpr int kShapeDisc = 0;
constexpr int kShapeCheckMark = 12;

// A rectangle's outline of aPenWidth kept inside it.
QRectF InsideOutline(const QRect& aRect, int aPenWidth) {
    // A pen is centred on its path, so half of its width would fall outside: a pen of 3 moves each
    // side in by 1.5.
    const double half = aPenWidth / 2.0;
    return QRectF(aRect).adjusted(half, half, -half, -half);
}

} // namespace

void TCheckIndcrStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    const ICustomXMLPropertyPtr chk = Props()->NewProperty(QStringLiteral("chk"), QStringLiteral("chk"), cpetPage, QStringLiteral("Галочка"));
    InitPropColor(chk, QStringLiteral("bg"), QStringLiteral("bg"), QStringLiteral("Цвет фона"));
    InitPropColor(chk, QStringLiteral("fr"), QStringLiteral("fr"), QStringLiteral("Цвет рамки"))->SetValue(QStringLiteral("black"));
    InitPropColor(chk, QStringLiteral("fc"), QStringLiteral("fc"), QStringLiteral("Цвет галочки"))->SetValue(QStringLiteral("black"));
    InitPropColor(chk, QStringLiteral("bc"), QStringLiteral("bc"), QStringLiteral("Цвет фона галочки"))->SetValue(QStringLiteral("white"));
    // The stored value is the index in this list, so the order of the entries must stay: 1 is the
    // centre.
    NewIndexComboProperty(chk->Properties(), QStringLiteral("va"), QStringLiteral("va"),
                          {QStringLiteral("По верхнему/левому краю"), QStringLiteral("По центру"),
                           QStringLiteral("По нижнему/правому краю")},
                          QStringLiteral("Выравнивание"));
    // Index 0 is the check box; DrawBackground takes any other index as a radio button.
    NewIndexComboPropertyFromText(chk->Properties(), QStringLiteral("kind"), QStringLiteral("k"), QStringLiteral("Флажок,Переключатель"),
                                  QStringLiteral("Вид"));
}

TCheckIndcr::TCheckIndcr(QWidget* aOwner) : TCustomParamIndicator(aOwner) {
    fIndicatorStylesClass = &TCheckIndcrStyles::Class();
    CreateDrawBitmap();
    // Focus by Tab and by click; without focus the space bar would not reach keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
}

void TCheckIndcr::DoInitProps() {
    TCustomParamIndicator::DoInitProps();
    const ICustomXMLPropertiesPtr chk =
        Props()->NewProperty(QStringLiteral("chk"), QStringLiteral("chk"), cpetGroup, QStringLiteral("Галочка"))->Properties();
    // No default is set here: without a value the whole parameter counts, which differs from bit
    // 0.
    chk->NewProperty(QStringLiteral("bit"), QStringLiteral("b"), cpetEditNumber, QStringLiteral("Бит"));
    chk->NewProperty(QStringLiteral("not"), QStringLiteral("n"), cpetCheckBox, QStringLiteral("NOT"))->SetAsBool(false);
    chk->NewProperty(QStringLiteral("group"), QStringLiteral("g"), cpetEditNumber, QStringLiteral("Группа"));
}

int TCheckIndcr::GroupIndex() { return Prop(QStringLiteral("chk\\group"))->AsInt(); }

// Changes the look only: nothing is written and the group is not told, so UpdateCheckRadioGroup
// can call it on other members.
void TCheckIndcr::SetCheckedState(TCheckIndcrState aValue) {
    if (fChkCheckedState == aValue) return;
    fChkCheckedState = aValue;
    Redraw();
}

// Without a parameter the value counts as false, so NOT alone then gives a checked box. The new
// state is stored before the group step, which reads it from the field.
void TCheckIndcr::ReadCheckedState() {
    bool value = false;
    if (const IParameterPtr param = Parameter()) {
        const uint32_t v = param->Data()->AsCardinal();
        const ICustomXMLPropertyPtr bit = Prop(QStringLiteral("chk\\bit"));
        // Bit 3 of 08 gives (8 >> 3) & 1 = 1. The mask with 31 keeps the shift within the 32 bits
        // of the value, so bit 35 reads bit 3.
        value = bit->HasAnyValue() ? ((v >> (bit->AsInt() & 31)) & 1u) != 0 : v != 0;
    }
    // Unequal booleans act as an exclusive or: NOT turns the value round, and DoWrite undoes it
    // the same way.
    const bool checked = value != Prop(QStringLiteral("chk\\not"))->AsBool();
    const TCheckIndcrState state = checked ? chinstChecked : chinstUnchecked;
    if (state == fChkCheckedState) return;
    fChkCheckedState = state;
    UpdateCheckRadioGroup(true);
}

void TCheckIndcr::DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) {
    TCustomParamIndicator::DoParamChanged(aParam, aNeedRedraw);
    if (aParam != Parameter()) return;
    ReadCheckedState();
    aNeedRedraw = true;
}

// The caller has already stored the wanted state. On failure the state is read back before the
// redraw, so that the box does not show a value that was never written.
bool TCheckIndcr::WriteState() {
    try {
        Write();
        return true;
    } catch (const std::exception& e) {
        // The controller keeps its state: the box shows it again.
        ReadCheckedState();
        Redraw();
        AddErrorMsg(QStringLiteral("Ошибка"), ExceptionMessage(e), msmBalloon, nullptr, this);
        return false;
    }
}

void TCheckIndcr::SetChecked(bool aChecked) {
    const TCheckIndcrState state = aChecked ? chinstChecked : chinstUnchecked;
    // Stops a click on a checked group member from writing again.
    if (state == fChkCheckedState) return;
    fChkCheckedState = state;
    // After a failed write the other members are left unwritten.
    if (WriteState()) UpdateCheckRadioGroup(false);
}

// A checked member unchecks all others of its group. An unchecked one checks just the first other
// member in the list's order and stops there.
void TCheckIndcr::UpdateCheckRadioGroup(bool aRead) {
    const int group = GroupIndex();
    if (IsUpdating() || group == 0) return;
    const bool checked = fChkCheckedState == chinstChecked;
    for (const IIndicatorPtr& indicator : IndicatorsList()->ToArray()) {
        auto* other = dynamic_cast<TCheckIndcr*>(indicator->GetControl());
        if (!other || other == this || other->Destroying() || other->GroupIndex() != group) continue;
        // Its own group step stays out of this one.
        const TUpdateScope update(*other);
        other->SetCheckedState(checked ? chinstUnchecked : chinstChecked);
        // Must follow SetCheckedState, since DoWrite takes the value from the stored state. It
        // runs even for a member whose state was already right.
        if (!aRead) other->WriteState();
        // An unchecked member hands the check to the first other one.
        if (!checked) break;
    }
}

// Turns the stored state into the parameter's value. Without a parameter there is nothing to
// write, and a redraw is asked for only in a group.
void TCheckIndcr::DoWrite(bool& aRedraw) {
    TCustomParamIndicator::DoWrite(aRedraw);
    const IParameterPtr param = Parameter();
    if (!param) {
        aRedraw = GroupIndex() > 0;
        return;
    }
    const bool desired = (fChkCheckedState == chinstChecked) != Prop(QStringLiteral("chk\\not"))->AsBool();
    const IOrnDataProviderPtr data = param->Data();
    const ICustomXMLPropertyPtr bit = Prop(QStringLiteral("chk\\bit"));
    if (!bit->HasAnyValue()) {
        data->SetAsCardinal(desired ? 1 : 0);
    } else {
        // The other bits are read and kept: clearing bit 2 of 0F has mask 04 and gives 0B. The
        // unsigned 1 lets the shift reach bit 31.
        const uint32_t mask = 1u << (bit->AsInt() & 31);
        const uint32_t value = data->AsCardinal();
        data->SetAsCardinal(desired ? value | mask : value & ~mask);
    }
    param->WriteData(true);
    aRedraw = true;
}

void TCheckIndcr::IndicatorMouseUp(QMouseEvent* aEvent) {
    TCustomParamIndicator::IndicatorMouseUp(aEvent);
    if (ReadOnly() || aEvent->button() != Qt::LeftButton) return;
    // Uses the rectangle of the last drawing, so a click counts only once the box has been drawn.
    if (!PtInRectInclusive(aEvent->position().toPoint(), fChkRect)) return;
    // In a group a click always checks; alone it toggles.
    SetChecked(GroupIndex() > 0 || fChkCheckedState != chinstChecked);
}

void TCheckIndcr::keyPressEvent(QKeyEvent* aEvent) {
    TCustomParamIndicator::keyPressEvent(aEvent);
    if (aEvent->key() != Qt::Key_Space || ReadOnly()) return;
    RunGuarded([this] {
        SetChecked(GroupIndex() > 0 || fChkCheckedState != chinstChecked);
        if (focusPolicy() != Qt::NoFocus && !hasFocus()) setFocus();
    });
}

void TCheckIndcr::focusInEvent(QFocusEvent* aEvent) {
    TCustomParamIndicator::focusInEvent(aEvent);
    // Brings up the dotted frame that DrawBackground draws only with focus; focusOutEvent removes
    // it the same way.
    Redraw();
}

void TCheckIndcr::focusOutEvent(QFocusEvent* aEvent) {
    TCustomParamIndicator::focusOutEvent(aEvent);
    Redraw();
}

void TCheckIndcr::DrawBackground(QPainter& aCanvas) {
    // The first drawing fetches the state, since a new indicator starts as chinstNull.
    if (fChkCheckedState == chinstNull) ReadCheckedState();
    TCustomParamIndicator::DrawBackground(aCanvas);
    const IIndicatorStylesPtr style = Style();
    // With another style set no box is drawn and fChkRect keeps its former value.
    if (!std::dynamic_pointer_cast<TCheckIndcrStyles>(style)) return;
    // One list places the box both ways; its flags are the placement
    // flags of SquareInRect.
    const ICustomXMLPropertyPtr va = StyleProp(style, QStringLiteral("chk\\va"));
    const int flags = style->PropDTFlag_AlignV(va) | style->PropDTFlag_AlignH(va);
    const QRect square = SquareInRect(DrawRect(), flags);
    // The margin is a tenth of the side, at least 1. In a 40 x 30 area the square is 30 wide, so g
    // is 3, the pen 1 and the box 24 wide.
    const int g = std::max(1, square.width() * 10 / 100);
    const int penWidth = g < 3 ? 1 : g / 2;
    fChkRect = InflateRectBy(square, -g, -g);

    aCanvas.save();
    if (const TColor bg = StyleColor(style, QStringLiteral("chk\\bg")); IsPaintColor(bg))
        aCanvas.fillRect(square, TColorToQColor(bg));
    const TColor frame = StyleColor(style, QStringLiteral("chk\\fr"));
    if (IsPaintColor(frame)) aCanvas.setPen(QPen(TColorToQColor(frame), penWidth));
    else aCanvas.setPen(Qt::NoPen);
    const TColor inside = StyleColor(style, QStringLiteral("chk\\bc"));
    aCanvas.setBrush(IsPaintColor(inside) ? QBrush(TColorToQColor(inside)) : QBrush(Qt::NoBrush));
    const ICustomXMLPropertyPtr kind = StyleProp(style, QStringLiteral("chk\\kind"));
    const bool radio = kind && kind->HasAnyValue() && kind->AsInt() != 0;
    QRect inner;
    if (radio) {
        // Without a frame the outline is not moved in, so the fill reaches the edge of the box.
        aCanvas.drawEllipse(InsideOutline(fChkRect, IsPaintColor(frame) ? penWidth : 0));
        // The disc gets twice the check mark's margin: with g = 3 a box of 24 leaves 12 for the
        // disc and 18 for the check mark.
        inner = InflateRectBy(fChkRect, -2 * g, -2 * g);
    } else {
        aCanvas.drawRect(InsideOutline(fChkRect, IsPaintColor(frame) ? penWidth : 0));
        inner = InflateRectBy(fChkRect, -g, -g);
    }
    if (fChkCheckedState == chinstChecked) {
        const QColor mark = TColorToQColor(StyleColor(style, QStringLiteral("chk\\fc")));
        aCanvas.setPen(QPen(mark, 1));
        aCanvas.setBrush(mark);
        DrawShape(aCanvas, inner, radio ? kShapeDisc : kShapeCheckMark, 0);
    }
    if (hasFocus()) {
        aCanvas.setBrush(Qt::NoBrush);
        aCanvas.setPen(QPen(TColorToQColor(clWindowText), 1, Qt::DotLine));
        // The focus frame surrounds the whole drawing area, not just the box.
        aCanvas.drawRect(InsideOutline(DrawRect(), 1));
    }
    aCanvas.restore();
}

} // namespace dunel
