#pragma once
// Editor descriptors of properties, pickers made from a function, and the
// routines that declare combo-box properties storing the chosen item's index.

#include "customprops/interfaces.h"
#include "foundation/interfaced.h"

#include <QStringList>
#include <functional>

namespace dunel {

class TCustomXMLPropertyEditor : public IPropertyEditor, public TInterfacedObject {
public:
    explicit TCustomXMLPropertyEditor(const ICustomXMLPropertyPtr& aProp) : fProp(aProp) {}

    TCustomPropEditorType EditType() override { return fEditType; }
    QString LabelCaption() override;
    ICustomXMLPropertyPtr Prop() override { return fProp.lock(); }
    ILyxXmlNodePtr XML() override;
    void SetLabelCaption(const QString& aValue) override { fLabelCaption = aValue; }
    void SetProp(const ICustomXMLPropertyPtr& aValue) override { fProp = aValue; }
    void SetEditType(TCustomPropEditorType aValue) override { fEditType = aValue; }
    bool HasXML() override { return fXMLData != nullptr; }
    bool HasXMLAttr(const QString& aAttrName) override;
    IPropertyEditorDialogPtr Dialog() override { return fDialog; }
    void SetDialog(const IPropertyEditorDialogPtr& aValue) override { fDialog = aValue; }

private:
    std::weak_ptr<ICustomXMLProperty> fProp;
    IPropertyEditorDialogPtr fDialog;
    TCustomPropEditorType fEditType = cpetNone;
    ILyxXmlNodePtr fXMLData;
    QString fLabelCaption;
};

using TPropertyEditorExecuteFunc = std::function<bool(const ICustomXMLPropertyPtr&)>;

// Exception "Execute function not assigned!" when made, or run, without one.
class TDelegatedPropertyEditorDialog : public IPropertyEditorDialog, public TInterfacedObject {
public:
    explicit TDelegatedPropertyEditorDialog(TPropertyEditorExecuteFunc aExecuteFunc);
    bool Execute(const ICustomXMLPropertyPtr& aProperty) override;

private:
    TPropertyEditorExecuteFunc fExecuteFunc;
};

// A cpetComboBox property whose descriptor says "use_item_index" = 1 and
// lists aItems as its "items"; raises what NewProperty raises, and
// ENotAssigned without a tree.
ICustomXMLPropertyPtr NewIndexComboProperty(const ICustomXMLPropertiesPtr& aProps, const QString& aName,
                                            const QString& aXMLName, const QStringList& aItems,
                                            const QString& aEditorCaption);
// The same with the items given as comma text (CommaTextToList).
ICustomXMLPropertyPtr NewIndexComboPropertyFromText(const ICustomXMLPropertiesPtr& aProps, const QString& aName,
                                                    const QString& aXMLName, const QString& aItemsText,
                                                    const QString& aEditorCaption);

// The toolkit's comma-text rule: items are separated by commas; outside
// double quotes, blanks and control characters also separate items and are
// dropped; a quoted item keeps its commas and blanks, and "" in it stands
// for one quote. A comma at the very end adds an empty item.
QStringList CommaTextToList(const QString& aText);

} // namespace dunel
