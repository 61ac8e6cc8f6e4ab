#pragma once
// A set of pages of which exactly one is shown, without tabs of its own (a
// separate tab strip or the program drives it). A subclass or the owner may
// veto every change of the active page (DoPageChanging, OnPageChanging)
// and hears of each change, each new page and each deleted one.
//
// The pages are the child controls of an inner panel (TPanelPages) that
// fills the control, in child order, each filling the panel. A page is made
// by the page factory (PageClass) and owned by the inner panel. One
// caller-defined value per page follows its page when earlier pages go.
//
// The active index is not range-checked: an index outside the pages hides
// every page. Main thread only.

#include <QVariant>
#include <QWidget>
#include <functional>
#include <vector>

namespace dunel {

// The inner panel holding the pages. With ShowFrame on and a FrameWidth
// above 0 its padding on every side is FrameWidth, so the panel's
// background frames the pages; otherwise the padding is left as it is.
class TPanelPages : public QWidget {
public:
    explicit TPanelPages(QWidget* aParent);

    bool ShowFrame() const { return fShowFrame; }
    void SetShowFrame(bool aValue);
    int32_t FrameWidth() const { return fFrameWidth; }
    void SetFrameWidth(int32_t aValue);

private:
    void ApplyFrame();

    bool fShowFrame = true;
    int32_t fFrameWidth = 1;
};

class TBasePageControl;

using TPageClass = std::function<QWidget*()>;
using TPageNewEvent = std::function<void(TBasePageControl* aSender, QWidget* aPage)>;
using TPageDeleteEvent = std::function<void(TBasePageControl* aSender, int32_t aPageIndex)>;
using TPageChangingEvent = std::function<void(TBasePageControl* aSender, int32_t aNewPageIndex, bool& aAllow)>;
using TPageNotifyEvent = std::function<void(TBasePageControl* aSender)>;

class TBasePageControl : public QWidget {
public:
    explicit TBasePageControl(QWidget* aParent = nullptr);
    ~TBasePageControl() override;

    int32_t PageCount() const;
    int32_t ActivePageIndex() const { return fActivePageIndex; }
    // Asks the veto, then shows only the page at aValue and reports the
    // change; nothing when aValue is the current index.
    void SetActivePageIndex(int32_t aValue);
    // The page at the active index, or null.
    QWidget* ActivePage() const;
    // EArgumentOutOfRangeException outside the pages.
    QWidget* GetPages(int32_t aIndex) const;
    int32_t IndexOfPage(const QWidget* aPage) const;
    // Makes a page and puts it last; the first page becomes active, later
    // ones stay hidden unless they land on the active index.
    QWidget* NewPage();
    void DeletePage(int32_t aIndex);
    // The nearest following (preceding) page the veto allows becomes active.
    void NextPage();
    void PrevPage();
    bool CanChangeActivePageIndex(int32_t aNewPageIndex);
    // Destroys every page; the active index keeps its value.
    virtual void Clear();
    // EArgumentOutOfRangeException outside the list.
    QVariant GetPagesData(int32_t aIndex) const;
    void SetPagesData(int32_t aIndex, const QVariant& aValue);

    TPanelPages* PanelPages() const { return fPanelPages; }
    // Makes new pages; a plain widget by default.
    TPageClass PageClass() const { return fPageClass; }
    void SetPageClass(TPageClass aValue) { fPageClass = std::move(aValue); }
    // The space kept free inside the control's edges.
    int32_t BorderWidth() const { return fBorderWidth; }
    void SetBorderWidth(int32_t aValue);

    // A new page was made (before it is placed).
    std::function<void(QWidget* aPage)> OnAfterPageCreate;
    TPageNewEvent OnPageNew;
    TPageDeleteEvent OnPageDelete;
    TPageChangingEvent OnPageChanging;
    TPageNotifyEvent OnPageChange;
    TPageNotifyEvent OnClear;

protected:
    virtual void DoPageDelete(int32_t aIndex);
    virtual void DoPageNew(QWidget* aPage);
    virtual void DoPageChange();
    virtual void DoPageChanging(int32_t aNewPageIndex, bool& aAllow);

private:
    std::vector<QWidget*> Pages() const;
    void ShowActiveOnly();

    TPanelPages* fPanelPages;
    TPageClass fPageClass;
    int32_t fActivePageIndex = -1;
    std::vector<QVariant> fPagesData;
    int32_t fBorderWidth = 0;
};

} // namespace dunel
