/*
 * Draws a label and a row of parameter values on the grid of a cell, and supplies the hint for the
 * value that was clicked. The property trees are declared first: label and param groups in the
 * styles, an entry class for the list params, and a def group that fills the gaps of an entry.
 * Drawing then walks the entries, resolves each through EntryValue and places it one width further
 * right; the hint repeats the same walk to find the entry under the mouse. Values are resolved
 * anew at each drawing, and only the label's rectangle is kept between calls.
 */
#include "indicators/library/multiparamindicator.h"

#include "customprops/propertyeditor.h"
#include "foundation/formatsettings.h"
#include "foundation/helpers.h"
#include "foundation/ui/drawing.h"
#include "formula/ornformula.h"
#include "indicators/framework/sizetext.h"
#include "indicators/library/bandparts.h"
#include "indicators/library/paramvaluetext.h"
#include "indicators/library/styleprops.h"
#include "orn/model/parameterintf.h"

#include <QPainter>

namespace dunel {

namespace {

// The position in this list is what the property "as" stores, so the order has to match
// kMultiAsText, kMultiAsNumber and kMultiAsTime (0, 1, 2).
const QString kMultiAsItems = QStringLiteral("Текст,Число,Время");

// The number layout "AsNum" of an entry or of the defaults.
void NewMultiAsNum(const ICustomXMLPropertiesPtr& aTree) {
    // Entries and defaults get the group under the same names, which lets EntryValue read
    // "AsNum\Count" from an entry and "def\AsNum\Count" from the indicator with one path.
    const ICustomXMLPropertiesPtr asNum =
        aTree->NewProperty(QStringLiteral("AsNum"), QStringLiteral("an"), cpetPage, QStringLiteral("Как число"))->Properties();
    asNum->NewProperty(QStringLiteral("Count"), QStringLiteral("c"), cpetEditNumber, QStringLiteral("Знаков после запятой"));
    asNum->NewProperty(QStringLiteral("ShiftBefore"), QStringLiteral("b"), cpetEditNumber, QStringLiteral("Сдвиг перед числом"));
    asNum->NewProperty(QStringLiteral("ShiftAfter"), QStringLiteral("a"), cpetEditNumber, QStringLiteral("Сдвиг после числа"));
}

// The columns, alignment and frame of a style group of the indicator.
void InitMultiGroupPlace(const ICustomXMLPropertyPtr& aGroup, const QString& aXCaption) {
    // Adds the column, width and word wrap only; the callers declare alignment and frame
    // themselves. The caption of "x" is passed in because for values it places just the first one.
    aGroup->Properties()->NewProperty(QStringLiteral("x"), QStringLiteral("x"), cpetEdit, aXCaption);
    aGroup->Properties()->NewProperty(QStringLiteral("width"), QStringLiteral("w"), cpetEdit, QStringLiteral("Ширина (в ячейках)"));
    aGroup->Properties()->NewProperty(QStringLiteral("ww"), QStringLiteral("ww"), cpetCheckBox, QStringLiteral("Переносить по словам"));
}

// A number text read with either separator; EConvertError for none.
double ReadMultiNumber(const QString& aText) {
    QString text = aText;
    const TFormatSettings& settings = FixedFormatSettings();
    // Turns the other separator into the one StrToFloat is given, so "3,14" and "3.14" read alike.
    // A comma is thus taken as a decimal sign: "1,234" is a little over one, not a thousand.
    text.replace(settings.DecimalSeparator == u'.' ? u',' : u'.', settings.DecimalSeparator);
    return StrToFloat(text, settings);
}

} // namespace

void TLabeledMultiParamIndcrStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    // DrawBackground looks these settings up by path, such as "label\width" and "param\FGColor",
    // so a renamed group or property has to be renamed there too.
    const ICustomXMLPropertyPtr label = props->NewProperty(QStringLiteral("label"), QStringLiteral("l"), cpetPage, QStringLiteral("Подпись"));
    InitPropsFont(label, QStringLiteral("f"), QStringLiteral("f"), QStringLiteral("Шрифт"), cpetPage);
    InitPropColor(label, QStringLiteral("FGColor"), QStringLiteral("fgc"), QStringLiteral("Цвет текста"));
    InitPropAlignH(label, QStringLiteral("ha"), QStringLiteral("ha"), QStringLiteral("Выравнивание по горизонтали"));
    InitPropAlignV(label, QStringLiteral("va"), QStringLiteral("va"), QStringLiteral("Выравнивание по вертикали"));
    InitMultiGroupPlace(label, QStringLiteral("Позиция (в ячейках)"));
    DoInitPropsFrame(label);

    const ICustomXMLPropertyPtr param = props->NewProperty(QStringLiteral("param"), QStringLiteral("p"), cpetPage, QStringLiteral("Параметр"));
    InitPropsFont(param, QStringLiteral("f"), QStringLiteral("f"), QStringLiteral("Шрифт"), cpetPage);
    InitPropColor(param, QStringLiteral("FGColor"), QStringLiteral("fgc"), QStringLiteral("Цвет текста"));
    InitPropColor(param, QStringLiteral("FGColorErr"), QStringLiteral("fgce"), QStringLiteral("Цвет ошибки"));
    InitPropAlignH(param, QStringLiteral("ha"), QStringLiteral("ha"), QStringLiteral("Выравнивание по горизонтали"));
    InitPropAlignV(param, QStringLiteral("va"), QStringLiteral("va"), QStringLiteral("Выравнивание по вертикали"));
    InitMultiGroupPlace(param, QStringLiteral("Позиция для первого параметра"));
    DoInitPropsFrame(param);
}

void TLabeledMultiParamProps::DoCreate() {
    // The base call supplies the formula that EntryValue reads from the entry; this class adds
    // only the form, the comment and the number layout.
    TCustomParamFormulaProps::DoCreate();
    const ICustomXMLPropertiesPtr self = SelfAs<ICustomXMLProperties>();
    NewIndexComboPropertyFromText(self, QStringLiteral("as"), QStringLiteral("as"), kMultiAsItems, QStringLiteral("Показывать как"));
    NewProperty(QStringLiteral("hint"), QStringLiteral("h"), cpetMemo, QStringLiteral("Комментарий"));
    NewMultiAsNum(self);
}

// ---- the indicator ---------------------------------------------------------------------

TLabeledMultiParamIndcr::TLabeledMultiParamIndcr(QWidget* aOwner) : TIndicatorCustomControl(aOwner) {
    fIndicatorStylesClass = &TLabeledMultiParamIndcrStyles::Class();
    CreateDrawBitmap();
}

void TLabeledMultiParamIndcr::DoInitProps() {
    TIndicatorCustomControl::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    // The group "c" comes from the base class, so the base call has to run first. Index 0 puts the
    // label text ahead of the group's other properties.
    props->FindPropertyByName(QStringLiteral("c"))->Properties()->InsertProperty(0, QStringLiteral("label"), QStringLiteral("l"), cpetEdit,
                                                                                 QStringLiteral("Подпись"));
    const ICustomXMLPropertiesPtr def =
        props->NewProperty(QStringLiteral("def"), QStringLiteral("def"), cpetPage, QStringLiteral("Вывод по-умолчанию"))->Properties();
    // The names repeat those of an entry, because EntryValue builds the fallback path by putting
    // "def\" in front of the entry's property name.
    def->NewProperty(QStringLiteral("formula"), QStringLiteral("fl"), cpetEdit, QStringLiteral("Формула"));
    NewIndexComboPropertyFromText(def, QStringLiteral("as"), QStringLiteral("as"), kMultiAsItems, QStringLiteral("Показывать как"));
    NewMultiAsNum(def);
    const ICustomXMLPropertyPtr params = props->NewProperty(QStringLiteral("params"), QStringLiteral("ps"), cpetPage, QStringLiteral("Параметры"));
    params->SetNeedRecords(true);
    // Makes new records carry TLabeledMultiParamProps, the class Entries casts to; a record with
    // other properties would be left out there.
    params->Records()->SetPropertiesClass(PropertiesClassOf<TLabeledMultiParamProps>());
    RedrawOnRecordChanges(*this, params->Records());
}

std::vector<std::shared_ptr<TLabeledMultiParamProps>> TLabeledMultiParamIndcr::Entries() {
    std::vector<std::shared_ptr<TLabeledMultiParamProps>> entries;
    // The list is read afresh on each call. A skipped record takes no columns, so the drawing and
    // the hint still agree on which entry stands where.
    for (const ICustomXMLPropertyRecordItemPtr& item : Props()->FindPropertyByName(QStringLiteral("params"))->Records()->ToArray())
        if (auto entry = std::dynamic_pointer_cast<TLabeledMultiParamProps>(item->Props())) entries.push_back(std::move(entry));
    return entries;
}

// Serves values, hints and the label alike; the label passes no parameter.
QString TLabeledMultiParamIndcr::ExpandValueText(const QString& aText, const std::shared_ptr<IParameter>& aParam) {
    // Module constants go with the references.
    return ReplaceParametersInFormula(&InterfaceContainer(), aText, aParam ? aParam->Data()->AsString() : QString());
}

// Works in three steps: choose the template and fill it in, choose the form, then format the text
// for that form. A conversion error from ReadMultiNumber passes through to the caller.
TLabeledMultiParamIndcr::TEntryValue TLabeledMultiParamIndcr::EntryValue(const std::shared_ptr<TLabeledMultiParamProps>& aEntry) {
    const ICustomXMLPropertiesPtr props = Props();
    const auto own = [&](const QString& aName) { return aEntry->FindPropertyByFullName(aName); };
    const auto def = [&](const QString& aName) { return props->FindPropertyByFullName(QStringLiteral("def\\") + aName); };
    const std::shared_ptr<IParameter> param = aEntry->Param();
    const ICustomXMLPropertyPtr formula = own(QStringLiteral("formula"));
    const QString pattern = formula->HasAnyValue() ? formula->Value() : def(QStringLiteral("formula"))->Value();
    TEntryValue value;
    // A template without references gives way to the parameter's value. With "нет данных" as the
    // default, an entry bound to a parameter holding 10 shows "10", and only an entry without a
    // parameter shows the phrase.
    if (pattern.contains(u'$') || pattern.contains(u'#')) value.Text = ExpandValueText(pattern, param);
    else value.Text = param ? param->Data()->AsString() : pattern;
    const ICustomXMLPropertyPtr as = own(QStringLiteral("as"));
    value.Form = as->HasAnyValue() ? as->AsInt() : def(QStringLiteral("as"))->AsInt();
    if (value.Form == kMultiAsTime) {
        // The text is taken as seconds: 3725 is 1 * 3600 + 2 * 60 + 5 and becomes "1:02:05".
        value.Text = TimeValueText(value.Text);
    } else if (value.Form == kMultiAsNumber && !value.Text.isEmpty()) {
        // Reached only with some text, so an empty value ends as the no-value text below instead
        // of a conversion error.
        value.Number = ReadMultiNumber(value.Text);
        const QStringList layout{QStringLiteral("AsNum\\Count"), QStringLiteral("AsNum\\ShiftBefore"), QStringLiteral("AsNum\\ShiftAfter")};
        // The entry's layout, unless it leaves all three empty.
        const bool ownLayout = std::any_of(layout.begin(), layout.end(), [&](const QString& aName) { return own(aName)->HasAnyValue(); });
        // The layout is taken whole from one side. An entry that sets only Count gets its shifts
        // from itself as well, not from def.
        const auto number = [&](const QString& aName) { return ownLayout ? own(aName)->AsInt() : def(aName)->AsInt(); };
        // A negative count is raised to 0, while the shifts may be negative.
        value.Count = std::max(0, number(layout[0]));
        value.ShiftBefore = number(layout[1]);
        value.ShiftAfter = number(layout[2]);
        // Reading uses the fixed settings, but the shown text uses the default ones: 3.14159 with
        // Count 2 gives "3", the default separator, then "14".
        value.Text = FloatToStrFixed(value.Number, value.Count, DefaultFormatSettings());
    } else if (value.Form != kMultiAsNumber) {
        // An index outside the three known forms is treated as text. An empty number keeps its
        // form here and is dealt with next.
        value.Form = kMultiAsText;
    }
    if (value.Text.isEmpty()) {
        // The form has to become text along with it, or DrawBackground would draw Number, still 0,
        // in place of this text.
        value.Text = NoValueText();
        value.Form = kMultiAsText;
    }
    return value;
}

QString TLabeledMultiParamIndcr::ShownText(const std::shared_ptr<TLabeledMultiParamProps>& aEntry) { return EntryValue(aEntry).Text; }

void TLabeledMultiParamIndcr::DrawBackground(QPainter& aCanvas) {
    TIndicatorCustomControl::DrawBackground(aCanvas);
    const IIndicatorStylesPtr style = Style();
    if (!style) return;
    // Kept before the label sets its own font, so that the values' font also starts from the
    // canvas font and not from the label's.
    const QFont base = aCanvas.font();
    // A number that is no number ends the drawing with its error.
    const TPainterState state(aCanvas);
    aCanvas.setBrush(Qt::NoBrush);

    // Cleared first, so that LabelRect is empty when the style gives the label no width.
    fLabRect = QRect();
    if (const ICustomXMLPropertyPtr width = StyleProp(style, QStringLiteral("label\\width")); width && width->HasAnyValue()) {
        const ICustomXMLPropertyPtr group = StyleProp(style, QStringLiteral("label"));
        QFont font = base;
        ApplyStyleFont(style, QStringLiteral("label\\f"), font, this);
        aCanvas.setFont(font);
        aCanvas.setPen(PaintColor(StyleColor(style, QStringLiteral("label\\FGColor")), clWindowText));
        fLabRect = GetPropRect(group);
        style->DrawFrameProp(aCanvas, group, fLabRect, this, true, clNone);
        // The text goes into the rectangle left after the frame and its paddings, while fLabRect
        // keeps the full columns.
        aCanvas.drawText(DeflateRectByFrame(group, fLabRect, this, true, true, true),
                         StyleTextFlags(style, QStringLiteral("label\\ha"), QStringLiteral("label\\va"), QStringLiteral("label\\ww")),
                         ExpandValueText(CommonProp(QStringLiteral("label"))->Value(), nullptr));
    }

    const ICustomXMLPropertyPtr group = StyleProp(style, QStringLiteral("param"));
    if (group) {
        const int flags = StyleTextFlags(style, QStringLiteral("param\\ha"), QStringLiteral("param\\va"), QStringLiteral("param\\ww"));
        QFont font = base;
        ApplyStyleFont(style, QStringLiteral("param\\f"), font, this);
        aCanvas.setFont(font);
        const QColor color = PaintColor(StyleColor(style, QStringLiteral("param\\FGColor")), clWindowText);
        const int width = StyleProp(style, QStringLiteral("param\\width"))->AsInt();
        int x = StyleProp(style, QStringLiteral("param\\x"))->AsInt();
        aCanvas.setPen(color);
        for (const auto& entry : Entries()) {
            // With x 2 and width 2 the entries take columns 2 and 3, then 4 and 5, then 6 and 7.
            QRect r = GetPropRect(x, width);
            style->DrawFrameProp(aCanvas, group, r, this, true, clNone);
            r = DeflateRectByFrame(group, r, this, true, true, true);
            // A conversion error thrown here leaves this entry's frame drawn but stops the entries
            // after it.
            const TEntryValue value = EntryValue(entry);
            // Numbers are drawn from Number and the layout, not from Text, so that their decimals
            // can be aligned.
            if (value.Form == kMultiAsNumber)
                DrawNumberAligned(aCanvas, value.Count, value.ShiftBefore, value.ShiftAfter, flags, r, value.Number);
            else
                aCanvas.drawText(r, flags, value.Text);
            x += width;
        }
    }
}

QString TLabeledMultiParamIndcr::GetIndicatorHint() {
    const QString own = TIndicatorCustomControl::GetIndicatorHint();
    const IIndicatorStylesPtr style = Style();
    const ICustomXMLPropertyPtr widthProp = StyleProp(style, QStringLiteral("param\\width"));
    if (!widthProp) return own;
    const int width = widthProp->AsInt();
    int x = StyleProp(style, QStringLiteral("param\\x"))->AsInt();
    for (const auto& entry : Entries()) {
        // The position and step must stay the same as in DrawBackground, or the hint would belong
        // to a neighbouring value.
        if (PtInRectInclusive(fMouseRightButtonPos, GetPropRect(x, width))) {
            QString hint = entry->FindPropertyByName(QStringLiteral("hint"))->Value().trimmed();
            if (hint.isEmpty()) hint = own.trimmed();
            // With both comments blank there is nothing to fill in, and the base's hint goes back
            // untrimmed.
            if (hint.isEmpty()) return own;
            try {
                // The entry's parameter is used even for the indicator's shared comment: "Значение
                // $self" over a value of 300 gives "Значение 300".
                return ExpandValueText(hint, entry->Param());
            } catch (const std::exception&) {
                // A hint that names no parameter is shown as it is written.
                return hint;
            }
        }
        x += width;
    }
    // Outside the values no entry can stand for "$self", so the hint is returned with its
    // references unfilled.
    return own;
}

} // namespace dunel
