/*
 * Draws a row of equally wide cells, one place per record of "bits", whose look follows the bits
 * of parameter values. The style set holds named views (shape, colours, font, padding), and the
 * records of "params" say which view a bit gets when it is 0 or 1. On each paint Cells() gathers
 * the candidate views of every bit in record order, and ResolveView() picks, attribute by
 * attribute, the last one that has a value. DrawBackground() then paints the figures with their
 * captions, and DrawLabel() puts the indicator's own caption over them. Nothing is painted beyond
 * the base background without a style of the matching class.
 */
#include "indicators/library/channelsindicator.h"

#include "customprops/propertyeditor.h"
#include "foundation/helpers.h"
#include "foundation/ui/drawing.h"
#include "indicators/framework/sizetext.h"
#include "indicators/library/bandparts.h"
#include "indicators/library/styleprops.h"
#include "orn/model/parameterintf.h"

#include <QPainter>

namespace dunel {

namespace {

// DoInitProps() creates the views under these two names and ResolveView() looks them up by the
// same ones, so they must change together.
const QString kViews = QStringLiteral("alview");
const QString kViewValue = QStringLiteral("value");

// Keeps the order of the list. Cells() depends on it twice: a bit record's position sets its
// column, and a later parameter record overrides an earlier one.
std::vector<ICustomXMLPropertiesPtr> RecordTrees(const ICustomXMLPropertyPtr& aList) {
    std::vector<ICustomXMLPropertiesPtr> trees;
    for (const ICustomXMLPropertyRecordItemPtr& item : aList->Records()->ToArray()) trees.push_back(item->Props());
    return trees;
}

} // namespace

// ---- the style set ------------------------------------------------------------------------

const TIndicatorStylesClass& TChannelsIndcrStyles::Class() {
    // The stored name has a Cyrillic "с" before its final "r".
    static const TIndicatorStylesClass c = TIndicatorStylesClass::Make<TChannelsIndcrStyles>(
        QStringLiteral("TChannelsInd\u0441rStyles"), QStringLiteral("cis"), QStringLiteral("Каналы"));
    return c;
}

// Builds the property tree that Cells() and DrawLabel() read by full path, such as "label\pos\ha".
// Renaming a property here means changing those paths as well.
void TChannelsIndcrStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    props->SetCaption(QStringLiteral("Положение"));
    props->NewProperty(QStringLiteral("x"), QStringLiteral("x"), cpetEditNumber, QStringLiteral("Начало (клеток)"));
    props->NewProperty(QStringLiteral("width"), QStringLiteral("w"), cpetEditNumber, QStringLiteral("Ширина (клеток)"));
    // Puts the attributes of a view on one page named "value" inside its record; ResolveView()
    // fetches that page from the item it finds.
    NewAliasRecords(kViews, QStringLiteral("alv"), QStringLiteral("Виды"), [this](const ICustomXMLPropertyRecordItemPtr& aItem) {
        CreateAliasProperty(aItem, kViewValue, QStringLiteral("v"));
    });
    const ICustomXMLPropertyPtr label = props->NewProperty(QStringLiteral("label"), QStringLiteral("l"), cpetPage, QStringLiteral("Подпись"));
    // The label starts as black on white. The views below get no such starting colours, because
    // there an unset colour has a meaning of its own.
    InitPropColor(label, QStringLiteral("fc"), QStringLiteral("fc"), QStringLiteral("Цвет текста"))->SetValue(QStringLiteral("black"));
    InitPropColor(label, QStringLiteral("bc"), QStringLiteral("bc"), QStringLiteral("Цвет фона"))->SetValue(QStringLiteral("white"));
    const ICustomXMLPropertyPtr pos = label->Properties()->NewProperty(QStringLiteral("pos"), QStringLiteral("pos"), cpetPage, QStringLiteral("Положение"));
    pos->Properties()->NewProperty(QStringLiteral("x"), QStringLiteral("x"), cpetEdit, QStringLiteral("Позиция (в ячейках)"));
    pos->Properties()->NewProperty(QStringLiteral("width"), QStringLiteral("w"), cpetEdit, QStringLiteral("Ширина (в ячейках)"));
    InitPropAlignH(pos, QStringLiteral("ha"), QStringLiteral("ha"), QStringLiteral("Выравнивание по горизонтали"));
    InitPropAlignV(pos, QStringLiteral("va"), QStringLiteral("va"), QStringLiteral("Выравнивание по вертикали"));
    pos->Properties()->NewProperty(QStringLiteral("ww"), QStringLiteral("ww"), cpetCheckBox, QStringLiteral("Переносить по словам"));
    InitPropsFont(label, QStringLiteral("f"), QStringLiteral("f"), QStringLiteral("Шрифт"), cpetPage);
    NewSidesGroup(label->Properties(), QStringLiteral("Padding"), QStringLiteral("pd"), QStringLiteral("Внутренние отступы"));
}

// Sets no values itself. ResolveView() asks whether an attribute has a value, and one filled in
// here could hide the same attribute of an earlier view.
void TChannelsIndcrStyles::CreateAliasProperty(const ICustomXMLPropertyRecordItemPtr& aSender, const QString& aName,
                                               const QString& aXMLName) {
    const ICustomXMLPropertyPtr view = aSender->Props()->NewProperty(aName, aXMLName, cpetPage, QStringLiteral("Вид"));
    InitPropsFont(view, QStringLiteral("font"), QStringLiteral("f"), QStringLiteral("Шрифт"), cpetPage);
    InitPropColor(view, QStringLiteral("FGColor"), QStringLiteral("fgc"), QStringLiteral("Цвет линий"));
    InitPropColor(view, QStringLiteral("FontColor"), QStringLiteral("ftc"), QStringLiteral("Цвет текста"));
    InitPropColor(view, QStringLiteral("BGColor"), QStringLiteral("bgc"), QStringLiteral("Цвет фона"));
    view->Properties()->NewProperty(QStringLiteral("PenWidth"), QStringLiteral("pw"), cpetEditNumber, QStringLiteral("Толщина контура фигуры"));
    // Cells() reads this as a number and hands it to DrawFigure() as the kind of figure, so stored
    // settings depend on the numbering of the shapes.
    NewIndexComboProperty(view->Properties(), QStringLiteral("type"), QStringLiteral("t"), GetShapeNames(), QStringLiteral("Вид"));
    NewSidesGroup(view->Properties(), QStringLiteral("Padding"), QStringLiteral("pd"), QStringLiteral("Внутренние отступы"));
}

// ---- the records ---------------------------------------------------------------------------

void TChannelBitProps::DoCreate() {
    TCustomXMLProperties::DoCreate();
    NewProperty(QStringLiteral("caption"), QStringLiteral("cap"), cpetEdit, QStringLiteral("Текст"));
    // May stay empty: Cells() then uses the record's position in the list as its bit number.
    NewProperty(QStringLiteral("index"), QStringLiteral("idx"), cpetEditNumber, QStringLiteral("Индекс"));
}

QString TChannelBitProps::DisplayText() { return FindPropertyByName(QStringLiteral("caption"))->Value(); }

// A record acts on a bit only if the check box for that bit's present state is ticked. The two
// states are independent: with only "over1" ticked, a bit that is 0 keeps what earlier records
// gave it. "view0" and "view1" hold names of views in the style set, not looks of their own.
void TChannelItemProps::DoCreate() {
    TCustomParamFormulaProps::DoCreate();
    NewProperty(QStringLiteral("over0"), QStringLiteral("ov0"), cpetCheckBox, QStringLiteral("Переопр. пред. если бит =0"));
    NewProperty(QStringLiteral("view0"), QStringLiteral("v0"), cpetEdit, QStringLiteral("Если бит =0"));
    NewProperty(QStringLiteral("over1"), QStringLiteral("ov1"), cpetCheckBox, QStringLiteral("Переопр. пред. если бит =1"));
    NewProperty(QStringLiteral("view1"), QStringLiteral("v1"), cpetEdit, QStringLiteral("Если бит =1"));
}

// ---- the indicator --------------------------------------------------------------------------

const TIndicatorClass& TChannelsIndcr::Class() {
    // The escaped letter is the same Cyrillic one as in the style set's stored name; a Latin "c"
    // would make it a different name.
    static const TIndicatorClass c =
        TIndicatorClass::Make<TChannelsIndcr>(QStringLiteral("TChannelsInd\u0441r"), QStringLiteral("cis"));
    return c;
}

TChannelsIndcr::TChannelsIndcr(QWidget* aOwner) : TIndicatorCustomControl(aOwner) {
    fIndicatorStylesClass = &TChannelsIndcrStyles::Class();
    CreateDrawBitmap();
}

void TChannelsIndcr::DoInitProps() {
    TIndicatorCustomControl::DoInitProps();
    const ICustomXMLPropertiesPtr props = Props();
    // The page "c" is not created here, so the inherited call has to run first. DrawLabel() reads
    // this caption back through CommonProp().
    props->FindPropertyByName(QStringLiteral("c"))
        ->Properties()
        ->InsertProperty(0, QStringLiteral("caption"), QStringLiteral("cap"), cpetEdit, QStringLiteral("Подпись"))
        ->SetStoreType(TValueStoreType::CDataText);
    const ICustomXMLPropertyPtr bits = props->NewProperty(QStringLiteral("bits"), QStringLiteral("bs"), cpetPage, QStringLiteral("Биты"));
    bits->SetNeedRecords(true);
    bits->Records()->SetPropertiesClass(PropertiesClassOf<TChannelBitProps>());
    const ICustomXMLPropertyPtr params = props->NewProperty(QStringLiteral("params"), QStringLiteral("ps"), cpetPage, QStringLiteral("Параметры"));
    params->SetNeedRecords(true);
    // Cells() casts each record to this class to reach its parameter and skips a record of another
    // class.
    params->Records()->SetPropertiesClass(PropertiesClassOf<TChannelItemProps>());
    RedrawOnRecordChanges(*this, params->Records());
}

// Walks from the last candidate to the first and returns the whole view, from which the caller
// reads the attribute by the same path. Suppose the first record names a view with a shape and a
// red fill, and the second a view with only a green fill: "BGColor" comes from the second, "type"
// from the first. Null means that no candidate sets the attribute.
ICustomXMLPropertyPtr TChannelsIndcr::ResolveView(const std::vector<ICustomXMLPropertyPtr>& aViews, const QString& aPath) {
    const IIndicatorStylesPtr style = Style();
    if (!style) return nullptr;
    for (auto it = aViews.rbegin(); it != aViews.rend(); ++it) {
        // An override with an empty view name does not blank the cell; the search goes on to
        // earlier records, as it does for a name the style set lacks.
        if (!(*it)->HasAnyValue()) continue;
        const ICustomXMLPropertyRecordItemPtr item = style->FindAliasItem(kViews, (*it)->Value());
        const ICustomXMLPropertyPtr view = item ? item->Props()->FindPropertyByName(kViewValue) : nullptr;
        if (!view) continue;
        if (const ICustomXMLPropertyPtr attribute = view->Properties()->FindPropertyByFullName(aPath); attribute && attribute->HasAnyValue())
            return view;
    }
    return nullptr;
}

// Works in two passes: first every parameter record adds its view names to the bits it overrides,
// then each bit with at least one candidate becomes a cell. The result can be shorter than the
// list of bits.
std::vector<TChannelCell> TChannelsIndcr::Cells() {
    std::vector<TChannelCell> cells;
    const IIndicatorStylesPtr style = Style();
    if (!std::dynamic_pointer_cast<TChannelsIndcrStyles>(style)) return cells;
    const std::vector<ICustomXMLPropertiesPtr> bits = RecordTrees(Props()->FindPropertyByName(QStringLiteral("bits")));
    // Parallel to "bits": views[j] lists the candidates of bit record j, the strongest last.
    std::vector<std::vector<ICustomXMLPropertyPtr>> views(bits.size());
    for (const ICustomXMLPropertiesPtr& tree : RecordTrees(Props()->FindPropertyByName(QStringLiteral("params")))) {
        const auto entry = std::dynamic_pointer_cast<TChannelItemProps>(tree);
        if (!entry) continue;
        const bool over0 = entry->FindPropertyByName(QStringLiteral("over0"))->AsBool();
        const bool over1 = entry->FindPropertyByName(QStringLiteral("over1"))->AsBool();
        if (!over0 && !over1) continue;
        // No parameter counts as 0; the formula plays no part here.
        const std::shared_ptr<IParameter> param = entry->Param();
        // With the value 0 every bit counts as clear, so a record without a parameter can still
        // bring in its "view0".
        const uint32_t value = param ? param->Data()->AsCardinal() : 0;
        for (size_t j = 0; j < bits.size(); ++j) {
            const ICustomXMLPropertyPtr index = bits[j]->FindPropertyByName(QStringLiteral("index"));
            // The position is counted from 0, so without indexes the first record shows the lowest
            // bit.
            const int bit = index->HasAnyValue() ? index->AsInt() : static_cast<int>(j);
            // The mask keeps the shift within 0 to 31, as shifting a 32-bit value further is
            // undefined. For the value 6, bit 1 gives 6 >> 1 = 3, whose lowest bit is 1, so it is
            // set, while bit 0 is clear. An index of 33 wraps round to bit 1.
            const bool set = ((value >> (bit & 31)) & 1u) != 0;
            if (set && over1) views[j].push_back(entry->FindPropertyByName(QStringLiteral("view1")));
            if (!set && over0) views[j].push_back(entry->FindPropertyByName(QStringLiteral("view0")));
        }
    }
    const int x0 = StyleProp(style, QStringLiteral("x"))->AsInt();
    // A width of zero or less would put all cells on one column or run them backwards.
    const int w = std::max(1, StyleProp(style, QStringLiteral("width"))->AsInt());
    for (size_t k = 0; k < bits.size(); ++k) {
        // No parameter record overrides this bit in its present state, so its place stays empty.
        if (views[k].empty()) continue;
        TChannelCell cell;
        // Counts by the record's position, not by the cells made so far, so a skipped bit leaves a
        // gap. With x = 2 and width 3 the records start at 2, 5 and 8, and the third stays at 8
        // even when the second is skipped.
        cell.Band = GetPropRect(x0 + w * static_cast<int>(k), w);
        cell.Caption = bits[k]->FindPropertyByName(QStringLiteral("caption"))->Value();
        const auto attribute = [&](const ICustomXMLPropertyPtr& aView, const QString& aPath) {
            return aView->Properties()->FindPropertyByFullName(aPath);
        };
        // The shape decides whether the rest is worked out at all. Fill, pen, font and text colour
        // are then resolved separately and may each come from a different view.
        if (const ICustomXMLPropertyPtr shape = ResolveView(views[k], QStringLiteral("type"))) {
            cell.Kind = attribute(shape, QStringLiteral("type"))->AsInt();
            // The padding belongs to the view that gave the shape, even if a later view has
            // padding of its own. It is taken off before the square is fitted, so it shrinks the
            // figure.
            cell.Square = SquareInRect(GetDeflatedRect(cell.Band, attribute(shape, QStringLiteral("Padding")), this), raVCenter);
            if (const ICustomXMLPropertyPtr fill = ResolveView(views[k], QStringLiteral("BGColor")))
                cell.Fill = attribute(fill, QStringLiteral("BGColor"))->AsColor();
            if (const ICustomXMLPropertyPtr pen = ResolveView(views[k], QStringLiteral("FGColor"))) {
                cell.Pen = attribute(pen, QStringLiteral("FGColor"))->AsColor();
                // Read from the view that gave the line colour; a later view that sets only a
                // width has no effect.
                const ICustomXMLPropertyPtr width = attribute(pen, QStringLiteral("PenWidth"));
                cell.PenWidth = width->HasAnyValue() ? width->AsInt() : 1;
            }
            // The font's name alone decides which view supplies the font. A view that sets other
            // font properties but no name is passed over.
            cell.FontView = ResolveView(views[k], QStringLiteral("font\\Name"));
            if (const ICustomXMLPropertyPtr text = ResolveView(views[k], QStringLiteral("FontColor")))
                cell.FontColor = attribute(text, QStringLiteral("FontColor"))->AsColor();
        }
        cells.push_back(cell);
    }
    return cells;
}

void TChannelsIndcr::DrawBackground(QPainter& aCanvas) {
    TIndicatorCustomControl::DrawBackground(aCanvas);
    if (!std::dynamic_pointer_cast<TChannelsIndcrStyles>(Style())) return;
    // Each caption starts from a copy of this font, so what one cell's view sets does not carry
    // over to the next cell.
    const QFont base = aCanvas.font();
    for (const TChannelCell& cell : Cells()) {
        if (cell.Kind < 0) continue; // no shape: blank, caption included
        DrawFigure(aCanvas, cell.Square, {.Kind = cell.Kind, .Fill = cell.Fill, .Pen = cell.Pen, .PenWidth = cell.PenWidth});
        if (cell.Caption.isEmpty()) continue;
        QFont font = base;
        if (cell.FontView) ApplyFontProps(cell.FontView->Properties()->FindPropertyByName(QStringLiteral("font")), font, this);
        const TPainterState state(aCanvas);
        aCanvas.setFont(font);
        aCanvas.setPen(PaintColor(cell.FontColor, clWindowText));
        aCanvas.setBrush(Qt::NoBrush);
        // Centred in the figure's square, not in the full cell, so the padding of the shape moves
        // the caption too.
        aCanvas.drawText(cell.Square, Qt::AlignCenter | Qt::TextSingleLine, cell.Caption);
    }
    // Comes last so that the label lies over the figures where the two overlap.
    DrawLabel(aCanvas);
}

// Takes the look from the style set and the text from the indicator itself. It does not check the
// style's class, so the check in DrawBackground() must stay ahead of the call.
void TChannelsIndcr::DrawLabel(QPainter& aCanvas) {
    const IIndicatorStylesPtr style = Style();
    TBandText text;
    text.Band = GetPropRect(StyleProp(style, QStringLiteral("label\\pos")));
    text.Back = StyleColor(style, QStringLiteral("label\\bc"));
    text.Flags = StyleTextFlags(style, QStringLiteral("label\\pos\\ha"), QStringLiteral("label\\pos\\va"), QStringLiteral("label\\pos\\ww"));
    // Starts from the painter's font, to which the style's font settings are then applied.
    text.Font = aCanvas.font();
    ApplyStyleFont(style, QStringLiteral("label\\f"), text.Font, this);
    text.Color = PaintColor(StyleColor(style, QStringLiteral("label\\fc")), clWindowText);
    // Derived from the band, which must be set before this; the padding narrows the text's place
    // but leaves the band itself whole.
    text.TextRect = GetDeflatedRect(text.Band, StyleProp(style, QStringLiteral("label\\Padding")), this);
    text.Text = CommonProp(QStringLiteral("caption"))->Value();
    // Called for an empty caption too, with the band and its background colour filled in as usual.
    DrawBandText(aCanvas, text);
}

} // namespace dunel
