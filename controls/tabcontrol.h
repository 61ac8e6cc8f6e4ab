#pragma once
// A horizontal strip of owner-drawn tabs with gradient faces. It holds only
// the tabs: the owner reacts to OnChange and shows the matching page itself
// (each tab's Data may point at it). Hovering a tab that has a note shows a
// rich hint: the caption as a heading, a separator and the note.
//
//   auto* tabs = new TLyxTabControl(this);
//   tabs->Tabs()->Add()->SetCaption(QStringLiteral("Работа"));
//   tabs->SetOnChange([this](TLyxTabControl* s) { ShowPage(s->TabIndex()); });
//
// Selecting asks OnChanging first (a veto keeps everything as it is), then
// calls OnChange when the selected tab changed; ApplyTabIndex selects
// without OnChange. Main thread only.

#include "controls/hintwindow.h"
#include "foundation/ui/colors.h"

#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

class TTabCollectionItems;

// One tab.
class TTabCollectionItem {
public:
    explicit TTabCollectionItem(TTabCollectionItems* aCollection, int aID) : fCollection(aCollection), fID(aID) {}

    int ID() const { return fID; }
    int Index() const;
    const QString& Caption() const { return fCaption; }
    void SetCaption(const QString& aValue);
    // The text of the tab's hint; stored only.
    const QString& Note() const { return fNote; }
    void SetNote(const QString& aValue) { fNote = aValue; }
    // Counted in the automatic width; not drawn.
    const QPixmap& Picture() const { return fPicture; }
    void SetPicture(const QPixmap& aValue);
    bool Visible() const { return fVisible; }
    void SetVisible(bool aValue);
    QRect BoundsRect() const { return fBoundsRect; }
    void SetBoundsRect(const QRect& aValue) { fBoundsRect = aValue; }
    intptr_t Data() const { return fData; }
    void SetData(intptr_t aValue) { fData = aValue; }
    // Copies Caption, Note and Picture; a change of all tabs.
    void Assign(const TTabCollectionItem& aSource);

private:
    void Changed();

    TTabCollectionItems* fCollection;
    int fID;
    QString fCaption, fNote;
    QPixmap fPicture;
    bool fVisible = true;
    QRect fBoundsRect;
    intptr_t fData = 0;
};

// The owned tabs of a strip.
class TTabCollectionItems {
public:
    // Called for every change of a tab, with the tab, or with none when
    // all tabs changed.
    using TTabCollectionItemChange = std::function<void(TTabCollectionItems* aSender, TTabCollectionItem* aItem)>;

    TTabCollectionItems() = default;
    TTabCollectionItems(const TTabCollectionItems&) = delete;
    TTabCollectionItems& operator=(const TTabCollectionItems&) = delete;

    int Count() const { return static_cast<int>(fItems.size()); }
    TTabCollectionItem* Add();
    TTabCollectionItem* Insert(int aIndex);
    TTabCollectionItem* Items(int aIndex) const;
    // Assigns aValue to the tab at aIndex.
    void SetItems(int aIndex, const TTabCollectionItem& aValue);
    TTabCollectionItem* FindItemID(int aID) const;
    int IndexOf(const TTabCollectionItem* aTab) const;
    void Delete(int aIndex);
    void Clear();
    // Makes this collection a copy of aSource (tab by tab, Assign).
    void Assign(const TTabCollectionItems& aSource);
    void SetOnChangeItem(TTabCollectionItemChange aValue) { fOnChangeItem = std::move(aValue); }
    void Changed(TTabCollectionItem* aItem);

private:
    std::vector<std::unique_ptr<TTabCollectionItem>> fItems;
    int fNextID = 0;
    int fUpdating = 0;
    TTabCollectionItemChange fOnChangeItem;
};

class TLyxTabControl : public QWidget {
public:
    using TNotifyEvent = std::function<void(TLyxTabControl* aSender)>;
    using TTabChangingEvent = std::function<void(TLyxTabControl* aSender, bool& aAllow)>;

    // aHintTimer: the delays of the tab hints (tests hand in their own).
    explicit TLyxTabControl(QWidget* aParent = nullptr, std::shared_ptr<ILyxTimer> aHintTimer = {});
    ~TLyxTabControl() override;

    TTabCollectionItems* Tabs() { return &fTabs; }
    void SetTabs(const TTabCollectionItems& aValue) { fTabs.Assign(aValue); }
    int TabIndex() const { return fTabIndex; }
    // Asks OnChanging; when allowed, stores the index and selects the tab
    // there (none out of range).
    void SetTabIndex(int aValue);
    // The same without OnChange.
    void ApplyTabIndex(int aTabIndex);
    TTabCollectionItem* TabSelected() const { return fTabSelected; }
    void SetTabSelected(TTabCollectionItem* aValue);
    TTabCollectionItem* TabHighlighted() const { return fTabHighlighted; }
    void SetTabHighlighted(TTabCollectionItem* aValue);
    // No selection, then no tabs.
    void Clear();

    bool TabAutoSize() const { return fTabAutoSize; }
    void SetTabAutoSize(bool aValue);
    int TabWidth() const { return fTabWidth; }
    // What the visible tabs take side by side.
    int TabsWidth() const;
    void SetTabWidth(int aValue);
    bool ShowCaptions() const { return fShowCaptions; }
    void SetShowCaptions(bool aValue);
    bool ShowPictures() const { return fShowPictures; }
    void SetShowPictures(bool aValue);
    // Stored; they change nothing that is drawn.
    int TabHeight() const { return fTabHeight; }
    void SetTabHeight(int aValue);
    bool RotateText() const { return fRotateText; }
    void SetRotateText(bool aValue);
    bool StretchPictures() const { return fStretchPictures; }
    void SetStretchPictures(bool aValue);
    TColor HighlightedColor() const { return fHighlightedColor; }
    void SetHighlightedColor(TColor aValue);
    TColor SelectedColor() const { return fSelectedColor; }
    void SetSelectedColor(TColor aValue);
    TColor HighlightedTextColor() const { return fHighlightedTextColor; }
    void SetHighlightedTextColor(TColor aValue);
    TColor SelectedTextColor() const { return fSelectedTextColor; }
    void SetSelectedTextColor(TColor aValue);

    // The owner's colours.
    void SetBgFirstColor(TColor aValue);
    void SetBgLastColor(TColor aValue);
    void SetActiveTabFirstColor(TColor aValue);
    void SetActiveTabLastColor(TColor aValue);
    void SetInactiveTabFirstColor(TColor aValue);
    void SetInactiveTabLastColor(TColor aValue);
    void SetActiveTabFontColor(TColor aValue);
    void SetInactiveTabFontColor(TColor aValue);
    TColor BgFirstColor() const { return fBgFirstColor; }
    TColor BgLastColor() const { return fBgLastColor; }
    TColor ActiveTabFirstColor() const { return fActiveTabFirstColor; }
    TColor ActiveTabLastColor() const { return fActiveTabLastColor; }
    TColor InactiveTabFirstColor() const { return fInactiveTabFirstColor; }
    TColor InactiveTabLastColor() const { return fInactiveTabLastColor; }
    TColor ActiveTabFontColor() const { return fActiveTabFontColor; }
    TColor InactiveTabFontColor() const { return fInactiveTabFontColor; }

    void SetOnChanging(TTabChangingEvent aValue) { fOnChanging = std::move(aValue); }
    void SetOnChange(TNotifyEvent aValue) { fOnChange = std::move(aValue); }
    void SetOnTabClick(TNotifyEvent aValue) { fOnTabClick = std::move(aValue); }

    TSubHintWnd& HintWindow() { return *fHint; }
    // The first visible tab containing aPoint, or none.
    TTabCollectionItem* TabAt(const QPoint& aPoint) const;
    // Lays the tabs out now.
    void DoLayout();
    int TabExtent(const TTabCollectionItem* aTab) const;
    // The lighter shade of a tab's right-hand strip.
    static TColor LighterShade(TColor aColor);

protected:
    void paintEvent(QPaintEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void leaveEvent(QEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;
    void focusInEvent(QFocusEvent* aEvent) override;
    void focusOutEvent(QFocusEvent* aEvent) override;

private:
    void Paint(QPaintEvent* aEvent);
    void PaintTab(QPainter& aPainter, TTabCollectionItem* aTab);
    void TabsChanged(TTabCollectionItem* aItem);
    void InvalidateTab(TTabCollectionItem* aTab);
    void Relayout();

    TTabCollectionItems fTabs;
    int fTabIndex = -1;
    TTabCollectionItem* fTabSelected = nullptr;
    TTabCollectionItem* fTabHighlighted = nullptr;
    bool fTabAutoSize = true;
    int fTabWidth = 40;
    bool fShowCaptions = true;
    bool fShowPictures = false;
    int fTabHeight = 40;
    bool fRotateText = false;
    bool fStretchPictures = true;
    TColor fHighlightedColor = clHighlight, fSelectedColor = clHighlight;
    TColor fHighlightedTextColor = clHighlightText, fSelectedTextColor = clHighlightText;
    TColor fBgFirstColor = clBtnFace, fBgLastColor = clBtnFace;
    TColor fActiveTabFirstColor = clBtnFace, fActiveTabLastColor = clBtnFace;
    TColor fInactiveTabFirstColor = clBtnFace, fInactiveTabLastColor = clBtnFace;
    TColor fActiveTabFontColor = clBtnText, fInactiveTabFontColor = clBtnText;
    TTabChangingEvent fOnChanging;
    TNotifyEvent fOnChange, fOnTabClick;
    bool fChangeEnabled = true;
    std::shared_ptr<TSubHintWnd> fHint;
};

} // namespace dunel
