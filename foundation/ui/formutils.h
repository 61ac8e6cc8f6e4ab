#pragma once
// Routines the program's windows share: the window placement kept in an
// element of the desktop file, the question and error boxes, swapping two
// rows of a list, and whether a control's parents are all visible.
//
// The placement element holds "ws" (0 normal, 1 minimised, 2 maximised) and,
// from the normal state, "x", "y", "w", "h" (position of the window frame,
// size of its client area) and, when the window was not on the primary
// screen, a child "mon" with that screen's "num" (its index) and "x", "y",
// "w", "h", so the window comes back at the same place on that screen even
// after screens were rearranged.

#include "foundation/xml/xmltypes.h"

#include <QList>
#include <QMargins>
#include <QMessageBox>
#include <QRect>
#include <functional>
#include <optional>

class QTreeWidget;
class QWidget;

namespace dunel {

struct TMonitorPlacement {
    int Num = 0;
    QRect Bounds;
    QRect Available = {}; // without the desktop's panels; empty: all of Bounds
    bool operator==(const TMonitorPlacement&) const = default;
};

// Writes "ws" and, in the normal state (0), the bounds and the "mon" child
// (removed when aMonitor is empty).
void WriteFormPlacement(const ILyxXmlNodePtr& aNode, int aWindowState, const QRect& aBounds,
                        const std::optional<TMonitorPlacement>& aMonitor, const QMargins& aFrame = {});
// The stored window state, when "ws" is present.
std::optional<int> ReadWindowState(const ILyxXmlNodePtr& aNode);
// The frame around the window within the stored bounds; none when not stored.
QMargins ReadPlacementFrame(const ILyxXmlNodePtr& aNode);
// The stored bounds (nothing without "x") moved onto the screen it was on
// by its number among aScreens (relative to the desktop's origin when no
// screen has it now), then back onto the desktop (the union of aScreens)
// when it would lie wholly outside.
std::optional<QRect> ReadPlacementBounds(const ILyxXmlNodePtr& aNode, const QList<TMonitorPlacement>& aScreens);

// The current screens, in the platform's order.
QList<TMonitorPlacement> CurrentScreens();
void SaveFormPlacement(QWidget* aForm, const ILyxXmlNodePtr& aNode);
// A stored size of 0 or less keeps the window's size.
void LoadFormPlacement(QWidget* aForm, const ILyxXmlNodePtr& aNode);

// ---- message boxes -------------------------------------------------------------

struct TMessageBoxRequest {
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QString Text;
    QString Caption;
    QMessageBox::StandardButtons Buttons;
};
using TMessageBoxHandler = std::function<QMessageBox::StandardButton(const TMessageBoxRequest&)>;

// Replaces the modal box with aHandler (tests answer there); an empty
// handler brings the box back. Returns the handler it replaces.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler aHandler);
// The one way a box is shown: the handler when set, else the modal box.
QMessageBox::StandardButton ShowMessageBox(const TMessageBoxRequest& aRequest);
// Question icon, "Да" and "Нет"; true for "Да".
bool AskYesNo(const QString& aText, const QString& aCaption);
// Error icon and "OK".
void ShowErrorBox(const QString& aText, const QString& aCaption);

// ---- lists and parents ---------------------------------------------------------

// Swaps the contents of two top-level rows (texts, icons, check states,
// data of every column); the selection follows a selected first row. Rows
// outside the list change nothing.
void ExchangeListItems(QTreeWidget* aList, int aIndex1, int aIndex2);

// True when the parent and every ancestor above it are not hidden; the
// control's own visibility is not looked at. True without a parent.
bool ParentsVisible(const QWidget* aControl);

} // namespace dunel
