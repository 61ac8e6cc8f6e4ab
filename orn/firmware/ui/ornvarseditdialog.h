#pragma once
// The editor of a package's firmware variables ("Параметры прошивки"): one
// row per variable with its name and an edit box. What the technician
// changes goes into the customise layer of each changed variable; the
// package's own values stay. A secret variable never shows its value: its
// row is masked, and a row left untouched keeps the value it had.
//
//   TOrnVarsEditDialog dialog(mainWindow);
//   if (dialog.Execute(firmware->Variables())) SaveCustomisation();
//
// Main thread only.

#include "orn/model/ornvars.h"

#include <QDialog>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace dunel {

// One variable's row: the name right-aligned in the left third, the edit
// box in the rest. Any change of the edit box marks the row modified.
class TOrnVarControl : public QWidget {
public:
    static constexpr int kRowHeight = 53;

    TOrnVarControl(const IOrnVarPtr& aVar, QWidget* aParent);

    const IOrnVarPtr& Var() const { return fVar; }
    bool Modified() const { return fModified; }
    QLabel* Label() const { return fLabel; }
    QLineEdit* Edit() const { return fEdit; }

protected:
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    IOrnVarPtr fVar;
    QLabel* fLabel;
    QLineEdit* fEdit;
    bool fModified = false;
};

class TOrnVarsEditDialog : public QDialog {
public:
    explicit TOrnVarsEditDialog(QWidget* aOwner = nullptr);

    // One row per variable, in list order (a package without any is said
    // to have none); on "Готово" each modified row's
    // variable is customised and takes the row's text; true then. ENotAssigned
    // "TOrnVarsEditDialog: "aOrnVars" not assigned!" without a list.
    bool Execute(const IOrnVarsPtr& aOrnVars);

    const std::vector<TOrnVarControl*>& Rows() const { return fRows; }
    QScrollArea* ScrollBox1() const { return fScrollBox; }
    QWidget* pBtns() const { return fButtons; }
    QPushButton* btnOk() const { return fBtnOk; }
    QPushButton* Button2() const { return fBtnCancel; }

private:
    static constexpr int kWidth = 460;
    static constexpr int kNarrowWidth = 360;
    void ClearRows();
    void FitToContent();

    QScrollArea* fScrollBox;
    QWidget* fRowsPanel;
    QVBoxLayout* fRowsLayout;
    QLabel* fEmptyLabel;
    QWidget* fButtons;
    QPushButton* fBtnOk;
    QPushButton* fBtnCancel;
    std::vector<TOrnVarControl*> fRows;
};

} // namespace dunel
