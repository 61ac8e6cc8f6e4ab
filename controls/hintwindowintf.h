#pragma once
// The rich hint service that indicators, the tab strip and other controls
// share: a text with simple markup and, under it, a row of clickable
// actions. The main window registers one TLyxHintWindow as IHintWindow in
// the global registry; controls find it there.
//
// Markup, line by line (each trimmed): "-" a separator line, "=" a double
// one, an empty line one text line of space; a line starting with "*" is a
// bold heading 2 points larger, with "@" bold and red (the mark itself is
// not shown); any other line is plain word-wrapped text. Lines are split at
// CR, LF or CR LF.
//
// Main thread only.

#include "generics/collections/interfacedlist.h"

#include <QPoint>
#include <QRect>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

class QWidget;

namespace dunel {

enum class TControlRelativePosition { Auto, Top, Bottom };

class IHintAction;
using IHintActionPtr = std::shared_ptr<IHintAction>;
using THintActionClick = std::function<void(const IHintActionPtr& aAction)>;

class IHintAction {
public:
    virtual ~IHintAction() = default;
    virtual QRect BoundsRect() const = 0;
    virtual QString Caption() const = 0;
    virtual QString Name() const = 0;
    virtual intptr_t Data() const = 0;
    virtual QString Hint() const = 0;
    virtual THintActionClick OnClick() const = 0;
    virtual int32_t Tag() const = 0;
    virtual void SetBoundsRect(const QRect& aValue) = 0;
    virtual void SetCaption(const QString& aValue) = 0;
    virtual void SetName(const QString& aValue) = 0;
    virtual void SetData(intptr_t aValue) = 0;
    virtual void SetHint(const QString& aValue) = 0;
    virtual void SetOnClick(THintActionClick aValue) = 0;
    virtual void SetTag(int32_t aValue) = 0;
    // Calls OnClick with the action itself, when set.
    virtual void Click() = 0;
};

class IHintActions : public virtual IList<IHintAction> {
public:
    // Appends a new action and returns it.
    virtual IHintActionPtr NewAction(const QString& aName, const QString& aCaption, THintActionClick aOnClick) = 0;
    // The first action of that name, ignoring case (every letter); none
    // when absent.
    virtual IHintActionPtr FindByName(const QString& aName) = 0;
};
using IHintActionsPtr = std::shared_ptr<IHintActions>;

class IHintWindow {
public:
    static constexpr const char* InterfaceName = "IHintWindow";
    virtual ~IHintWindow() = default;

    virtual void SetCursorHand(Qt::CursorShape aValue) = 0;
    virtual Qt::CursorShape CursorHand() const = 0;
    // True while the hint is shown.
    virtual bool IsVisible() const = 0;
    // Milliseconds after which a shown hint hides itself; 0 never.
    virtual int HideInterval() const = 0;
    virtual void SetHideInterval(int aValue) = 0;
    virtual int Padding() const = 0;
    virtual void SetPadding(int aValue) = 0;
    // Milliseconds between a request and the showing; 0 at once.
    virtual int ShowInterval() const = 0;
    virtual void SetShowInterval(int aValue) = 0;
    virtual bool CursorShifted() const = 0;
    virtual void SetCursorShifted(bool aValue) = 0;
    // Screen point of the hint.
    virtual QPoint HintPos() const = 0;
    virtual void SetHintPos(const QPoint& aValue) = 0;
    virtual QString HintText() const = 0;
    virtual void SetHintText(const QString& aValue) = 0;
    // The control the hint is attached to; cleared when it is destroyed.
    virtual QWidget* Control() const = 0;
    virtual void SetControl(QWidget* aValue) = 0;
    virtual TControlRelativePosition ControlRelativePosition() const = 0;
    virtual void SetControlRelativePosition(TControlRelativePosition aValue) = 0;
    // A shown hint takes the keyboard focus.
    virtual bool FocusedHint() const = 0;
    virtual void SetFocusedHint(bool aValue) = 0;
    virtual void SetHideHintOnDeactivate(bool aValue) = 0;
    virtual bool HideHintOnDeactivate() const = 0;

    // A hint at a screen point, shown after ShowInterval; a later request
    // within the delay replaces it. aCursorShifted moves the point by half
    // a cursor, right and down.
    virtual void ActivateHint(const QString& aHintText, int aX, int aY, bool aCursorShifted) = 0;
    virtual void ActivateHint(const QString& aHintText, const QPoint& aPoint, bool aCursorShifted) = 0;
    // A hint above or below a control.
    virtual void ActivateHint(const QString& aHintText, QWidget* aControl, TControlRelativePosition aRelativePosition) = 0;
    // Re-places the hint and, when shown, shows it again.
    virtual void UpdateHint() = 0;
    virtual void HideHint() = 0;
    // The actions shown under the text; callers add theirs.
    virtual IHintActionsPtr Actions() const = 0;
};
using IHintWindowPtr = std::shared_ptr<IHintWindow>;

} // namespace dunel
