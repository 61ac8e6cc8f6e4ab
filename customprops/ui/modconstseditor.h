#pragma once
// The module constants editor: the constant groups of a loaded firmware
// package as tabs, each group's keys as a list with a value box, or as one
// text on the text page. It edits a private copy of the constants: they take
// the copy only when the user confirms ("Применить"); cancel drops every
// edit. The caller marks the firmware modified when the dialog was
// confirmed and Modified() is set.
//
//   TModConstsEditor editor(owner);
//   editor.SetModConsts(consts);
//   if (editor.Execute() && editor.Modified()) firmwareModified->SetValue(true);
//
// A group or key name already in use is refused with an error and the name
// stays as it was. Main thread only.

#include "controls/customdialog.h"
#include "foundation/xml/xmltypes.h"

#include <memory>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
class QTabWidget;
class QTreeWidget;

namespace dunel {

class IModConsts;

class TModConstsEditor : public TCustomDialog {
    Q_OBJECT

public:
    explicit TModConstsEditor(QWidget* aOwner = nullptr);
    ~TModConstsEditor() override;

    const std::shared_ptr<IModConsts>& ModConsts() const { return fModConsts; }
    void SetModConsts(std::shared_ptr<IModConsts> aValue) { fModConsts = std::move(aValue); }
    // Something was changed since the dialog started.
    bool Modified() const { return fModified; }
    // The working copy: one child element per group.
    const ILyxXmlNodePtr& Data() const { return fData; }

    // ENotAssigned without constants; else the copy is taken and shown.
    void BeforeExecute() override;
    // The constants take the working copy.
    void AfterOk() override;
    void UpdateControls() override;

protected:
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void BuildForm();
    ILyxXmlNodePtr Group() const;
    std::vector<ILyxXmlNodePtr> Groups() const;
    ILyxXmlNodePtr SelectedKey() const;
    QList<int> SelectedRows() const;
    bool TextPageShown() const;
    void RemakeTabs();
    void ShowGroup();
    void FillList();
    void FillText();
    // A text page edit goes back into the group it was filled from.
    void WriteBackText();
    void ShowKey();
    void SetModified();
    void Changed();

    void AddGroup();
    void DeleteGroup();
    void CommitGroupName();
    void AddKey();
    void DeleteKeys();
    void CommitKeyName();
    void ValueEdited();
    void CopyAll();
    void PasteAll();
    void CopyCsv();

    ILyxXmlNodePtr fData;
    std::shared_ptr<IModConsts> fModConsts;
    bool fModified = false;

    bool fFilling = false;
    bool fTextChanged = false;
    ILyxXmlNodePtr fTextGroup;
    std::vector<ILyxXmlNodePtr> fRowKeys;
    QTabBar* fGroupTabs = nullptr;
    QLineEdit* fGroupName = nullptr;
    QTabWidget* fPages = nullptr;
    QTreeWidget* fKeys = nullptr;
    QLineEdit* fKeyName = nullptr;
    QPlainTextEdit* fValue = nullptr;
    QPushButton* fDeleteKey = nullptr;
    QPlainTextEdit* fText = nullptr;
    QLabel* fModifiedLabel = nullptr;
    QPushButton* fDeleteGroupButton = nullptr;
    QAction* fDeleteGroupAction = nullptr;
    QAction* fDeleteKeyAction = nullptr;
};

} // namespace dunel
