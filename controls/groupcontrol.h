#pragma once
// A collapsible group: a container with a header strip that carries a
// caption and an expand button. Collapsing shrinks the group to its header
// across the edge it is docked to (a left or right group becomes a narrow
// vertical strip, a top or bottom one a low horizontal strip) and leaves its
// children no room; expanding gives back the size the user last gave it. A
// coupled splitter is shown beside the group while it is expanded and kept
// adjacent to it. A group docked to fill its parent cannot collapse.
//
//   auto* group = new TLyxGroupControl(form);
//   group->SetCaption(QStringLiteral("Условия"));
//   group->resize(250, 100);
//   group->SetAlign(alLeft);
//   group->SetSplitter(splitter);
//   SetAlign(child, alClient);   // children dock inside the group
//
// The group's size is guarded by its size limits: while collapsed it
// cannot be resized across its edge, and never below its header. Main
// thread only.

#include "controls/align.h"
#include "controls/gfxgraphutils.h"

#include <QFont>
#include <QIcon>
#include <QPointer>
#include <QWidget>
#include <functional>

class QShortcut;

namespace dunel {

enum class THeaderPosition { hpLeft, hpTop, hpRight, hpBottom };
using enum THeaderPosition;
enum class TExpandButtonPosition { AtBegin, AtCenter, AtEnd };

class TLyxGroupControl : public QWidget {
public:
    using TNotifyEvent = std::function<void(TLyxGroupControl* aSender)>;

    explicit TLyxGroupControl(QWidget* aParent = nullptr);
    ~TLyxGroupControl() override;

    // Docks the group in its parent (align.h) and applies its state.
    void SetAlign(TAlign aAlign);
    TAlign Align() const { return AlignOf(this); }

    QString Caption() const { return fCaption; }
    void SetCaption(const QString& aValue);
    bool Expanded() const { return fExpanded; }
    void SetExpanded(bool aValue);
    int ExpandedSize() const { return fExpandedSize; }
    void SetExpandedSize(int aValue);
    int HeaderSize() const { return fHeaderSize; }
    void SetHeaderSize(int aValue);
    THeaderPosition HeaderPosition() const { return fHeaderPosition; }
    void SetHeaderPosition(THeaderPosition aValue);
    const QFont& HeaderFont() const { return fHeaderFont; }
    void SetHeaderFont(const QFont& aValue);
    // The colour of the caption and of the plain expand triangle.
    TColor HeaderFontColor() const { return fHeaderFontColor; }
    void SetHeaderFontColor(TColor aValue);
    TExpandButtonPosition ExpandButtonPosition() const { return fExpandButtonPosition; }
    void SetExpandButtonPosition(TExpandButtonPosition aValue);
    int ExpandButtonSize() const { return fExpandButtonSize; }
    void SetExpandButtonSize(int aValue);
    // Pictures for the button instead of the triangle; -1 none.
    void SetImageList(const QList<QIcon>& aValue);
    int ImageCollapsed() const { return fImageCollapsed; }
    void SetImageCollapsed(int aValue);
    int ImageExpanded() const { return fImageExpanded; }
    void SetImageExpanded(int aValue);
    bool Themed() const { return fThemed; }
    void SetThemed(bool aValue);
    TColor GradientStartColor() const { return fGradientStartColor; }
    void SetGradientStartColor(TColor aValue);
    TColor GradientEndColor() const { return fGradientEndColor; }
    void SetGradientEndColor(TColor aValue);
    TGradientDirection GradientDirection() const { return fGradientDirection; }
    void SetGradientDirection(TGradientDirection aValue);
    // The space kept inside the children's area.
    QMargins GroupPadding() const { return fPadding; }
    void SetGroupPadding(const QMargins& aValue);
    QWidget* Splitter() const { return fSplitter; }
    void SetSplitter(QWidget* aValue);
    intptr_t Data() const { return fData; }
    void SetData(intptr_t aValue) { fData = aValue; }

    void SetOnBeforeExpand(TNotifyEvent aValue) { fOnBeforeExpand = std::move(aValue); }
    void SetOnAfterExpand(TNotifyEvent aValue) { fOnAfterExpand = std::move(aValue); }
    void SetOnBeforeCollapse(TNotifyEvent aValue) { fOnBeforeCollapse = std::move(aValue); }
    void SetOnAfterCollapse(TNotifyEvent aValue) { fOnAfterCollapse = std::move(aValue); }

    void BeginUpdate() { ++fUpdateCount; }
    void EndUpdate() { fUpdateCount = std::max(0, fUpdateCount - 1); }
    bool IsUpdating() const { return fUpdateCount > 0; }
    // Docked to the left or right: collapsing changes the width.
    bool IsVertical() const;
    bool IsHeaderVertical() const;
    // Docked to fill the parent.
    bool FillsParent() const { return Align() == alClient; }

    QRect HeaderRect() const;
    QRect ButtonRect() const;
    // Where the children are docked: empty while collapsed.
    QRect ChildrenRect() const;
    bool ChildFocused() const { return fChildFocused; }
    // Applies the expanded state to the size, the limits and the splitter.
    void ApplyExpandedState();

protected:
    void paintEvent(QPaintEvent* aEvent) override;
    void resizeEvent(QResizeEvent* aEvent) override;
    void showEvent(QShowEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void leaveEvent(QEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;

private:
    void Paint();
    void PaintButton(QPainter& aPainter, const QRect& aButton);
    void PlaceSplitter();
    void UpdateChildArea();
    void FocusChanged(QWidget* aNow);
    void SetHot(bool aValue);
    void RepaintUnlessUpdating();

    QString fCaption;
    bool fExpanded = true;
    int fExpandedSize = 100;
    int fHeaderSize = 23;
    THeaderPosition fHeaderPosition = hpTop;
    QFont fHeaderFont;
    TColor fHeaderFontColor = clWindowText;
    TExpandButtonPosition fExpandButtonPosition = TExpandButtonPosition::AtBegin;
    int fExpandButtonSize = 21;
    QList<QIcon> fImageList;
    int fImageCollapsed = -1, fImageExpanded = -1;
    bool fThemed = false;
    TColor fGradientStartColor = clBtnHighlight, fGradientEndColor = clBtnFace;
    TGradientDirection fGradientDirection = gdVertical;
    QMargins fPadding;
    QPointer<QWidget> fSplitter;
    intptr_t fData = 0;
    TNotifyEvent fOnBeforeExpand, fOnAfterExpand, fOnBeforeCollapse, fOnAfterCollapse;

    bool fExpanding = false;
    bool fButtonHot = false, fButtonPressed = false;
    bool fChildFocused = false;
    int fUpdateCount = 0;
    QShortcut* fShortcut = nullptr;
};

} // namespace dunel
