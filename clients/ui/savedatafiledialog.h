#pragma once
// The dialog "Сохранение измерения под другим именем": edits the caption
// and the note of a recorded measurement (a data file), listing the other
// measurements of the same visit so that the user sees the names in use and
// is asked before taking one of them.
//
// The caller sets DataFiles and DataFileSelected, runs Execute and, after
// OK, reads FileName and Note; the dialog itself changes no data file.
// Main thread only.

#include "clients/clientsintf.h"
#include "controls/customdialog.h"

class QLineEdit;
class QPlainTextEdit;
class QTreeWidget;

namespace dunel {

class TSaveDataFileDialog : public TCustomDialog {
public:
    enum TColumn { colCaption = 0, colTime = 1, colNote = 2, colFile = 3, colSysVars = 4 };

    explicit TSaveDataFileDialog(QWidget* aOwner = nullptr);

    std::shared_ptr<IDataFiles> DataFiles() const { return fDataFiles; }
    void SetDataFiles(std::shared_ptr<IDataFiles> aValue) { fDataFiles = std::move(aValue); }
    IDataFilePtr DataFileSelected() const { return fDataFileSelected; }
    void SetDataFileSelected(IDataFilePtr aValue) { fDataFileSelected = std::move(aValue); }

    // The new caption and note (lines joined by CR LF).
    QString FileName() const;
    QString Note() const;

    // Fills the list and the fields.
    void BeforeExecute() override;
    // Asks before the name of another listed measurement is taken.
    bool CanOk() override;

    QTreeWidget* lvFiles() const { return fFiles; }
    QLineEdit* edFileName() const { return fFileName; }
    QPlainTextEdit* MemoNote() const { return fNote; }
    // The measurement of the selected list item, or null.
    IDataFilePtr SelectedListFile() const;

private:
    void FileNameEdited(const QString& aText);
    void ListItemChosen();

    std::shared_ptr<IDataFiles> fDataFiles;
    IDataFilePtr fDataFileSelected;
    std::vector<IDataFilePtr> fListed; // the file of each list item, by its index
    QTreeWidget* fFiles;
    QLineEdit* fFileName;
    QPlainTextEdit* fNote;
};

} // namespace dunel
