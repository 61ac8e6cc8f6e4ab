#pragma once
// TLabeledMultiParamIndcr ("lmpi", "Мультипараметр"): a label and a row of
// values side by side on the grid columns of its cell, one value per entry
// of its list "params". Each entry (TLabeledMultiParamProps) names a
// parameter and an output template (its formula): "$self" stands for the
// entry's parameter's value, "$name" for another parameter's, "#group[key]"
// for a module constant. A value is shown as text, as a number with aligned
// decimals, or as a duration "h:mm:ss" of seconds; what an entry leaves
// empty comes from the group "def" ("Вывод по-умолчанию"). A right click
// on an entry makes its comment (or the indicator's) the hint, filled in
// for that entry. The look comes from TLabeledMultiParamIndcrStyles
// ("lmpis"): the label's columns and the first value's column and every
// value's width, each with a frame.
//
// A change of an entry's parameter (or of one its template names) asks for
// a redraw, from the thread it comes in.
//
// Main thread, apart from the entries' change notifications.

#include "indicators/framework/indicatorcontrol.h"
#include "indicators/framework/indicatorstyles.h"
#include "indicators/library/paramprops.h"

namespace dunel {

class TLabeledMultiParamIndcrStyles : public TIndicatorStyles {
public:
    DUNEL_STYLES_CLASS(TLabeledMultiParamIndcrStyles, "lmpis", "Мультипараметр")

protected:
    void DoInitProps() override;
};

class TLabeledMultiParamProps : public TCustomParamFormulaProps {
public:
    using TCustomParamFormulaProps::TCustomParamFormulaProps;

protected:
    void DoCreate() override;
};

// The output forms of "as".
constexpr int kMultiAsText = 0;
constexpr int kMultiAsNumber = 1;
constexpr int kMultiAsTime = 2;

class TLabeledMultiParamIndcr : public TIndicatorCustomControl {
public:
    DUNEL_INDICATOR_CLASS(TLabeledMultiParamIndcr, "lmpi")
    explicit TLabeledMultiParamIndcr(QWidget* aOwner);

    // The entries of "params", in order.
    std::vector<std::shared_ptr<TLabeledMultiParamProps>> Entries();
    // aText with the references filled in: "$self" by aParam's value (empty
    // without one), "$name" by that parameter's, module constants.
    QString ExpandValueText(const QString& aText, const std::shared_ptr<IParameter>& aParam);
    // What the entry shows, as drawn (a number with its decimals);
    // EConvertError for a number that is no number.
    QString ShownText(const std::shared_ptr<TLabeledMultiParamProps>& aEntry);
    // The label's rectangle as last drawn.
    QRect LabelRect() const { return fLabRect; }

protected:
    QString GetIndicatorHint() override;
    void DoInitProps() override;
    void DrawBackground(QPainter& aCanvas) override;

private:
    struct TEntryValue {
        int Form = kMultiAsText;
        QString Text;
        // A number: its value and layout.
        double Number = 0;
        int Count = 0, ShiftBefore = 0, ShiftAfter = 0;
    };
    TEntryValue EntryValue(const std::shared_ptr<TLabeledMultiParamProps>& aEntry);

    QRect fLabRect;
};

} // namespace dunel
