#pragma once
// One editor row of the property panel: the caption, the value control the
// property's descriptor asks for, and beside it the switches of the row's
// mode: outside customise mode the inherit switch (when the tree inherits)
// and the customise switch "п" (when offered), in customise mode the "def"
// link that drops the customised value.
//
// Every edit goes straight into the property: with the property's
// CustomizeMode set to the row's around the write (so customise mode writes
// the customised value and normal mode the own value), and outside
// customise mode the value control shows the package's own value, never a
// customised one. After an edit the row reports OnEditorChange. An edit
// field only marks the row modified while typing (painted lime with a green
// frame); Enter or leaving the field commits, Esc reverts.
//
// The row holds its property and the two services by count. Main thread only.

#include "customprops/interfaces.h"
#include "foundation/datetime.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;

namespace dunel {

class IModConsts;

class TPropWControl : public QWidget {
    Q_OBJECT

public:
    using TNotifyEvent = std::function<void(QWidget* aSender)>;

    // The width of the column right of the value control.
    static constexpr int kRightColumnWidth = 40;

    explicit TPropWControl(QWidget* aOwner);
    ~TPropWControl() override;

    // When the focus last entered the row's controls; 0 until then.
    TDateTime LastFocusedTime() const { return fLastFocusedTime; }
    const std::shared_ptr<IMediaLib>& MediaLib() const { return fMediaLib; }
    void SetMediaLib(std::shared_ptr<IMediaLib> aValue) { fMediaLib = std::move(aValue); }
    const std::shared_ptr<IModConsts>& ModConsts() const { return fModConsts; }
    void SetModConsts(std::shared_ptr<IModConsts> aValue) { fModConsts = std::move(aValue); }
    bool CanCustomizeModeChange() const { return fCanCustomizeModeChange; }
    void SetCanCustomizeModeChange(bool aValue) { fCanCustomizeModeChange = aValue; }
    bool CustomizeMode() const { return fCustomizeMode; }
    void SetCustomizeMode(bool aValue) { fCustomizeMode = aValue; }
    // The property's tree has an inherited tree.
    bool CanInherited() const { return fCanInherited; }
    void SetCanInherited(bool aValue) { fCanInherited = aValue; }
    QWidget* Ctrl() const { return fCtrl; }
    const ICustomXMLPropertyPtr& Prop() const { return fProp; }
    // Another property rebuilds the row.
    void SetProp(const ICustomXMLPropertyPtr& aValue);
    // Typed text not yet committed.
    bool Modified() const { return fModified; }
    void SetModified(bool aValue);
    void SetOnEditorChange(TNotifyEvent aValue) { fOnEditorChange = std::move(aValue); }

    void BeginUpdate() { ++fUpdateCount; }
    void EndUpdate();
    // Lays the row out at its width (not while updating).
    void UpdateSize();

    QLabel* Caption() const { return fLab; }
    QCheckBox* InheritSwitch() const { return fChbInherited; }
    QCheckBox* CustomizeSwitch() const { return fChbCanCustomize; }
    QLabel* DefaultLink() const { return fLabSetDefault; }

protected:
    void paintEvent(QPaintEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void showEvent(QShowEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    enum class TComboMode { Index, Const, Media, Text, ItemAttr };
    struct TComboEntry {
        QString Caption;
        QString Key;  // the constant's key, the element's name, or the caption
        QString Attr; // the attribute named by "attr_name"
    };

    void Build();
    void FreeControls();
    QWidget* MakeCtrl(TCustomPropEditorType aKind);
    void Connect(TCustomPropEditorType aKind);
    // Shows the property's value in the value control, without reporting.
    void Fill();
    void FillCombo();
    void SelectComboEntry();
    void FillCheckList();
    void Place();
    // The frame of every write: the row's customise mode on the property.
    void Write(const std::function<void()>& aWrite);
    // After a write through the value control.
    void Written();
    void Changed();
    void Commit();
    void Revert();
    void ComboChosen(int aIndex);
    void CheckListChanged();
    void DialogClicked();
    void MediaClicked();
    void InheritClicked();
    void DefaultClicked();
    QString EditorAttr(const QString& aName) const;
    // The media entry shown by combo entry aIndex, or null.
    const class TMediaLibCollectionThemeItems* ComboMediaEntry(int aIndex) const;

    std::shared_ptr<IMediaLib> fMediaLib;
    std::shared_ptr<IModConsts> fModConsts;
    QCheckBox* fChbCanCustomize = nullptr;
    QCheckBox* fChbInherited = nullptr;
    QLabel* fLab = nullptr;
    QWidget* fCtrl = nullptr;
    ICustomXMLPropertyPtr fProp;
    bool fCanInherited = false;
    bool fCustomizeMode = false;
    QLabel* fLabSetDefault = nullptr;
    bool fCanCustomizeModeChange = false;
    TNotifyEvent fOnEditorChange;
    int fLabWidthPercent = 40;
    bool fModified = false;
    int fUpdateCount = 0;
    TDateTime fLastFocusedTime = 0;

    TCustomPropEditorType fKind = cpetNone;
    bool fFilling = false;
    bool fResizedUnseen = false;
    TComboMode fComboMode = TComboMode::Index;
    std::vector<TComboEntry> fComboEntries;
    QString fComboCollection;
};

} // namespace dunel
