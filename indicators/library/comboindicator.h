#pragma once
// TComboBoxIndcr ("cmb"): sets its parameter to one of a list of named
// codes. The list is its setting "data" (XML, see combodataform.h): groups
// of items, each group offered while its condition (a formula over
// parameters, computed with the indicator's parameter as its own value)
// gives exactly 1, or always without one. Choosing an item writes its code
// into the parameter; a value of the parameter selects the first item of
// that code (none when no item has it). A read-only indicator (view mode)
// snaps back to the item of the current value and writes nothing. Its
// style set (TComboBoxIndcrStyles, "cmb") gives the font, the text colour
// and the colour of the drop-down.
//
// The conditions' formulas are made when the indicator loads: a condition
// added or changed in the list editor has none until the next load, and
// its group stays hidden until then. A change of a parameter a condition
// names comes in that parameter's thread; the list is rebuilt from it in
// one queued step on the main thread (changes that come meanwhile share
// that step), keeping the current code selected where its item is still
// offered.
//
// A write that fails is shown at the drop-down and in the message window,
// and the drop-down shows the parameter's value again.
//
// Main thread (the value's changes: see TCustomParamIndicator).

#include "controls/popupcombo.h"
#include "indicators/framework/indicatorstyles.h"
#include "indicators/library/customparamindicator.h"

#include <atomic>
#include <vector>

namespace dunel {

class TComboBoxIndcrStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TComboBoxIndcrStyles, "cmb", "Ввод параметров\\Выпадающий список")

protected:
    void DoInitProps() override;
};

class TComboBoxIndcr;

// The drop-down of TComboBoxIndcr: its mouse goes to the indicator too.
class TComboBoxInd : public TListViewPopupComboBox {
public:
    explicit TComboBoxInd(TComboBoxIndcr* aOwner);

protected:
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;

private:
    TComboBoxIndcr* fOwner;
};

class TComboBoxIndcr : public TCustomParamIndicator {
public:
    DUNEL_INDICATOR_CLASS(TComboBoxIndcr, "cmb")
    explicit TComboBoxIndcr(QWidget* aOwner);
    ~TComboBoxIndcr() override;

    TComboBoxInd* ComboBox() const { return fComboBox; }
    int ItemIndex() const { return fComboBox->ItemCount() ? fComboBox->ItemIndex() : -1; }
    void SetItemIndex(int aValue) { fComboBox->SetItemIndex(aValue); }
    uint32_t SelectedCode() const { return fSelectedCode; }
    // Stores the code and selects its item in the list rebuilt.
    void SetSelectedCode(uint32_t aValue);
    // The item elements "i" the drop-down offers, in its order.
    const std::vector<ILyxXmlNodePtr>& Items() const { return fItems; }
    // The drop-down's items from the groups whose condition holds.
    void RebuildItems();
    // The list rebuilt, the item of SelectedCode selected.
    void SelectByCode();
    // The user chose an item (the drop-down's change).
    void ComboChange();
    // Opens the list editor on "data"; true when it was closed with OK.
    bool EditData();

protected:
    void DoInitProps() override;
    void DrawBackground(QPainter& aCanvas) override;
    void EnabledChanged() override;
    void ReadOnlyChanged() override;
    void DoWrite(bool& aRedraw) override;
    void DoLoad() override;
    void DoCreate() override;
    void DoParamChanged(const IParameterPtr& aParam, bool& aNeedRedraw) override;

private:
    // From any thread: one SelectByCode on the main thread for the changes
    // that come until it runs.
    void QueueSelectByCode();
    ILyxXmlNodePtr Data();
    // Whether the group aGroup is offered.
    bool GroupShown(const ILyxXmlNodePtr& aGroup);

    TComboBoxInd* fComboBox;
    uint32_t fSelectedCode = 0xFFFFFFFF;
    int fSavedItemIndex = -1;
    bool fComboChanging = false;
    std::vector<IFormulaPtr> fConditions;
    std::vector<ILyxXmlNodePtr> fItems;
    std::atomic<bool> fSelectQueued{false};
};

} // namespace dunel
