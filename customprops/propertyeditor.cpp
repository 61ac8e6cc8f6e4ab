/*
 * Holds the editing side of a property: the label and XML settings its editor works from, a dialog
 * that hands the work to a callback, and helpers that declare a combo box property with a fixed
 * item list. The helpers put the items into the editor's XML node, which is created on first
 * request. CommaTextToList splits a single text into those items.
 */
#include "customprops/propertyeditor.h"

#include "foundation/utils.h"
#include "foundation/xml/xmlnodes.h"

namespace dunel {

// An explicit caption wins, then the property's name. fProp is a weak reference, so the editor
// does not keep its property alive; once the property is gone the result is empty.
QString TCustomXMLPropertyEditor::LabelCaption() {
    if (!fLabelCaption.isEmpty()) return fLabelCaption;
    const ICustomXMLPropertyPtr prop = fProp.lock();
    return prop ? prop->Name() : QString();
}

ILyxXmlNodePtr TCustomXMLPropertyEditor::XML() {
    if (!fXMLData) fXMLData = std::make_shared<TLyxXmlNode>(QStringLiteral("data"));
    return fXMLData;
}

// Reads the field directly instead of calling XML(), so asking for an attribute does not create
// the node.
bool TCustomXMLPropertyEditor::HasXMLAttr(const QString& aAttrName) {
    return fXMLData && fXMLData->HasAttribute(aAttrName);
}

namespace {

QString ExecuteFuncMissing() { return QStringLiteral("Execute function not assigned!"); }

} // namespace

TDelegatedPropertyEditorDialog::TDelegatedPropertyEditorDialog(TPropertyEditorExecuteFunc aExecuteFunc)
    : fExecuteFunc(std::move(aExecuteFunc)) {
    // Tests the member because the parameter has already been moved from.
    if (!fExecuteFunc) throw Exception(ExecuteFuncMissing());
}

bool TDelegatedPropertyEditorDialog::Execute(const ICustomXMLPropertyPtr& aProperty) {
    if (!fExecuteFunc) throw Exception(ExecuteFuncMissing());
    return fExecuteFunc(aProperty);
}

ICustomXMLPropertyPtr NewIndexComboProperty(const ICustomXMLPropertiesPtr& aProps, const QString& aName,
                                            const QString& aXMLName, const QStringList& aItems,
                                            const QString& aEditorCaption) {
    CheckAssigned(aProps, QStringLiteral("NewIndexComboProperty"), QStringLiteral("AProps"));
    // A name already taken makes NewProperty throw, so no settings are written in that case.
    ICustomXMLPropertyPtr prop = aProps->NewProperty(aName, aXMLName, cpetComboBox, aEditorCaption);
    const ILyxXmlNodePtr data = prop->Editor()->XML();
    data->SetAttrInt(QStringLiteral("use_item_index"), 1);
    const ILyxXmlNodePtr items = data->ChildNodes()->GetItems(QStringLiteral("items"));
    // One element per entry in list order, empty ones included, so element positions match the
    // indexes in aItems.
    for (const QString& item : aItems) items->AddElement(QStringLiteral("item"))->SetText(item);
    return prop;
}

ICustomXMLPropertyPtr NewIndexComboPropertyFromText(const ICustomXMLPropertiesPtr& aProps, const QString& aName,
                                                    const QString& aXMLName, const QString& aItemsText,
                                                    const QString& aEditorCaption) {
    return NewIndexComboProperty(aProps, aName, aXMLName, CommaTextToList(aItemsText), aEditorCaption);
}

// Commas or blanks separate items, and quotes protect both: a b,"c,d" gives a, b and c,d. Empty
// text gives an empty list, and a,,b keeps an empty item in the middle.
QStringList CommaTextToList(const QString& aText) {
    QStringList result;
    // A NUL ends the text, as it ends the toolkit's strings.
    const qsizetype nul = aText.indexOf(QChar(u'\0'));
    const qsizetype n = nul >= 0 ? nul : aText.size();
    qsizetype i = 0;
    // Covers codes 1 to 32, so tabs and line breaks separate too. The bounds test makes it false
    // at the end, which stops the skipping loops.
    auto blank = [&](qsizetype aK) { return aK < n && aText[aK].unicode() >= 1 && aText[aK].unicode() <= u' '; };
    while (blank(i)) ++i;
    // Each pass starts on a non-blank character and consumes at least a quote, an item character
    // or a comma, so the loop ends.
    while (i < n) {
        QString item;
        if (aText[i] == u'"') {
            // Up to the closing quote; "" stands for one quote.
            ++i;
            // Without a closing quote the item runs to the end of the text. Text right after a
            // closing quote starts a new item: "a"b gives a and b.
            while (i < n) {
                if (aText[i] == u'"') {
                    if (i + 1 < n && aText[i + 1] == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += aText[i++];
            }
        } else {
            // A quote in the middle of an unquoted item is an ordinary character.
            const qsizetype start = i;
            while (i < n && aText[i].unicode() > u' ' && aText[i] != u',') ++i;
            item = aText.mid(start, i - start);
        }
        result.append(item);
        while (blank(i)) ++i;
        if (i < n && aText[i] == u',') {
            // A comma as the very last character adds an empty item, so "a," gives two. With a
            // blank after that comma the test fails and only a is returned.
            if (i + 1 == n) result.append(QString());
            do {
                ++i;
            } while (blank(i));
        }
    }
    return result;
}

} // namespace dunel
