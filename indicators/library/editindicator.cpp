/*
 * Lets the user edit one parameter's value in a line edit and sends it to the controller at a
 * commit. Keys and focus loss reach TIndicatorLineEdit, which hands them to TParamEditBox; that
 * class calls the indicator's Write, whose DoWrite comes back to WriteValue. Values going the
 * other way arrive in DoParamChanged and reach the box through LoadText. The modified flag ties
 * both paths together: typing sets it, a write or a load that changes the text clears it, and
 * leaving the box commits only while it is set. Conversion errors travel as exceptions up to
 * Apply.
 */
#include "indicators/library/editindicator.h"

#include "controls/formmsg.h"
#include "controls/msghintwindow.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/helpers.h"
#include "foundation/lockers.h"
#include "foundation/strings.h"
#include "foundation/ui/colors.h"
#include "foundation/ui/guard.h"
#include "indicators/library/styleprops.h"
#include "orn/model/dataproviders.h"
#include "orn/model/parameterintf.h"
#include "orn/model/valuetext.h"

#include <QKeyEvent>
#include <QPainter>

namespace dunel {

namespace {

const QString kNum = QStringLiteral("num");
const QString kAsNumBase = QStringLiteral("AsNum\\base");

// The radix of a base setting: 1 hexadecimal, 0 decimal, any other binary.
int Radix(int aBase) {
    if (aBase == kBaseHex) return 16;
    if (aBase == kBaseDec) return 10;
    return 2;
}

// Keys that mean the decimal separator: "," and ".", and the two keys in
// their place on a Russian keyboard (as code points of the older code page
// and as the letters themselves).
bool IsSeparatorKey(QChar aChar) {
    switch (aChar.unicode()) {
    case u',':
    case u'.':
    case 225:
    case 254:
    case u'б':
    case u'ю': return true;
    default: return false;
    }
}

// aText as a number in aRadix. A digit beyond the base ("G" in
// hexadecimal) makes no number in it: BaseStrToInt64 would weigh it all
// the same and the controller would get a value nobody typed.
int64_t ReadInBase(const QString& aText, int aRadix) {
    for (const QChar c : aText) {
        // A minus sign is no digit either, so "1-f" in radix 16 and "12-4" in radix 10 both end
        // here.
        if (DigitValue(c, aRadix) < 0)
            throw Exception(Format(QStringLiteral("Значение '%s' не является числом в системе счисления с основанием %d!"), {aText, aRadix}));
    }
    return BaseStrToInt64(aText, aRadix);
}

} // namespace

// The kind of provider decides how the text is checked. Float and cardinal texts are parsed here
// only to raise a readable message, and the parsed number is dropped: the SetAsString at the end
// does the storing. The other kinds have no parse of their own here, so SetAsString is tried and
// its EConvertError reworded.
void SetValueText(const IOrnDataProviderPtr& aData, const QString& aText) {
    IOrnDataProvider* data = aData.get();
    if (dynamic_cast<TFloatDataProvider*>(data)) {
        double value = 0;
        if (!TryValueTextToFloat(aText, value)) throw EConvertError(NotANumberMessage(aText));
    } else if (dynamic_cast<TCardinalDataProvider*>(data)) {
        int32_t value = 0;
        // Zero is the success code; "12a" gives another one and is refused before the data is
        // touched.
        if (ParseIntegerText(aText, value) != 0)
            throw EConvertError(NotAnIntegerMessage(aText));
    } else {
        try {
            aData->SetAsString(aText);
            // The text is stored already; going on would set it a second time below.
            return;
        } catch (const EConvertError&) {
            // The kind is asked for only after the failure, since it changes nothing but the
            // wording.
            if (dynamic_cast<THexStringDataParameter*>(data))
                throw EConvertError(Format(QStringLiteral("Значение '%s' не является набором байтов: нужны пары шестнадцатеричных "
                                                          "цифр через пробел (например, 0A 1F)!"),
                                           {aText}));
            throw EConvertError(Format(QStringLiteral("Значение '%s' содержит знаки, которые нельзя записать в блок!"), {aText}));
        }
    }
    // Stands outside the try, so whatever this call raises reaches the caller unchanged.
    aData->SetAsString(aText);
}

void TEditIndcrStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    const ICustomXMLPropertyPtr font = InitPropsFontDefault();
    // The long names given here are the ones DrawBackground looks up under "f\"; a renamed
    // property has to be renamed there too.
    InitPropColor(font, QStringLiteral("color"), QStringLiteral("c"), QStringLiteral("Цвет текста"));
    InitPropColor(font, QStringLiteral("FGColorErr"), QStringLiteral("fgce"), QStringLiteral("Цвет ошибки"));
    InitPropColor(font, QStringLiteral("FGColorModif"), QStringLiteral("fgcm"), QStringLiteral("Цвет изменения"));
    InitPropAlignH(font, QStringLiteral("ha"), QStringLiteral("ha"), QStringLiteral("Выравнивание по горизонтали"));
}

// ---- the box ----------------------------------------------------------------------

TIndicatorLineEdit::TIndicatorLineEdit(TIndicatorCustomControl* aIndicator, TParamEditBox* aBox)
    : QLineEdit(aIndicator), fIndicator(aIndicator), fBox(aBox) {
    setFrame(false);
    // No context menu of the box's own.
    setContextMenuPolicy(Qt::NoContextMenu);
}

void SayWhyReadOnly(QWidget* aBox, const QKeyEvent* aEvent, bool aViewMode, bool& aSaid) {
    const QString typed = aEvent->text();
    // Arrow keys carry no text, and Enter or Ctrl+C carry a control character, so none of them
    // counts as an attempt to edit. Backspace and Delete are named because their text is not
    // printable either.
    const bool edits = (!typed.isEmpty() && typed[0].isPrint()) || aEvent->key() == Qt::Key_Backspace ||
                       aEvent->key() == Qt::Key_Delete;
    if (!edits || aSaid) return;
    aSaid = true;
    AddWarningMsg(QStringLiteral("Изменение недоступно"),
                  aViewMode ? QStringLiteral("Значение сейчас только показывается: данные из блока не получаются (опрос "
                                             "остановлен или открыта запись из архива). Чтобы изменить значение в блоке, "
                                             "нажмите \"Получать данные\" на вкладке \"Блок\".")
                            : QStringLiteral("Это значение прошивка показывает только для чтения."),
                  msmBalloon, nullptr, aBox);
}

// The box's handler sees each key before QLineEdit does. KeyDown looks at the key code, and
// KeyPress, which looks at the typed character, runs only if KeyDown left the key alone. A key
// that either of them takes must not reach QLineEdit, or it would act twice.
void TIndicatorLineEdit::keyPressEvent(QKeyEvent* aEvent) {
    if (isReadOnly()) RunGuarded([&] { SayWhyReadOnly(this, aEvent, fIndicator->ReadOnly(), fReadOnlySaid); });
    bool taken = false;
    RunGuarded([&] { taken = fBox->KeyDown(aEvent) || fBox->KeyPress(aEvent); });
    if (!taken) QLineEdit::keyPressEvent(aEvent);
}

void TIndicatorLineEdit::focusOutEvent(QFocusEvent* aEvent) {
    QLineEdit::focusOutEvent(aEvent);
    // Arms the read-only explanation again, so the next visit to the box can show it once more.
    fReadOnlySaid = false;
    RunGuarded([this] { fBox->Exit(); });
}

// QLineEdit goes first, so the caret and selection are already in place when the indicator hears
// of the click.
void TIndicatorLineEdit::mousePressEvent(QMouseEvent* aEvent) {
    QLineEdit::mousePressEvent(aEvent);
    fIndicator->ChildMouseDown(this, aEvent);
}

void TIndicatorLineEdit::mouseReleaseEvent(QMouseEvent* aEvent) {
    QLineEdit::mouseReleaseEvent(aEvent);
    fIndicator->ChildMouseUp(this, aEvent);
}

TParamEditBox::TParamEditBox(TCustomParamIndicator& aIndicator, std::function<void()> aOnModifiedChanged)
    : fIndicator(aIndicator), fOnModifiedChanged(std::move(aOnModifiedChanged)), fEdit(new TIndicatorLineEdit(&aIndicator, this)) {
    // Catches changes by the user and also those made by StepValue and the sign key through
    // setText. The indicator is the context object, so the connection ends when it is destroyed.
    QObject::connect(fEdit, &QLineEdit::textChanged, &aIndicator, [this] {
        if (!fIndicator.IsUpdating()) SetModified(true);
    });
}

ICustomXMLPropertyPtr TParamEditBox::Prop(const QString& aFullName) { return fIndicator.Props()->FindPropertyByFullName(aFullName); }

void TParamEditBox::PropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) {
    // The text follows the base at once.
    if (aProp == Prop(kAsNumBase))
        if (const IParameterPtr param = fIndicator.Parameter()) {
            // The value is the same but its text differs, as 10 becomes "A" in hexadecimal. The
            // change is queued as if the parameter itself had changed, so the text takes the same
            // path as an arriving value.
            fIndicator.QueueParameterChange(param);
            aRedraw = false;
        }
}

// The callback runs only when the flag flips: typing "25" into an unmodified box calls it once, at
// the first character.
void TParamEditBox::SetModified(bool aValue) {
    if (fModified == aValue) return;
    fModified = aValue;
    if (fOnModifiedChanged) fOnModifiedChanged();
}

// A false result means no parameter or an identical text. In both cases the modified flag stays as
// it was, which callers that need it cleared must do themselves.
bool TParamEditBox::LoadText() {
    const IParameterPtr param = fIndicator.Parameter();
    if (!param) return false;
    const TNumberFormat format = fIndicator.NumberFormat();
    const IOrnDataProviderPtr data = param->Data();
    // With a base set, the value is taken as an unsigned number and spelled in that radix; without
    // one, the provider's own text is used. WriteValue makes the same choice, so a text shown here
    // can be read back there.
    const QString text = format.Base ? Int64ToBaseStr(Radix(*format.Base), data->AsCardinal()) : data->AsString();
    // Setting an identical text would still move the caret to the end, so an unchanged value
    // leaves the box alone.
    if (fEdit->text() == text) return false;
    {
        // The box's change handler must not take this for typing.
        const TUpdateScope update(fIndicator);
        fEdit->setText(text);
    }
    SetModified(false);
    return true;
}

QString TParamEditBox::SafeMessage(const QString& aMessage, const QString& aText) {
    // An empty text has to leave early: replacing an empty string in a QString inserts the
    // asterisks around each character of the message.
    if (!fIndicator.IsSecretParameter() || aText.isEmpty()) return aMessage;
    QString message = aMessage;
    return message.replace(aText, QStringLiteral("****"));
}

// Nothing is thrown to the caller for a std::exception: it ends as a balloon at the box. The text
// is copied first because LoadText overwrites the box in the handler, while the message still has
// to be searched for what was typed.
void TParamEditBox::Apply() {
    const QString text = fEdit->text();
    try {
        // A check only, made before Write so that a bad text never gets that far. Comma and point
        // are both accepted: "1,5" is tested as "1.5", but the text in the box stays as typed.
        if (Prop(kNum)->AsBool()) {
            QString number = text;
            number.replace(u',', u'.');
            double value = 0;
            if (!TryStrToFloat(number, value, FixedFormatSettings())) throw EConvertError(NotANumberMessage(text));
        }
        fIndicator.Write();
    } catch (const std::exception& e) {
        LoadText();
        // Needed besides LoadText, which leaves the flag alone when the box already shows the
        // parameter's text. A flag left set would commit the same text again when the box loses
        // the focus.
        SetModified(false);
        AddErrorMsg(QStringLiteral("Ошибка"), SafeMessage(ExceptionMessage(e), text), msmBalloon, nullptr, fEdit);
    }
}

// Runs inside the indicator's Write. A text that cannot be converted throws before WriteData, so
// nothing is sent, and the modified flag is cleared only after WriteData has returned without an
// exception.
void TParamEditBox::WriteValue() {
    const IParameterPtr param = fIndicator.Parameter();
    if (!param) return;
    const QString text = fEdit->text();
    const TNumberFormat format = fIndicator.NumberFormat();
    const IOrnDataProviderPtr data = param->Data();
    if (!format.Base) SetValueText(data, text);
    else data->SetAsCardinal(static_cast<uint32_t>(ReadInBase(text, Radix(*format.Base))));
    param->WriteData(true);
    SetModified(false);
}

void TParamEditBox::Exit() {
    if (fModified) Apply();
}

// Enter commits even an unmodified text, unlike Exit, which asks for the flag first.
bool TParamEditBox::KeyDown(QKeyEvent* aEvent) {
    switch (aEvent->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: Apply(); return true;
    case Qt::Key_Escape: LoadText(); return true;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // Without the setting, the arrows are left to QLineEdit.
        const ICustomXMLPropertyPtr use = Prop(QStringLiteral("step\\use"));
        if (!use || !use->AsBool()) return false;
        // Shift and Ctrl each select the big step; holding both makes no difference.
        StepValue(aEvent->key() == Qt::Key_Up, aEvent->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
        return true;
    }
    default: return false;
    }
}

void TParamEditBox::StepValue(bool aUp, bool aBig) {
    const double step = Prop(aBig ? QStringLiteral("step\\big") : QStringLiteral("step\\small"))->AsFloat();
    // A text that is no number counts as 0, so with a small step of 0.5 the Down key turns "x"
    // into -0.5.
    const double value = StrToFloatDefAnySep(fEdit->text(), 0, DefaultFormatSettings());
    // Shown only; the controller gets it at the commit.
    fEdit->setText(FloatToStr(aUp ? value + step : value - step, DefaultFormatSettings()));
}

// Works only with "num" on, and handles just the separator and the minus sign. Other characters,
// letters included, go through to QLineEdit and are judged at the commit.
bool TParamEditBox::KeyPress(QKeyEvent* aEvent) {
    const QString typed = aEvent->text();
    if (typed.isEmpty() || !Prop(kNum)->AsBool()) return false;
    const QChar c = typed[0];
    const QString text = fEdit->text();
    const int caret = fEdit->cursorPosition();
    if (IsSeparatorKey(c)) {
        const QChar separator = FixedFormatSettings().DecimalSeparator;
        // One separator per number, and only right after a digit: "12" with the caret at the end
        // becomes "12.", while "1a" or a caret at 0 stays unchanged. The caret test must come
        // before the index caret - 1.
        const bool accepted = !text.isEmpty() && !text.contains(separator) && !text.contains(u',') && caret > 0 &&
                              text[caret - 1].isDigit();
        if (accepted) fEdit->insert(QString(separator));
        // Taken even when refused; otherwise QLineEdit would insert the character after all.
        return true;
    }
    // With a selection, the minus is ordinary typing that replaces the selected text.
    if (c != u'-' || fEdit->hasSelectedText()) return false;
    // "-" switches the sign wherever the caret stands.
    if (!text.isEmpty() && !text.startsWith(u'-')) {
        fEdit->setText(u'-' + text);
        // setText moves the caret to the end, so it is put back beside the same digit: "15" with
        // the caret at 1 becomes "-15" with the caret at 2.
        fEdit->setCursorPosition(caret + 1);
    } else if (!text.isEmpty()) {
        fEdit->setText(text.mid(1));
        // The reverse shift, held at 0 when the caret stood before the minus.
        fEdit->setCursorPosition(caret > 0 ? caret - 1 : 0);
    }
    return true;
}

void NewParamEditProps(const ICustomXMLPropertiesPtr& aProps, bool aMask, TCustomPropEditorType aStepEditor) {
    aProps->NewProperty(kNum, kNum, cpetCheckBox, QStringLiteral("Число"));
    if (aMask) aProps->NewProperty(QStringLiteral("Mask"), QStringLiteral("mk"), cpetEdit, QStringLiteral("Маска ввода"));
    aProps->NewProperty(QStringLiteral("MaxLen"), QStringLiteral("ml"), cpetEditNumber, QStringLiteral("Максимальная длина"));
    const ICustomXMLPropertiesPtr step =
        aProps->NewProperty(QStringLiteral("step"), QStringLiteral("st"), aStepEditor, QStringLiteral("Клавиатура"))->Properties();
    step->NewProperty(QStringLiteral("use"), QStringLiteral("u"), cpetCheckBox, QStringLiteral("Использовать"));
    step->NewProperty(QStringLiteral("big"), QStringLiteral("b"), cpetEditNumber, QStringLiteral("Большой шаг"));
    step->NewProperty(QStringLiteral("small"), QStringLiteral("s"), cpetEditNumber, QStringLiteral("Малый шаг"));
}

// ---- the indicator ----------------------------------------------------------------

TEditIndcr::TEditIndcr(QWidget* aOwner) : TCustomParamIndicator(aOwner), fBox(*this, [this] { StyleApplied(); }) {
    // The callback passed to fBox restyles the indicator whenever the modified flag flips, which
    // is how the text colour follows typing.
    fIndicatorStylesClass = &TEditIndcrStyles::Class();
    CreateDrawBitmap();
}

void TEditIndcr::DoInitProps() {
    TCustomParamIndicator::DoInitProps();
    NewParamEditProps(Props(), true, cpetPage);
}

void TEditIndcr::DoCreate() {
    TCustomParamIndicator::DoCreate();
    // Sets the starting state, since an indicator created in view mode would otherwise stay
    // editable until the next ReadOnlyChanged.
    Edit()->setReadOnly(ReadOnly());
}

void TEditIndcr::DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) {
    TCustomParamIndicator::DoParamChanged(aParam, aNeedRedraw);
    // The flag is only ever raised here, so a redraw already requested by the base class is kept.
    if (aParam == Parameter() && UpdateEditText()) aNeedRedraw = true;
}

void TEditIndcr::DoWrite(bool& aRedraw) {
    TCustomParamIndicator::DoWrite(aRedraw);
    fBox.WriteValue();
}

void TEditIndcr::DrawBackground(QPainter& aCanvas) {
    // A missing parameter shows the error paint, not an empty box.
    Edit()->setVisible(MissingParameterName().isEmpty());
    TCustomParamIndicator::DrawBackground(aCanvas);
    const IIndicatorStylesPtr style = Style();
    const bool ownStyle = std::dynamic_pointer_cast<TEditIndcrStyles>(style) != nullptr;
    QFont font = aCanvas.font();
    if (ownStyle) {
        ApplyStyleFont(style, QStringLiteral("f"), font, this);
        aCanvas.setFont(font);
        TColor text = clNone, back = clNone;
        // Invalid data wins over a modified text. The colours start as clNone, and one still not
        // paintable after this falls back to the normal colour below, so a style set may leave the
        // special colours out.
        if (!IsDataValid()) {
            text = StyleColor(style, QStringLiteral("f\\FGColorErr"));
            back = StyleColor(style, QStringLiteral("Frame\\bce"));
        } else if (EditModified()) {
            text = StyleColor(style, QStringLiteral("f\\FGColorModif"));
            back = StyleColor(style, QStringLiteral("Frame\\bc"));
        }
        if (!IsPaintColor(text)) text = StyleColor(style, QStringLiteral("f\\color"));
        if (!IsPaintColor(back)) back = StyleColor(style, QStringLiteral("Frame\\bc"));
        QPalette palette = Edit()->palette();
        palette.setColor(QPalette::Text, PaintColor(text, clWindowText));
        palette.setColor(QPalette::Base, PaintColor(back, clWindow));
        Edit()->setPalette(palette);
        // 1 centres and 2 aligns right; any other value, or a missing property, aligns left.
        const ICustomXMLPropertyPtr ha = StyleProp(style, QStringLiteral("f\\ha"));
        const int align = ha ? ha->AsInt() : 0;
        Edit()->setAlignment((align == 1 ? Qt::AlignHCenter : align == 2 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    Edit()->setFont(font);
    // Placed also without a style set of its kind: the box is always where
    // the indicator is.
    const QRect r = DrawRect();
    const int h = QFontMetrics(font).height();
    // The box is one text line high and centred in the rectangle: with y 0, height 30 and a font
    // height of 16, its top is 15 - 8 = 7.
    Edit()->setGeometry(r.x(), (2 * r.y() + r.height()) / 2 - h / 2, r.width(), h);
}

void TEditIndcr::EnabledChanged() {
    TCustomParamIndicator::EnabledChanged();
    Edit()->setEnabled(Enabled());
}

void TEditIndcr::ReadOnlyChanged() {
    TCustomParamIndicator::ReadOnlyChanged();
    Edit()->setReadOnly(ReadOnly());
}

void TEditIndcr::DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) {
    TCustomParamIndicator::DoPropValueChanged(aProp, aRedraw);
    fBox.PropValueChanged(aProp, aRedraw);
}

} // namespace dunel
