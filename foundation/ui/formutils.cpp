/*
 * Keeps a window's placement in an XML element, sends the message boxes through one replaceable
 * handler, and swaps rows of a list. Saving records the frame's rectangle together with the
 * frame's margins. Loading sets the window state first, then moves the stored rectangle onto the
 * present screens and takes the margins off last, so the fitting covers the title bar too. The
 * handler is state shared between calls. The routines work on widgets and so belong on the GUI
 * thread.
 */
#include "foundation/ui/formutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <limits>
#include <QRegion>

namespace dunel {

namespace {

const QString kMon = QStringLiteral("mon");

// These numbers are what "ws" holds in stored files, so they must not be renumbered.
enum : int { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

// Qt's state flags can be combined, so the order of the tests decides: a maximised window that is
// minimised is saved as minimised, and full screen is saved as maximised.
int WindowStateOf(const QWidget* aForm) {
    const Qt::WindowStates s = aForm->windowState();
    if (s & Qt::WindowMinimized) return wsMinimized;
    if (s & (Qt::WindowMaximized | Qt::WindowFullScreen)) return wsMaximized;
    return wsNormal;
}

void SetWindowStateOf(QWidget* aForm, int aState) {
    const Qt::WindowStates keep = aForm->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
    switch (aState) {
    case wsNormal: aForm->setWindowState(keep); break;
    case wsMinimized: aForm->setWindowState(keep | Qt::WindowMinimized); break;
    case wsMaximized: aForm->setWindowState(keep | Qt::WindowMaximized); break;
    default: break; // an unknown value leaves the state alone
    }
}

void WriteRect(const ILyxXmlNodePtr& aNode, const QRect& aRect) {
    aNode->SetAttrInt(QStringLiteral("x"), aRect.x());
    aNode->SetAttrInt(QStringLiteral("y"), aRect.y());
    aNode->SetAttrInt(QStringLiteral("w"), aRect.width());
    aNode->SetAttrInt(QStringLiteral("h"), aRect.height());
}

QRect ReadRect(const ILyxXmlNodePtr& aNode) {
    // One by one: reading adds what is missing, in this order.
    const int x = aNode->GetAttrInt(QStringLiteral("x"));
    const int y = aNode->GetAttrInt(QStringLiteral("y"));
    const int w = aNode->GetAttrInt(QStringLiteral("w"));
    const int h = aNode->GetAttrInt(QStringLiteral("h"));
    return QRect(x, y, w, h);
}

// Box texts are Russian whatever translations are installed.
QString ButtonText(QMessageBox::StandardButton aButton) {
    switch (aButton) {
    case QMessageBox::Yes: return QStringLiteral("Да");
    case QMessageBox::No: return QStringLiteral("Нет");
    case QMessageBox::Ok: return QStringLiteral("OK");
    case QMessageBox::Cancel: return QStringLiteral("Отмена");
    default: return QString();
    }
}

QMessageBox::StandardButton ShowModalBox(const TMessageBoxRequest& aRequest) {
    QMessageBox box(aRequest.Icon, aRequest.Caption, aRequest.Text, aRequest.Buttons, QApplication::activeWindow());
    for (QAbstractButton* b : box.buttons()) {
        const QString text = ButtonText(box.standardButton(b));
        if (!text.isEmpty()) b->setText(text);
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

// QTreeWidgetItem's assignment tells the model nothing; its protected
// emitDataChanged does, reached through a pointer to the base's member.
struct TItemNotifier : QTreeWidgetItem {
    static void Notify(QTreeWidgetItem* aItem) {
        // Naming the member through the derived class satisfies the protected access, while the
        // pointer keeps the base class's type and so applies to plain items without a cast.
        void (QTreeWidgetItem::*notify)() = &TItemNotifier::emitDataChanged;
        (aItem->*notify)();
    }
};

TMessageBoxHandler& Handler() {
    static TMessageBoxHandler handler;
    return handler;
}

} // namespace

QMessageBox::StandardButton ShowMessageBox(const TMessageBoxRequest& aRequest) {
    // Called through a copy, so a handler that replaces itself by SetMessageBoxHandler is not
    // destroyed while it runs.
    const TMessageBoxHandler handler = Handler();
    return handler ? handler(aRequest) : ShowModalBox(aRequest);
}

void WriteFormPlacement(const ILyxXmlNodePtr& aNode, int aWindowState, const QRect& aBounds,
                        const std::optional<TMonitorPlacement>& aMonitor, const QMargins& aFrame) {
    aNode->SetAttrInt(QStringLiteral("ws"), aWindowState);
    // The rectangle stored from the last normal state stays in the element, so a maximised or
    // minimised window does not overwrite it.
    if (aWindowState != wsNormal) return;
    WriteRect(aNode, aBounds);
    aNode->SetAttrInt(QStringLiteral("fl"), aFrame.left());
    aNode->SetAttrInt(QStringLiteral("ft"), aFrame.top());
    aNode->SetAttrInt(QStringLiteral("fr"), aFrame.right());
    aNode->SetAttrInt(QStringLiteral("fb"), aFrame.bottom());
    if (!aMonitor) {
        // A "mon" left from an earlier save would make ReadPlacementBounds shift the new bounds by
        // that screen's origin.
        aNode->ChildNodes()->DeleteByName(kMon);
        return;
    }
    const ILyxXmlNodePtr mon = aNode->ChildNodes()->GetItems(kMon);
    mon->SetAttrInt(QStringLiteral("num"), aMonitor->Num);
    WriteRect(mon, aMonitor->Bounds);
}

std::optional<int> ReadWindowState(const ILyxXmlNodePtr& aNode) {
    // Asked first because GetAttrInt adds an attribute that is missing, and an absent state would
    // then look stored.
    if (!aNode->HasAttribute(QStringLiteral("ws"))) return std::nullopt;
    return aNode->GetAttrInt(QStringLiteral("ws"));
}

QMargins ReadPlacementFrame(const ILyxXmlNodePtr& aNode) {
    auto side = [&](const QString& aName) {
        // A missing side counts as 0 and a negative one is raised to 0, so taking the margins off
        // cannot enlarge the window.
        return aNode->HasAttribute(aName) ? std::max(0, aNode->GetAttrInt(aName)) : 0;
    };
    return {side(QStringLiteral("fl")), side(QStringLiteral("ft")), side(QStringLiteral("fr")), side(QStringLiteral("fb"))};
}

namespace {

QRect AvailableOf(const TMonitorPlacement& aScreen) {
    return aScreen.Available.isEmpty() ? aScreen.Bounds : aScreen.Available;
}

// The screen a window belongs on: the one it overlaps most, or the
// nearest when it overlaps none.
const TMonitorPlacement& HomeScreen(const QRect& aWindow, const QList<TMonitorPlacement>& aScreens) {
    // Needs at least one screen; ReadPlacementBounds returns earlier for an empty list.
    const TMonitorPlacement* best = &aScreens.front();
    int64_t bestOverlap = -1;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (const TMonitorPlacement& s : aScreens) {
        const QRect a = AvailableOf(s);
        const QRect common = a.intersected(aWindow);
        const int64_t overlap = common.isEmpty() ? 0 : int64_t{common.width()} * common.height();
        // Gap along one axis, 0 where the ranges overlap. For a window at x 4000 and a screen
        // covering 1920 to 3199 it is 801; for one covering 0 to 1919 it is 2081, so the first is
        // nearer.
        const int64_t dx = std::max({0, a.left() - aWindow.right(), aWindow.left() - a.right()});
        const int64_t dy = std::max({0, a.top() - aWindow.bottom(), aWindow.top() - a.bottom()});
        const int64_t distance = dx * dx + dy * dy;
        if (overlap > bestOverlap || (overlap == 0 && bestOverlap == 0 && distance < bestDistance)) {
            best = &s;
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    return *best;
}

// Within aArea, as large as it is at most, moved as little as it takes.
QRect ClampInto(const QRect& aWindow, const QRect& aArea) {
    // Cutting the size first keeps each upper limit below from falling under the lower one, which
    // std::clamp requires. An 800 x 600 window at (1000, 500) in a 1366 x 740 area at the origin
    // is moved to (566, 140). The max with 0 stops a negative stored size from pushing the limit
    // past the area.
    const int w = std::min(aWindow.width(), aArea.width());
    const int h = std::min(aWindow.height(), aArea.height());
    const int x = std::clamp(aWindow.x(), aArea.left(), aArea.left() + aArea.width() - std::max(w, 0));
    const int y = std::clamp(aWindow.y(), aArea.top(), aArea.top() + aArea.height() - std::max(h, 0));
    return QRect(x, y, w, h);
}

} // namespace

std::optional<QRect> ReadPlacementBounds(const ILyxXmlNodePtr& aNode, const QList<TMonitorPlacement>& aScreens) {
    if (!aNode->HasAttribute(QStringLiteral("x"))) return std::nullopt;
    QRect r = ReadRect(aNode);
    if (const ILyxXmlNodePtr mon = aNode->ChildNodes()->FindByNodeName(kMon)) {
        const int num = mon->GetAttrInt(QStringLiteral("num"));
        // Relative to the screen it was on; on that screen where it is now.
        const int monX = mon->GetAttrInt(QStringLiteral("x"));
        const int monY = mon->GetAttrInt(QStringLiteral("y"));
        // Saved at (2020, 100) on a screen at (1920, 0), the window gets (100, 100); with that
        // screen now at (-1280, 0) it becomes (-1180, 100). With no such screen it stays at (100,
        // 100).
        QPoint at = r.topLeft() - QPoint(monX, monY);
        for (const TMonitorPlacement& s : aScreens) {
            if (s.Num == num) {
                at += s.Bounds.topLeft();
                break;
            }
        }
        r.moveTopLeft(at);
    }
    if (aScreens.isEmpty()) return r;
    // Only where the screens are: a window that lies wholly in their
    // available areas (across several of them too) stays; any other is
    // brought wholly onto the screen it belongs on, its title bar included.
    QRegion available;
    for (const TMonitorPlacement& s : aScreens) available += AvailableOf(s);
    // Nothing is left after the subtraction when every pixel of the window lies on some available
    // area. An empty rectangle would pass that test anywhere, so it is sent on to ClampInto, which
    // brings its position onto a screen.
    if (!r.isEmpty() && QRegion(r).subtracted(available).isEmpty()) return r;
    return ClampInto(r, AvailableOf(HomeScreen(r, aScreens)));
}

QList<TMonitorPlacement> CurrentScreens() {
    QList<TMonitorPlacement> result;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) result.append({i, screens[i]->geometry(), screens[i]->availableGeometry()});
    return result;
}

// The window with its frame (as the bounds), and the frame's margins, so
// that the window itself comes back exactly: a window manager places a
// frame by its own rules, a window's own geometry as asked.
void SaveFormPlacement(QWidget* aForm, const ILyxXmlNodePtr& aNode) {
    std::optional<TMonitorPlacement> monitor;
    QScreen* screen = aForm->screen();
    if (screen && screen != QGuiApplication::primaryScreen())
        monitor = TMonitorPlacement{static_cast<int>(QGuiApplication::screens().indexOf(screen)), screen->geometry()};
    const QRect frame = aForm->frameGeometry();
    const QRect inner = aForm->geometry();
    // A frame of 810 x 632 at (95, 27) around a window of 800 x 600 at (100, 54) gives 5, 27, 5
    // and 5.
    const QMargins margins(std::max(0, inner.left() - frame.left()), std::max(0, inner.top() - frame.top()),
                           std::max(0, frame.right() - inner.right()), std::max(0, frame.bottom() - inner.bottom()));
    WriteFormPlacement(aNode, WindowStateOf(aForm), frame, monitor, margins);
}

void LoadFormPlacement(QWidget* aForm, const ILyxXmlNodePtr& aNode) {
    if (const std::optional<int> state = ReadWindowState(aNode)) SetWindowStateOf(aForm, *state);
    if (WindowStateOf(aForm) != wsNormal) return;
    const std::optional<QRect> bounds = ReadPlacementBounds(aNode, CurrentScreens());
    if (!bounds) return;
    const QRect inner = bounds->marginsRemoved(ReadPlacementFrame(aNode));
    // setGeometry places the window inside its frame and move places the frame, so each branch
    // gets the matching rectangle. The second keeps the current size when the stored one is 0 or
    // is used up by the margins.
    if (bounds->width() > 0 && bounds->height() > 0 && inner.width() > 0 && inner.height() > 0) aForm->setGeometry(inner);
    else aForm->move(bounds->topLeft());
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler aHandler) {
    TMessageBoxHandler previous = std::move(Handler());
    Handler() = std::move(aHandler);
    return previous;
}

bool AskYesNo(const QString& aText, const QString& aCaption) {
    return ShowMessageBox({QMessageBox::Question, aText, aCaption, QMessageBox::Yes | QMessageBox::No}) == QMessageBox::Yes;
}

void ShowErrorBox(const QString& aText, const QString& aCaption) {
    ShowMessageBox({QMessageBox::Critical, aText, aCaption, QMessageBox::Ok});
}

void ExchangeListItems(QTreeWidget* aList, int aIndex1, int aIndex2) {
    const int count = aList->topLevelItemCount();
    if (aIndex1 < 0 || aIndex2 < 0 || aIndex1 >= count || aIndex2 >= count) return;
    QTreeWidgetItem* item1 = aList->topLevelItem(aIndex1);
    QTreeWidgetItem* item2 = aList->topLevelItem(aIndex2);
    const bool updates = aList->updatesEnabled();
    aList->setUpdatesEnabled(false);
    if (item1 != item2) {
        const QTreeWidgetItem temp(*item2); // values and flags only; the rows stay in place
        *item2 = *item1;
        *item1 = temp;
        TItemNotifier::Notify(item1);
        TItemNotifier::Notify(item2);
    }
    // Selection belongs to the row objects and did not move with the contents, so it is handed to
    // the second row, and other selected rows lose theirs. When the first row is not selected, the
    // selection stays as it is.
    if (item1->isSelected()) {
        aList->clearSelection();
        aList->setCurrentItem(item2);
        item2->setSelected(true);
    }
    aList->setUpdatesEnabled(updates);
}

bool ParentsVisible(const QWidget* aControl) {
    // isHidden tells about each widget's own hidden state, so a child of a hidden parent can
    // report false; the whole chain has to be asked.
    for (const QWidget* p = aControl->parentWidget(); p; p = p->parentWidget())
        if (p->isHidden()) return false;
    return true;
}

} // namespace dunel
