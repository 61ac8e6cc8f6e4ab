#pragma once
// Owner-drawn combo boxes whose drop-down is a TLyxPopupForm holding any
// control: TCustomPopupComboBox is the base (a rounded face, the text and a
// chevron; a click opens the pop-up unless it is read-only), and
// TListViewPopupComboBox fills the pop-up with a one-column list whose
// click picks an entry, closes the pop-up and reports the change. The
// list-view combo box is the base of the drop-down list indicator.
//
//   auto* combo = new TListViewPopupComboBox(parent);
//   combo->AddItem(QStringLiteral("Бензин"));
//   combo->SetOnChange([](TCustomPopupComboBox* c) { Use(c->Text()); });
//
// Main thread only.

#include "controls/popupform.h"
#include "foundation/ui/colors.h"

#include <QPolygon>
#include <QWidget>
#include <functional>

class QTreeWidget;
class QTreeWidgetItem;

namespace dunel {

class TCustomPopupComboBox : public QWidget {
public:
    using TNotifyEvent = std::function<void(TCustomPopupComboBox* aSender)>;
    using TPopupComboBoxPopupSizeEvent =
        std::function<void(TCustomPopupComboBox* aSender, int& aWidth, int& aHeight)>;
    // Makes the control shown in the pop-up, inside the given parent.
    using TControlClass = std::function<QWidget*(QWidget* aParent)>;

    explicit TCustomPopupComboBox(QWidget* aParent = nullptr, std::shared_ptr<ILyxTimer> aTimer = {});
    ~TCustomPopupComboBox() override;

    const QString& Text() const { return fText; }
    void SetText(const QString& aValue);
    bool ReadOnly() const { return fReadOnly; }
    void SetReadOnly(bool aValue);
    TColor Color() const { return fColor; }
    void SetColor(TColor aValue);
    TColor FontColor() const { return fFontColor; }
    void SetFontColor(TColor aValue);
    TColor FRColor() const { return fFRColor; }
    void SetFRColor(TColor aValue) { fFRColor = aValue; }
    TColor BGColor() const { return fBGColor; }
    void SetBGColor(TColor aValue);
    int RoundKoeff() const { return fRoundKoeff; }
    void SetRoundKoeff(int aValue);
    int PopupWidth() const { return fPopupWidth; }
    void SetPopupWidth(int aValue) { fPopupWidth = aValue; }
    int PopupHeight() const { return fPopupHeight; }
    void SetPopupHeight(int aValue) { fPopupHeight = aValue; }
    bool PopupShowBorder() const { return fPopupShowBorder; }
    void SetPopupShowBorder(bool aValue) { fPopupShowBorder = aValue; }
    TLyxPopupForm* PopupForm() const { return fPopupForm; }
    // Frees the previous control and, for a class, makes one that fills
    // the pop-up.
    void SetControlClass(TControlClass aValue);
    QWidget* Control() const { return fControl; }
    void SetOnPopupSize(TPopupComboBoxPopupSizeEvent aValue) { fOnPopupSize = std::move(aValue); }
    void SetOnChange(TNotifyEvent aValue) { fOnChange = std::move(aValue); }

    // Opens the pop-up at its size (nothing when read-only).
    void Popup();
    // Closes the pop-up at once.
    void CloseUp();

    // Painting geometry, for the tests.
    QRect ArrowBox() const;
    QRect TextBox() const;
    QPolygon Chevron() const;

protected:
    // The pop-up's size; the base asks OnPopupSize.
    virtual void GetPopupSize(int& aWidth, int& aHeight);
    virtual void AfterPopup() {}
    // Traces "Changed" on the pop-up's log, then OnChange.
    virtual void DoChange();

    void paintEvent(QPaintEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void focusInEvent(QFocusEvent* aEvent) override;
    void focusOutEvent(QFocusEvent* aEvent) override;

private:
    void Paint();

    QString fText;
    TColor fColor = clWindow;
    TColor fFontColor = clWindowText;
    TColor fFRColor = SystemColor(6);
    TColor fBGColor = clBtnFace;
    int fRoundKoeff = 5;
    int fPopupWidth = 200;
    int fPopupHeight = 100;
    bool fReadOnly = false;
    bool fPopupShowBorder = false;
    TLyxPopupForm* fPopupForm;
    QWidget* fControl = nullptr;
    TPopupComboBoxPopupSizeEvent fOnPopupSize;
    TNotifyEvent fOnChange;
};

class TListViewPopupComboBox : public TCustomPopupComboBox {
public:
    explicit TListViewPopupComboBox(QWidget* aParent = nullptr, std::shared_ptr<ILyxTimer> aTimer = {});

    QTreeWidget* ListView() const { return fListView; }
    // Appends an entry.
    QTreeWidgetItem* AddItem(const QString& aCaption);
    int ItemCount() const;
    int ItemIndex() const;
    // Selects the entry and takes its caption as the text.
    void SetItemIndex(int aValue);

protected:
    void GetPopupSize(int& aWidth, int& aHeight) override;
    void AfterPopup() override;
    // The text follows the selected entry.
    virtual void ListSelectItem();
    // A click in the list: nothing selected picks the last entry; the
    // pop-up closes and the change is reported.
    virtual void ListClick();
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    QTreeWidget* fListView;
};

} // namespace dunel
