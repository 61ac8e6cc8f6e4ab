#pragma once
// The sensor and parameter pickers of a main tab. Both show the tab's list
// as a tree grouped by group paths, with a search row that finds the next
// node containing the typed text (each keystroke searches from the top,
// "Найти" goes on to the next match).
//
//   std::shared_ptr<ISensor> sensor = current;
//   if (ExecuteSensorSelect(sensor, sensorsList)) Use(sensor);
//
// The sensor picker is a TCustomDialog made for each call and refuses OK
// until a sensor is selected. The parameter picker is a TDialog made once
// and kept for the whole run (its search text and tree state stay between
// calls); "Сбросить" answers OK with no parameter, "Обновить" reads the
// list again.
//
// The pickers take any list with Count() and Items(i) (or GetItems(i))
// whose items have Name() and Group(); the result has the list's item type.
// Main thread only.

#include "controls/customdialog.h"
#include "controls/selecttree.h"

#include <type_traits>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dunel {

// The search row under a picker's tree: "Поиск:", the edit and "Найти".
// It lives inside its picker, which it must not outlive.
struct TSearchRow {
    void Create(QWidget* aParent, TSelectTreeView* aTree);

    QWidget* Panel = nullptr;
    QLabel* Label = nullptr;
    QLineEdit* Edit = nullptr;
    QPushButton* Button = nullptr;
    // The next search starts from the top.
    bool FirstSearch = true;
};

class TDialogSensorSelect : public TCustomDialog {
public:
    explicit TDialogSensorSelect(QWidget* aParent = nullptr);

    void SetSensorsList(TSelectSource aSensors) { fSensors = std::move(aSensors); }
    // Starts a new search and rebuilds the tree.
    void Init() override;
    void SelectSensor(const void* aSensor);
    void SelectSensorByName(const QString& aSensorName);
    std::shared_ptr<void> SelectedSensor() const;

    TSelectTreeView* tvSensors() const { return fTree; }
    QLineEdit* edSrchParamName() const { return fSearch.Edit; }
    QPushButton* btnSearch() const { return fSearch.Button; }

    bool CanOk() override;
    void UpdateControls() override;

private:
    TSelectSource fSensors;
    TSelectTreeView* fTree;
    TSearchRow fSearch;
};

// The parameter tree with its search row, reusable on other forms.
class TFrameParametersView : public QWidget {
public:
    explicit TFrameParametersView(QWidget* aParent = nullptr);

    // Stores the list and fills the tree.
    void SetParameters(TSelectSource aParameters);
    // Rebuilds the tree from the list (empty without one).
    void Fill();
    void SelectByParameter(const void* aParameter);
    void SelectByName(const QString& aParameterName);
    std::shared_ptr<void> Selected() const;
    // Collapses the tree, then selects and reveals that parameter's node;
    // nothing selected when it is absent or none.
    void SetSelected(const void* aParameter);
    bool En() const { return fEn; }
    // Enables or disables the search row and the tree together.
    void SetEn(bool aValue);

    TSelectTreeView* tvParams() const { return fTree; }
    QLineEdit* edSrchParamName() const { return fSearch.Edit; }
    QPushButton* btnSearch() const { return fSearch.Button; }

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    TSelectSource fParameters;
    TSelectTreeView* fTree;
    TSearchRow fSearch;
    bool fEn = true;
};

class TDialogParameterSelect : public TDialog {
public:
    explicit TDialogParameterSelect(QWidget* aParent = nullptr);

    // Stores the list and runs Init, which fills the tree.
    void SetParameters(TSelectSource aParameters);
    void Init() override;
    TFrameParametersView* Frame() const { return fFrame; }
    QPushButton* btnRefresh() const { return fRefresh; }
    QPushButton* btnReset() const { return fReset; }

private:
    TSelectSource fParameters;
    TFrameParametersView* fFrame;
    QPushButton* fRefresh;
    QPushButton* fReset;
};

// The one parameter picker, made on first use.
TDialogParameterSelect* ParameterSelectDialog();
// Frees it (at the end of the run; tests after their use).
void FreeParameterSelectDialog();

// The pickers on untyped objects: aObject is preselected and, on OK,
// replaced by the choice.
bool ExecuteSensorSelectObject(std::shared_ptr<void>& aObject, const TSelectSource& aSensorsList);
bool ExecuteParameterSelectObject(std::shared_ptr<void>& aObject, const TSelectSource& aParametersList);

template <class L>
using TSelectItemOf = typename decltype(SelectItemAt(std::declval<std::shared_ptr<L>>(), 0))::element_type;

// On OK aSensor becomes the selected sensor and the answer is true; on
// Cancel it stays as it was.
template <class S, class L>
bool ExecuteSensorSelect(std::shared_ptr<S>& aSensor, const std::shared_ptr<L>& aSensorsList) {
    static_assert(std::is_same_v<S, TSelectItemOf<L>>, "the result must have the list's item type");
    std::shared_ptr<void> object = aSensor;
    if (!ExecuteSensorSelectObject(object, SelectSourceOf(aSensorsList))) return false;
    aSensor = std::static_pointer_cast<S>(object);
    return true;
}

// On OK aParameter becomes the selected parameter, which may be none.
template <class P, class L>
bool ExecuteParameterSelect(std::shared_ptr<P>& aParameter, const std::shared_ptr<L>& aParametersList) {
    static_assert(std::is_same_v<P, TSelectItemOf<L>>, "the result must have the list's item type");
    std::shared_ptr<void> object = aParameter;
    if (!ExecuteParameterSelectObject(object, SelectSourceOf(aParametersList))) return false;
    aParameter = std::static_pointer_cast<P>(object);
    return true;
}

} // namespace dunel
