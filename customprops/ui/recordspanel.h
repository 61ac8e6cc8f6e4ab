#pragma once
// The editor of one property's repeating records: a bar of commands ("add",
// "del", "clear", "^", "v", and outside customise mode the switch "п" that
// lets the user customise the records), the list of records at the left and,
// filling the rest, a page control in which the panel shows the selected
// record's tree. The panel asks its manager for the current customise mode
// every time a command runs, and reports every change to the handler it was
// given (the manager's, which refreshes the captions and tells the host); a
// move goes to the second handler, which only tells the host.
//
// In customise mode a package record is never taken out of the record list:
// deleting it marks it deleted in the customisation, so that the deletion is
// stored with the user's copy.
//
// Main thread only.

#include "customprops/ui/propmanagerintf.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace dunel {

class TRecordsPanel : public QWidget {
    Q_OBJECT

public:
    using TChangeHandler = std::function<void(QWidget* aSender)>;

    // The tags of the command buttons.
    static constexpr int kAddTag = 100;
    static constexpr int kDeleteTag = 200;
    static constexpr int kClearTag = 300;
    static constexpr int kUpTag = 400;
    static constexpr int kDownTag = 500;

    TRecordsPanel(QWidget* aParent, std::weak_ptr<ICustomXMLPropertiesManager> aManager, ICustomXMLPropertyPtr aProp,
                  TChangeHandler aOnChange, TChangeHandler aOnMoved);

    const ICustomXMLPropertyPtr& Prop() const { return fProp; }
    QListWidget* ListBox() const { return fListBox; }
    QTabWidget* PageControl() const { return fPages; }
    QPushButton* Button(int aTag) const;
    // The switch "п"; null in customise mode.
    QCheckBox* CanCustomizeBox() const { return fCanCustomize; }
    // The record of list entry aRow, or null.
    ICustomXMLPropertyRecordItemPtr RecordOf(int aRow) const;
    // Selects entry aRow (-1: none) and shows its record.
    void SelectRecord(int aRow);
    // Captions from the records' display texts.
    void RefreshCaptions();

protected:
    void resizeEvent(QResizeEvent* aEvent) override;

private:
    bool CustomizeMode() const;
    QString CaptionOf(const ICustomXMLPropertyRecordItemPtr& aItem) const;
    void Fill();
    void FitList();
    void ShowSelected();
    void UpdateButtons();
    // May the user delete or move aItem in customise mode?
    static bool MayChange(const ICustomXMLPropertyRecordItemPtr& aItem);
    void AddClicked();
    void DeleteClicked();
    void ClearClicked();
    void MoveClicked(int aStep);

    std::weak_ptr<ICustomXMLPropertiesManager> fManager;
    ICustomXMLPropertyPtr fProp;
    ICustomXMLPropertyRecordsPtr fRecords;
    TChangeHandler fOnChange;
    TChangeHandler fOnMoved;
    QWidget* fBar;
    QListWidget* fListBox;
    QTabWidget* fPages;
    QCheckBox* fCanCustomize = nullptr;
    std::vector<QPushButton*> fButtons;
    // The records behind the list's entries, in the entries' order.
    std::vector<ICustomXMLPropertyRecordItemPtr> fShown;
    bool fSelecting = false;
};

} // namespace dunel
