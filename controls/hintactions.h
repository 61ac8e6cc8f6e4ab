#pragma once
// The hint's actions and the window that draws a hint: the marked-up text
// (see hintwindowintf.h), and under it the actions as underlined captions
// that run when clicked. The layout is computed apart from the painting
// (LayoutHintText, CalcHintRect) so it can be checked.
//
// Main thread only.

#include "controls/hintwindowintf.h"
#include "foundation/interfaced.h"

#include <QColor>
#include <QFont>
#include <QWidget>
#include <vector>

namespace dunel {

class THintAction : public IHintAction, public TInterfacedObject {
public:
    QRect BoundsRect() const override { return fBoundsRect; }
    QString Caption() const override { return fCaption; }
    QString Name() const override { return fName; }
    intptr_t Data() const override { return fData; }
    QString Hint() const override { return fHint; }
    THintActionClick OnClick() const override { return fOnClick; }
    int32_t Tag() const override { return fTag; }
    void SetBoundsRect(const QRect& aValue) override { fBoundsRect = aValue; }
    void SetCaption(const QString& aValue) override { fCaption = aValue; }
    void SetName(const QString& aValue) override { fName = aValue; }
    void SetData(intptr_t aValue) override { fData = aValue; }
    void SetHint(const QString& aValue) override { fHint = aValue; }
    void SetOnClick(THintActionClick aValue) override { fOnClick = std::move(aValue); }
    void SetTag(int32_t aValue) override { fTag = aValue; }
    void Click() override;

private:
    QString fHint, fName, fCaption;
    THintActionClick fOnClick;
    intptr_t fData = 0;
    QRect fBoundsRect;
    int32_t fTag = 0;
};

class THintActions : public IHintActions, public TInterfacedList<IHintAction> {
public:
    THintActions() : TInterfacedList<IHintAction>(dupAccept) {}
    IHintActionPtr NewAction(const QString& aName, const QString& aCaption, THintActionClick aOnClick) override;
    IHintActionPtr FindByName(const QString& aName) override;
};

// One line of a laid-out hint text, in the text's own coordinates.
struct THintLine {
    enum TKind { hlText, hlSeparator, hlDoubleSeparator, hlEmpty };
    TKind Kind = hlText;
    QString Text;          // without its mark
    QFont Font;
    bool Red = false;
    int Top = 0;
    int Height = 0;
    int Width = 0;         // of the wrapped text
};

struct THintTextLayout {
    std::vector<THintLine> Lines;
    int Width = 0;   // the widest line + 6
    int Height = 0;  // the line heights + 2
};

// The lines of aText in aFont, word-wrapped within aMaxWidth.
THintTextLayout LayoutHintText(const QString& aText, const QFont& aFont, int aMaxWidth);

// The window that draws one hint.
class THintWindowActions : public QWidget {
public:
    using TNotify = std::function<void(THintWindowActions* aSender)>;
    using TKeyNotify = std::function<void(THintWindowActions* aSender, int aKey)>;

    explicit THintWindowActions(QWidget* aParent = nullptr);

    int Padding() const { return fPadding; }
    void SetPadding(int aValue) { fPadding = aValue; }
    int ActionsPadding() const { return fActionsPadding; }
    void SetActionsPadding(int aValue) { fActionsPadding = aValue; }
    IHintActionsPtr HintActions() const { return fHintActions; }
    void SetHintActions(IHintActionsPtr aValue) { fHintActions = std::move(aValue); }
    Qt::CursorShape CursorHand() const { return fCursorHand; }
    void SetCursorHand(Qt::CursorShape aValue) { fCursorHand = aValue; }
    int HeaderSize() const { return fHeaderSize; }
    void SetHeaderSize(int aValue) { fHeaderSize = aValue; }
    bool HeaderOnLeft() const { return fHeaderOnLeft; }
    void SetHeaderOnLeft(bool aValue) { fHeaderOnLeft = aValue; }
    QRect HeaderRect() const { return fHeaderRect; }
    const QString& HintText() const { return fHintText; }

    void SetOnMouseLeave(TNotify aValue) { fOnMouseLeave = std::move(aValue); }
    void SetOnMouseUp(TNotify aValue) { fOnMouseUp = std::move(aValue); }
    void SetOnKeyDown(TKeyNotify aValue) { fOnKeyDown = std::move(aValue); }
    void SetOnDeactivate(TNotify aValue) { fOnDeactivate = std::move(aValue); }

    // The size of aHint (at the origin) within aMaxWidth; lays the actions
    // out (their BoundsRect) and the header.
    QRect CalcHintRect(int aMaxWidth, const QString& aHint);
    // Shows the hint at aRect (screen coordinates).
    void ActivateHint(const QRect& aRect, const QString& aHint);
    // The font and colour of hint text.
    static QFont HintFont();

protected:
    void paintEvent(QPaintEvent* aEvent) override;
    void mouseMoveEvent(QMouseEvent* aEvent) override;
    void mousePressEvent(QMouseEvent* aEvent) override;
    void mouseReleaseEvent(QMouseEvent* aEvent) override;
    void keyPressEvent(QKeyEvent* aEvent) override;
    void leaveEvent(QEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;

private:
    void Paint();
    QRect TextArea() const;
    IHintActionPtr ActionAt(const QPoint& aPoint) const;

    int fPadding = 0;
    int fActionsPadding = 6;
    IHintActionsPtr fHintActions;
    Qt::CursorShape fCursorHand = Qt::PointingHandCursor;
    int fHeaderSize = 0;
    bool fHeaderOnLeft = false;
    QRect fHeaderRect;
    QString fHintText;
    TNotify fOnMouseLeave, fOnMouseUp, fOnDeactivate;
    TKeyNotify fOnKeyDown;
};

} // namespace dunel
