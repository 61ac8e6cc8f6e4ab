#pragma once
// TComboBoxIndcrDataForm ("Данные выпадающего списка"): the editor of the
// item list of the drop-down list indicator ("cmb", its setting "data").
// The list is XML: groups "cond", each with an optional condition "v"
// (a formula's text; a group without it is always offered) and its items
// "ii" of "i" elements (text: the caption; "c": the code in hexadecimal
// digits without a prefix, such as "0A").
//
// The form works on a copy (Data) and writes it back only when asked
// (SaveToCustomXMLProperty). Conditions are listed on the left and edited
// in place; the items of the selected condition on the right, as a list
// (caption and code as "%.2X") or as a notepad of lines "caption<Tab>code"
// that is read back when the user leaves it. Conditions travel over the
// clipboard as one-line XML.
//
// Main thread only.

#include "controls/customdialog.h"
#include "customprops/interfaces.h"

#include <QString>
#include <cstdint>

class QAction;
class QPlainTextEdit;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace dunel {

// A code as the list keeps it: hexadecimal digits without a prefix, read
// as an unsigned 32-bit number; EConvertError when the text is none.
uint32_t ComboCodeValue(const QString& aCode);
// The code of an item element "i" (its "c").
uint32_t ComboItemCode(const ILyxXmlNodePtr& aItem);

class TComboBoxIndcrDataForm : public TCustomDialog {
public:
    explicit TComboBoxIndcrDataForm(QWidget* aOwner = nullptr);

    // Data becomes a copy of the property's XML value; the conditions are
    // listed anew.
    void LoadFromCustomXMLProperty(const ICustomXMLPropertyPtr& aProperty);
    // The property's XML value := Data.
    void SaveToCustomXMLProperty(const ICustomXMLPropertyPtr& aProperty);
    // The working copy, an element "data".
    const ILyxXmlNodePtr& Data() const { return fData; }

    QTreeWidget* CondList() const { return fCondList; }
    QTreeWidget* ElemList() const { return fElemList; }
    QPlainTextEdit* ElemsMemo() const { return fElemsMemo; }
    QTabWidget* ElemsPageControl() const { return fElemsPages; }
    // The action of that name ("aCondAdd", "aElemDelete" …).
    QAction* Action(const QString& aName) const;

    // What the actions do.
    void CondAdd();
    void CondEdit();
    void CondDelete();
    void CondMove(int aDelta);
    void ElemAdd();
    void ElemEdit();
    void ElemDelete();
    void ElemMove(int aDelta);
    void CopyToClipboard();
    void PasteFromClipboard();
    // The notepad's lines become the selected condition's items.
    void MemoToItems();
    // Enables the actions by the selection.
    void UpdateActions();

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void BuildForm();
    QAction* NewAction(const QString& aName, const QString& aCaption, const QString& aHint, void (TComboBoxIndcrDataForm::*aStep)());
    void FillConds();
    void CondSelected();
    void CondEdited(QTreeWidgetItem* aItem);
    void FillElems();
    void FillMemo();
    void FillElemRow(QTreeWidgetItem* aRow, const ILyxXmlNodePtr& aItem);
    // The groups "cond" of Data, in order.
    std::vector<ILyxXmlNodePtr> Conds() const;
    // The selected condition's element; none when no row is selected.
    ILyxXmlNodePtr SelectedCond() const;
    // Its items element "ii", made when missing.
    ILyxXmlNodePtr SelectedItems() const;
    int SelectedElemRow() const;
    // An item's caption and code from the input box; false on cancel or a
    // refused code (reported).
    bool AskItem(const QString& aCaption, QString& aText, QString& aCode, bool aCheck);

    ILyxXmlNodePtr fData;
    QTreeWidget* fCondList;
    QTreeWidget* fElemList;
    QPlainTextEdit* fElemsMemo;
    QTabWidget* fElemsPages;
    bool fFilling = false;
};

} // namespace dunel
