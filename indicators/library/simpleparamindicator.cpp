/*
 * Draws one parameter's value as text and, on hover, lists it in a pop-up in three number bases.
 * Each drawing takes its font, flags and colour from a cached look and keeps the font and flags in
 * members, because the pop-up is filled from them later. A drawing made while the pop-up is
 * visible refills it, so its lines follow the value. The pop-up itself knows only lines of text
 * and a hovered row; a click hands the row number back to the indicator, which stores it as the
 * base.
 */
#include "indicators/library/simpleparamindicator.h"

#include "foundation/formatsettings.h"
#include "foundation/helpers.h"
#include "foundation/ui/colors.h"
#include "foundation/ui/guard.h"
#include "indicators/framework/sizetext.h"
#include "indicators/library/styleprops.h"

#include <QMouseEvent>
#include <QPainter>

namespace dunel {

// The names given here are the parts of the paths that Look reads, such as align\h and align\ww,
// so a setting renamed here must be renamed there too.
void TSimpleParamIndicatorStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    // The colour is added beneath the returned font property, where Look finds it as f\color.
    const ICustomXMLPropertyPtr font = InitPropsFontDefault();
    InitPropColor(font, QStringLiteral("color"), QStringLiteral("c"), QStringLiteral("Цвет текста"));
    const ICustomXMLPropertyPtr align =
        Props()->NewProperty(QStringLiteral("align"), QStringLiteral("al"), cpetPage, QStringLiteral("Положение"));
    InitPropAlignH(align, QStringLiteral("h"), QStringLiteral("h"), QStringLiteral("По горизонтали"));
    InitPropAlignV(align, QStringLiteral("v"), QStringLiteral("v"), QStringLiteral("По вертикали"));
    align->Properties()->NewProperty(QStringLiteral("ww"), QStringLiteral("ww"), cpetCheckBox, QStringLiteral("Переносить по словам"));
}

// Text that can't be read as a number counts as 0. The text 10 with no decimals and a size of 1
// gives 10, then the two hexadecimal digits 0A, then the eight binary digits of 00001010. The
// order of the lines matters, since PopupItemClick stores the row number as the base.
QStringList SimpleParamPopupLines(const QString& aValueText, int aDecimals, int aDataSize) {
    const double value = StrToFloatDefAnySep(aValueText, 0, DefaultFormatSettings());
    // Rounded, then its low 32 bits: a negative value shows its two's
    // complement.
    const auto n = static_cast<uint32_t>(RoundedBits(value, 8));
    // A byte takes 2 hexadecimal or 8 binary digits, so a size of 2 pads the lines to 4 and 16
    // digits.
    const int bytes = aDataSize > 0 ? aDataSize : 1;
    return {FloatToStrFixed(value, std::max(0, aDecimals), DefaultFormatSettings()), BaseDigitsText(n, kBaseHex, 2 * bytes),
            BaseDigitsText(n, kBaseBin, 8 * bytes)};
}

// ---- the pop-up -------------------------------------------------------------------

TSimpleParamPopupForm::TSimpleParamPopupForm(TSimpleParamIndicator* aOwner) : TLyxPopupForm(aOwner), fOwner(aOwner) {
    // Without tracking, Qt sends move events only while a button is held, and the highlight would
    // not follow a plain hover.
    setMouseTracking(true);
}

void TSimpleParamPopupForm::SetItemHeight(int aValue) {
    if (aValue == fItemHeight) return;
    fItemHeight = aValue;
    update();
}

// This update also shows new flags and shifts, whose setters ask for no repaint of their own.
void TSimpleParamPopupForm::SetItems(const QStringList& aItems) {
    fItems = aItems;
    update();
}

void TSimpleParamPopupForm::paintEvent(QPaintEvent* aEvent) {
    TLyxPopupForm::paintEvent(aEvent);
    // Qt does not support exceptions leaving an event handler, so the painting runs inside the
    // guard.
    RunGuarded(
        [this] {
            QPainter painter(this);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
            painter.setFont(font());
            for (int i = 0; i < fItems.size(); ++i) {
                const QRect band(0, i * fItemHeight, width(), fItemHeight);
                const bool hover = i == fHoverItemIndex;
                painter.fillRect(band, TColorToQColor(hover ? clHighlight : clWindow));
                painter.setPen(TColorToQColor(hover ? clHighlightText : clWindowText));
                // The lines keep the indicator's alignment of digits.
                DrawNumber(painter, fItems[i], fFlags, band.adjusted(5, 0, -5, 0), fShiftAfter, fShiftBefore);
            }
        },
        {}, TGuardShow::LogOnly);
}

void TSimpleParamPopupForm::mouseMoveEvent(QMouseEvent* aEvent) {
    TLyxPopupForm::mouseMoveEvent(aEvent);
    // The height is 0 until FillPopup sets it, and the next line divides by it.
    if (fItemHeight <= 0) return;
    const int row = (static_cast<int>(aEvent->position().y()) - fContentRect.y()) / fItemHeight;
    if (row < 0 || row >= fItems.size() || row == fHoverItemIndex) return;
    fHoverItemIndex = row;
    update();
}

void TSimpleParamPopupForm::mouseReleaseEvent(QMouseEvent* aEvent) {
    TLyxPopupForm::mouseReleaseEvent(aEvent);
    // The row is still -1 when the mouse has not moved over a line yet; PopupItemClick ignores
    // that.
    if (aEvent->button() == Qt::LeftButton && fOnItemClick) RunGuarded([this] { fOnItemClick(fHoverItemIndex); });
}

// ---- the indicator ----------------------------------------------------------------

TSimpleParamIndicator::TSimpleParamIndicator(QWidget* aOwner) : TCustomParamIndicator(aOwner) {
    fIndicatorStylesClass = &TSimpleParamIndicatorStyles::Class();
    CreateDrawBitmap();
}

// Returns a reference to the one cached look, which the next call may overwrite. The style
// pointer, the owner's size and the base font together are the key.
const TSimpleParamIndicator::TLook& TSimpleParamIndicator::Look(const QFont& aBaseFont) {
    const IIndicatorStylesPtr style = Style();
    const QWidget* owner = IndicatorOwner(this);
    const QSize ownerSize = owner ? owner->size() : QSize();
    if (fLook.Valid && fLook.Style == style.get() && fLook.OwnerSize == ownerSize && fLook.BaseFont == aBaseFont) return fLook;
    fLook = TLook{.Valid = true, .Style = style.get(), .OwnerSize = ownerSize, .BaseFont = aBaseFont, .Font = aBaseFont, .Color = {}, .Flags = 0};
    fLook.Flags = StyleTextFlags(style, QStringLiteral("align\\h"), QStringLiteral("align\\v"), QStringLiteral("align\\ww"));
    // The style's font settings are applied on top of the base font copied in above.
    ApplyStyleFont(style, QStringLiteral("f"), fLook.Font, this);
    // Without a colour of its own the text takes the window's text colour.
    fLook.Color = PaintColor(StyleColor(style, QStringLiteral("f\\color")), clWindowText);
    return fLook;
}

// The cache compares only the style's pointer, so settings changed within the same style object
// would go unnoticed without this.
void TSimpleParamIndicator::StyleApplied() {
    fLook.Valid = false;
    TCustomParamIndicator::StyleApplied();
}

// The font and flags are copied into members before the content is drawn, because FillPopup reads
// them both here and on a later hover.
void TSimpleParamIndicator::DrawBackground(QPainter& aCanvas) {
    TCustomParamIndicator::DrawBackground(aCanvas);
    const TLook& look = Look(aCanvas.font());
    fDrawFlags = look.Flags;
    fDrawFont = look.Font;
    aCanvas.setFont(fDrawFont);
    aCanvas.setBrush(Qt::NoBrush);
    aCanvas.setPen(look.Color);
    DrawContent(aCanvas, DrawRect(), fDrawFlags);
    if (fPopup && fPopup->isVisible()) FillPopup();
}

void TSimpleParamIndicator::enterEvent(QEnterEvent* aEvent) {
    TCustomParamIndicator::enterEvent(aEvent);
    RunGuarded([this] {
        const ICustomXMLPropertyPtr base = Prop(QStringLiteral("AsNum\\base"));
        // Hovering does nothing unless the indicator has a customisation node and its base setting
        // may be customised, since a click on a line could not be stored otherwise.
        if (!CustomizeNode() || !base || !base->CanCustomize() || IsSecretParameter()) return;
        ShowPopup();
    });
}

void TSimpleParamIndicator::IndicatorMouseLeave() {
    TCustomParamIndicator::IndicatorMouseLeave();
    // Closed a moment later, unless the mouse has gone over the pop-up; one
    // still waiting to be shown is not shown any more.
    if (fPopup) fPopup->CloseUp(true);
}

// The pop-up is made on the first hover and reused afterwards, so other methods must expect a null
// fPopup until then.
void TSimpleParamIndicator::ShowPopup() {
    if (!fPopup) {
        fPopup = new TSimpleParamPopupForm(this);
        fPopup->SetOwnerControl(this);
        // Clicking the pop-up must not take the keyboard focus from the window in use.
        fPopup->setFocusPolicy(Qt::NoFocus);
        fPopup->hide();
        fPopup->SetShowAfterInterval(500);
        fPopup->SetDontCloseIfMouseOver(true);
        fPopup->SetOnItemClick([this](int aIndex) { PopupItemClick(aIndex); });
    }
    // Three lines, each as high as the indicator's own drawing area; the 3 must match the number
    // of lines SimpleParamPopupLines returns.
    fPopup->resize(width(), 3 * DrawRect().height());
    FillPopup();
    fPopup->Popup();
}

// Needs an existing fPopup: ShowPopup creates it first and DrawBackground checks it.
void TSimpleParamIndicator::FillPopup() {
    fPopup->setFont(fDrawFont);
    fPopup->SetItemHeight(DrawRect().height());
    fPopup->SetFlags(fDrawFlags);
    const TNumberFormat format = NumberFormat();
    fPopup->SetShiftBefore(format.ShiftBefore);
    fPopup->SetShiftAfter(format.ShiftAfter);
    const auto [kind, text] = GetValueText();
    (void)kind;
    // The secret check is repeated here because redraws refill an open pop-up without passing
    // through enterEvent again.
    fPopup->SetItems(IsSecretParameter() ? QStringList{}
                                         : SimpleParamPopupLines(text, Prop(QStringLiteral("AsNum\\Count"))->AsInt(), ParamDataSize()));
}

// The row number is the stored value: 0 decimal, 1 hexadecimal, 2 binary.
void TSimpleParamIndicator::PopupItemClick(int aIndex) {
    if (aIndex < 0) return;
    const ICustomXMLPropertyPtr base = Prop(QStringLiteral("AsNum\\base"));
    // The choice is the user's: it goes into the customisation layer.
    const bool mode = base->CustomizeMode();
    base->SetCustomizeMode(true);
    base->SetAsInt(aIndex);
    // The former mode is put back so that later writes to the property go to the same layer as
    // before the click.
    base->SetCustomizeMode(mode);
}

} // namespace dunel
