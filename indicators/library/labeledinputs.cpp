/*
 * Lays real Qt text boxes over painted indicators and carries text between them and the bound
 * parameter. A parameter change loads the box, typing marks it modified, and a write takes the
 * text only from a modified line edit, while the memo's write takes it regardless. Fonts, colours
 * and box geometry are set during painting, so a style or size change reaches the boxes through a
 * redraw. The memo separates loaded text from typed text with an update scope, and its length
 * limit relies on the loaded text being remembered before it is shown.
 */
#include "indicators/library/labeledinputs.h"

#include "controls/formmsg.h"
#include "controls/msghintwindow.h"
#include "foundation/exceptions.h"
#include "foundation/lockers.h"
#include "foundation/ui/guard.h"
#include "indicators/framework/sizetext.h"
#include "indicators/library/bandparts.h"
#include "indicators/library/styleprops.h"
#include "orn/model/parameterintf.h"

#include <QKeyEvent>
#include <QPainter>

namespace dunel {

namespace {


// 1 centre, 2 right, any other value left.
Qt::Alignment InputBoxAlignment(const ICustomXMLPropertyPtr& aProp) {
    // A style without the property counts as 0, which gives left.
    const int align = aProp ? aProp->AsInt() : 0;
    return align == 1 ? Qt::AlignHCenter : align == 2 ? Qt::AlignRight : Qt::AlignLeft;
}

void SetInputBoxColors(QWidget* aBox, const QColor& aText, const QColor& aBack) {
    // Starts from the box's own palette, so the colour roles not set here stay as they were.
    QPalette palette = aBox->palette();
    palette.setColor(QPalette::Text, aText);
    palette.setColor(QPalette::Base, aBack);
    aBox->setPalette(palette);
}

} // namespace

// ---- the labeled edit ------------------------------------------------------------------

void TLabEditIndcrStyles::DoInitParamProps(const ICustomXMLPropertyPtr& aGroup) {
    // The base style set calls this last, with its param group. The first string is the name that
    // code looks up, here param\ReadOnly in BoxReadOnly, and the second is the XML name, so
    // renaming either one breaks its own readers.
    aGroup->Properties()->NewProperty(QStringLiteral("ReadOnly"), QStringLiteral("ro"), cpetCheckBox, QStringLiteral("Запретить редактирование"));
    InitPropColor(aGroup, QStringLiteral("fc"), QStringLiteral("fc"), QStringLiteral("Цвет рамки"));
    InitPropColor(aGroup, QStringLiteral("fce"), QStringLiteral("fce"), QStringLiteral("Цвет рамки для ошибки"));
    InitPropColor(aGroup, QStringLiteral("bce"), QStringLiteral("bce"), QStringLiteral("Фон внутри для ошибки"));
    NewSidesGroup(aGroup->Properties(), QStringLiteral("Margin"), QStringLiteral("mg"), QStringLiteral("Внешние отступы"));
    NewSidesGroup(aGroup->Properties(), QStringLiteral("Widths"), QStringLiteral("ws"), QStringLiteral("Толщины"));
}

TLabEditIndcr::TLabEditIndcr(QWidget* aOwner) : TCustomLabeledParamIndicator(aOwner), fBox(*this, [this] { Redraw(); }) {
    // The base constructor has run already and set its own style class; this assignment replaces
    // it.
    fIndicatorStylesClass = &TLabEditIndcrStyles::Class();
    // Shown by the drawing, where the value part is.
    Edit()->hide();
}

void TLabEditIndcr::DoInitProps() {
    TCustomLabeledParamIndicator::DoInitProps();
    NewParamEditProps(Props(), false, cpetGroup);
}

void TLabEditIndcr::DoCreate() {
    TCustomLabeledParamIndicator::DoCreate();
    // A first setting only: DoDrawParam repeats it at each paint, which picks up a later change of
    // the style.
    Edit()->setReadOnly(BoxReadOnly());
}

bool TLabEditIndcr::BoxReadOnly() {
    // View mode decides first and the style can only add a ban. No style property means the box
    // may be edited.
    if (ReadOnly()) return true;
    const ICustomXMLPropertyPtr own = StyleProp(LabeledStyle(), QStringLiteral("param\\ReadOnly"));
    return own && own->AsBool();
}

void TLabEditIndcr::DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) {
    TCustomLabeledParamIndicator::DoParamChanged(aParam, aNeedRedraw);
    // The base has dealt with the check box parameter; the text is loaded for the value parameter
    // alone. The flag is raised but never lowered, so a redraw the base asked for is kept.
    if (aParam == Parameter() && LoadEditText()) aNeedRedraw = true;
}

void TLabEditIndcr::DoWrite(bool& aRedraw) {
    TCustomLabeledParamIndicator::DoWrite(aRedraw);
    // An untouched box writes nothing, so a write started elsewhere does not send its old text
    // back to the parameter.
    if (EditModified()) fBox.WriteValue();
}

void TLabEditIndcr::DrawBackground(QPainter& aCanvas) {
    // A missing parameter shows the error paint, not an empty box.
    if (!MissingParameterName().isEmpty()) Edit()->hide();
    TCustomLabeledParamIndicator::DrawBackground(aCanvas);
}

void TLabEditIndcr::DoDrawParam(QPainter& aCanvas, QRect& aParamRect) {
    const IIndicatorStylesPtr style = LabeledStyle();
    if (!std::dynamic_pointer_cast<TLabEditIndcrStyles>(style)) return;
    const ICustomXMLPropertyPtr group = StyleProp(style, QStringLiteral("param"));
    const bool valid = IsDataValid();
    // Invalid data wins over modified text. A colour the style leaves unset falls back in steps:
    // FGColorErr or FGColorModif, then FGColor, then the window text colour in the call that sets
    // the box colours.
    TColor text = valid ? (EditModified() ? StyleColor(style, QStringLiteral("param\\FGColorModif")) : clNone)
                        : StyleColor(style, QStringLiteral("param\\FGColorErr"));
    if (!IsPaintColor(text)) text = StyleColor(style, QStringLiteral("param\\FGColor"));
    const QRect band = GetPropRectOf(QStringLiteral("param"));
    // The frame goes round the whole band of the value part, without the Padding that the base
    // applied to aParamRect.
    style->DrawFrameProp(aCanvas, group, band, this, valid, clNone);
    QFont font = aCanvas.font();
    ApplyStyleFont(style, QStringLiteral("param\\f"), font, this);
    // Has to come before the height is measured below, as fontMetrics follows the painter's
    // current font.
    aCanvas.setFont(font);
    QLineEdit* edit = Edit();
    edit->setFont(font);
    edit->setReadOnly(BoxReadOnly());
    SetInputBoxColors(edit, PaintColor(text, clWindowText), PaintColor(StyleColor(style, QStringLiteral("param\\bc")), clWindow));
    // Replaces the padded rectangle passed in by the space inside the frame. The caller passes
    // fParts.Param by reference, so it keeps this result too.
    aParamRect = DeflateRectByFrame(group, band, this, true, true, true);
    const int h = aCanvas.fontMetrics().height();
    // The box is one text line high and centred: with y 10, height 40 and a line height of 16 it
    // starts at 10 + 20 - 8 = 22.
    edit->setGeometry(aParamRect.x(), aParamRect.y() + aParamRect.height() / 2 - h / 2, aParamRect.width(), h);
    edit->setAlignment(InputBoxAlignment(StyleProp(style, QStringLiteral("param\\pos\\ha"))) | Qt::AlignVCenter);
    edit->show();
}

// The box is a child widget and not part of the painting, so it would stay on the screen if the
// part were merely not drawn.
void TLabEditIndcr::DoHideParam() { Edit()->hide(); }

void TLabEditIndcr::EnabledChanged() {
    TCustomLabeledParamIndicator::EnabledChanged();
    Edit()->setEnabled(Enabled());
}

void TLabEditIndcr::ReadOnlyChanged() {
    TCustomLabeledParamIndicator::ReadOnlyChanged();
    // Asks BoxReadOnly and not just ReadOnly: leaving view mode must not open a box that the style
    // keeps closed.
    Edit()->setReadOnly(BoxReadOnly());
}

void TLabEditIndcr::DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) {
    TCustomLabeledParamIndicator::DoPropValueChanged(aProp, aRedraw);
    fBox.PropValueChanged(aProp, aRedraw);
}

// ---- the memo --------------------------------------------------------------------------

void TMemoIndcrStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    // Colour and alignment hang below the font property; TMemoIndcr::DrawBackground reads them as
    // f\color and f\ha.
    const ICustomXMLPropertyPtr font = InitPropsFontDefault();
    InitPropColor(font, QStringLiteral("color"), QStringLiteral("c"), QStringLiteral("Цвет текста"));
    InitPropAlignH(font, QStringLiteral("ha"), QStringLiteral("ha"), QStringLiteral("Выравнивание по горизонтали"));
}

TIndicatorMemo::TIndicatorMemo(TMemoIndcr* aOwner) : QPlainTextEdit(aOwner), fOwner(aOwner) {
    setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the text width, and so the wrapping, the same when the text
    // outgrows the box.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // No context menu of the box's own.
    setContextMenuPolicy(Qt::NoContextMenu);
    // Connected before the owner connects its own handler. Qt calls slots in the order of
    // connection, so the text is already cut when the owner hears of the change.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { KeepMaxLength(); });
}

// A negative limit becomes 0, no limit. Text already in the box is not cut here.
void TIndicatorMemo::SetMaxLength(int aValue) { fMaxLength = std::max(0, aValue); }

void TIndicatorMemo::SetValueText(const QString& aText) {
    // Must be set before setPlainText, whose textChanged runs KeepMaxLength at once. With a limit
    // of 5 and a value of 8 characters the allowed size is then 8; in the other order the value
    // would be cut.
    fAcceptedText = aText;
    setPlainText(aText);
}

// The limit holds typing and pasting only: a longer value from the
// controller is shown whole and is never cut, or leaving the box after an
// edit would write the cut text back.
void TIndicatorMemo::KeepMaxLength() {
    QString text = toPlainText();
    // An overlong value may shrink but not grow back: with limit 5 and 8 characters, deleting one
    // leaves 7, and from then on 7 is the ceiling until the text is down to 5.
    const qsizetype allowed = std::max<qsizetype>(fMaxLength, fAcceptedText.size());
    if (fMaxLength > 0 && text.size() > allowed) {
        // What was just put in sits before the cursor: its excess goes.
        const int position = textCursor().position();
        // With limit 5, pasting XYZ after ab in abcde gives abXYZcde with the cursor at 5. The
        // excess is 3, so three characters go from position 2 and abcde is left. The bound by
        // position keeps the start of the cut from going below 0.
        const qsizetype excess = std::min<qsizetype>(text.size() - allowed, position);
        text.remove(position - excess, excess);
        // Setting the text would otherwise emit textChanged again and re-enter this method.
        const QSignalBlocker blocker(this);
        setPlainText(text);
        // setPlainText moves the cursor to the start, so it is put back to where the cut began.
        QTextCursor cursor = textCursor();
        cursor.setPosition(static_cast<int>(position - excess));
        setTextCursor(cursor);
    }
    fAcceptedText = text;
}

void TIndicatorMemo::keyPressEvent(QKeyEvent* aEvent) {
    if (isReadOnly()) RunGuarded([&] { SayWhyReadOnly(this, aEvent, fOwner->ReadOnly(), fReadOnlySaid); });
    // Escape ends here and is not passed on to the text box.
    if (aEvent->key() == Qt::Key_Escape) {
        RunGuarded([this] { fOwner->MemoEscape(); });
        return;
    }
    QPlainTextEdit::keyPressEvent(aEvent);
}

void TIndicatorMemo::focusOutEvent(QFocusEvent* aEvent) {
    QPlainTextEdit::focusOutEvent(aEvent);
    // The flag handed to SayWhyReadOnly starts afresh once the box is left.
    fReadOnlySaid = false;
    RunGuarded([this] { fOwner->MemoExit(); });
}

void TIndicatorMemo::mousePressEvent(QMouseEvent* aEvent) {
    // The box handles the press first, for its cursor and selection, and then passes it on to the
    // indicator, which lies beneath it.
    QPlainTextEdit::mousePressEvent(aEvent);
    fOwner->ChildMouseDown(this, aEvent);
}

void TIndicatorMemo::mouseReleaseEvent(QMouseEvent* aEvent) {
    QPlainTextEdit::mouseReleaseEvent(aEvent);
    fOwner->ChildMouseUp(this, aEvent);
}

TMemoIndcr::TMemoIndcr(QWidget* aOwner) : TCustomParamIndicator(aOwner), fMemo(new TIndicatorMemo(this)) {
    fIndicatorStylesClass = &TMemoIndcrStyles::Class();
    CreateDrawBitmap();
    connect(fMemo, &QPlainTextEdit::textChanged, this, [this] {
        // LoadMemoText and MemoEscape change the text inside an update scope, so their changes are
        // not taken for typing.
        if (!IsUpdating()) SetMemoModified(true);
    });
}

void TMemoIndcr::DoInitProps() {
    TCustomParamIndicator::DoInitProps();
    Props()->NewProperty(QStringLiteral("MaxLen"), QStringLiteral("ml"), cpetEditNumber, QStringLiteral("Максимальная длина"));
}

void TMemoIndcr::DoCreate() {
    TCustomParamIndicator::DoCreate();
    fMemo->setReadOnly(ReadOnly());
}

void TMemoIndcr::DoLoad() {
    TCustomParamIndicator::DoLoad();
    fMemo->SetMaxLength(Prop(QStringLiteral("MaxLen"))->AsInt());
}

void TMemoIndcr::SetMemoModified(bool aValue) {
    // The early return keeps StyleApplied from running at each key: the first change restyles the
    // box, the following ones do nothing.
    if (fMemoModified == aValue) return;
    fMemoModified = aValue;
    StyleApplied();
}

bool TMemoIndcr::LoadMemoText() {
    const IParameterPtr param = Parameter();
    if (!param) return false;
    const QString text = param->Data()->AsString();
    // Equal text returns before the modified flag is cleared. After typing a letter and deleting
    // it the flag is still set, so callers that drop an edit clear it themselves.
    if (fMemo->toPlainText() == text) return false;
    {
        // Not typing: the change handler must not mark it.
        const TUpdateScope update(*this);
        fMemo->SetValueText(text);
    }
    SetMemoModified(false);
    return true;
}

void TMemoIndcr::DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) {
    TCustomParamIndicator::DoParamChanged(aParam, aNeedRedraw);
    if (aParam == Parameter() && LoadMemoText()) aNeedRedraw = true;
}

void TMemoIndcr::MemoExit() {
    // A message box the write may open takes the focus: no second write.
    if (!fMemoModified || fWriting) return;
    fWriting = true;
    try {
        Write();
    } catch (const std::exception& e) {
        // The old text is back before the message opens. fWriting is still set then, so losing the
        // focus to the message does not start another write.
        LoadMemoText();
        SetMemoModified(false);
        AddErrorMsg(QStringLiteral("Ошибка"), ExceptionMessage(e), msmBalloon, nullptr, fMemo);
    }
    fWriting = false;
}

void TMemoIndcr::MemoEscape() {
    if (Parameter()) {
        LoadMemoText();
    } else {
        // With no parameter there is no text to return to; the scope keeps the clearing from
        // counting as an edit.
        const TUpdateScope update(*this);
        fMemo->clear();
    }
    // What was typed is dropped, also when the text came out the same.
    SetMemoModified(false);
}

void TMemoIndcr::DoWrite(bool& aRedraw) {
    TCustomParamIndicator::DoWrite(aRedraw);
    const IParameterPtr param = Parameter();
    if (!param) return;
    // The text goes into the parameter's data first and WriteData follows. The flag is cleared
    // after both, so an exception leaves it set for MemoExit to handle.
    SetValueText(param->Data(), fMemo->toPlainText());
    param->WriteData(true);
    SetMemoModified(false);
}

void TMemoIndcr::DrawBackground(QPainter& aCanvas) {
    // A missing parameter shows the error paint, not an empty box.
    fMemo->setVisible(MissingParameterName().isEmpty());
    TCustomParamIndicator::DrawBackground(aCanvas);
    const IIndicatorStylesPtr style = Style();
    // With a style of another class the box keeps its last font, colours and geometry.
    if (!std::dynamic_pointer_cast<TMemoIndcrStyles>(style)) return;
    QFont font = aCanvas.font();
    ApplyStyleFont(style, QStringLiteral("f"), font, this);
    fMemo->setFont(font);
    SetInputBoxColors(fMemo, PaintColor(StyleColor(style, QStringLiteral("f\\color")), clWindowText),
                 PaintColor(StyleColor(style, QStringLiteral("Frame\\bc")), clWindow));
    fMemo->setGeometry(DrawRect());
    // Works on a copy of the document's option, so wrapping and tabs stay as they are; the copy
    // takes effect when it is set back.
    QTextOption option = fMemo->document()->defaultTextOption();
    option.setAlignment(InputBoxAlignment(StyleProp(style, QStringLiteral("f\\ha"))));
    fMemo->document()->setDefaultTextOption(option);
}

void TMemoIndcr::resizeEvent(QResizeEvent* aEvent) {
    TCustomParamIndicator::resizeEvent(aEvent);
    // No layout moves the memo: DrawBackground gives it its geometry, so a new size needs another
    // pass.
    StyleApplied();
}

void TMemoIndcr::EnabledChanged() {
    TCustomParamIndicator::EnabledChanged();
    fMemo->setEnabled(Enabled());
}

void TMemoIndcr::ReadOnlyChanged() {
    TCustomParamIndicator::ReadOnlyChanged();
    fMemo->setReadOnly(ReadOnly());
}

void TMemoIndcr::DoPropValueChanged(const ICustomXMLPropertyPtr& aProp, bool& aRedraw) {
    TCustomParamIndicator::DoPropValueChanged(aProp, aRedraw);
    // Holds from the next edit on; the text already in the box stays whole.
    if (aProp == Prop(QStringLiteral("MaxLen"))) fMemo->SetMaxLength(aProp->AsInt());
}

} // namespace dunel
