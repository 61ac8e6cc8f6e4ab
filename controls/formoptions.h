#pragma once
// The options dialog shell "Параметры": its one page of developer options
// is hidden, so the dialog shows an empty page area and its two buttons.
// Loading and saving the settings are empty steps; changing an input marks
// BlockParamsModified.

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QPushButton;
class QTabWidget;

namespace dunel {

class TFormOptions : public QDialog {
public:
    explicit TFormOptions(QWidget* aParent = nullptr);

    // Clears BlockParamsModified, runs the dialog; true on OK.
    bool Execute();

    const QStringList& ComPortNames() const { return fComPortNames; }
    void SetComPortNames(const QStringList& aValue) { fComPortNames = aValue; }
    bool BlockParamsModified() const { return fBlockParamsModified; }

    QTabWidget* Pages() const { return fPages; }
    QCheckBox* RecordHistory() const { return fRecordHistory; }
    QCheckBox* SaveOldFormat() const { return fSaveOldFormat; }
    QPushButton* btnOk() const { return fBtnOk; }
    QPushButton* btnCancel() const { return fBtnCancel; }

    void reject() override;

private:
    void LoadSettings() {}
    void SaveSettings() {}

    QTabWidget* fPages;
    QCheckBox* fRecordHistory;
    QCheckBox* fSaveOldFormat;
    QPushButton* fBtnOk;
    QPushButton* fBtnCancel;
    QStringList fComPortNames;
    bool fBlockParamsModified = false;
};

} // namespace dunel
