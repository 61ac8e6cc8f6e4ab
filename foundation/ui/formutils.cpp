#include "foundation/ui/formutils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTreeWidget>
#include <QWidget>

namespace dunel {

namespace {

const QString kMon = QStringLiteral("mon");

enum : int { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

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
    const TMessageBoxHandler handler = Handler();
    return handler ? handler(aRequest) : ShowModalBox(aRequest);
}

void WriteFormPlacement(const ILyxXmlNodePtr& aNode, int aWindowState, const QRect& aBounds,
                        const std::optional<TMonitorPlacement>& aMonitor) {
    aNode->SetAttrInt(QStringLiteral("ws"), aWindowState);
    if (aWindowState != wsNormal) return;
    WriteRect(aNode, aBounds);
    if (!aMonitor) {
        aNode->ChildNodes()->DeleteByName(kMon);
        return;
    }
    const ILyxXmlNodePtr mon = aNode->ChildNodes()->GetItems(kMon);
    mon->SetAttrInt(QStringLiteral("num"), aMonitor->Num);
    WriteRect(mon, aMonitor->Bounds);
}

std::optional<int> ReadWindowState(const ILyxXmlNodePtr& aNode) {
    if (!aNode->HasAttribute(QStringLiteral("ws"))) return std::nullopt;
    return aNode->GetAttrInt(QStringLiteral("ws"));
}

std::optional<QRect> ReadPlacementBounds(const ILyxXmlNodePtr& aNode, const QList<TMonitorPlacement>& aScreens) {
    if (!aNode->HasAttribute(QStringLiteral("x"))) return std::nullopt;
    QRect r = ReadRect(aNode);
    if (const ILyxXmlNodePtr mon = aNode->ChildNodes()->FindByNodeName(kMon)) {
        const int num = mon->GetAttrInt(QStringLiteral("num"));
        // Relative to the screen it was on; on that screen where it is now.
        const int monX = mon->GetAttrInt(QStringLiteral("x"));
        const int monY = mon->GetAttrInt(QStringLiteral("y"));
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
    QRect desk;
    for (const TMonitorPlacement& s : aScreens) desk = desk.united(s.Bounds);
    // Only a window wholly outside the desktop is brought back.
    int x = r.x(), y = r.y();
    const int right = desk.x() + desk.width(), bottom = desk.y() + desk.height();
    if (desk.x() >= x + r.width()) x = desk.x();
    if (desk.y() >= y + r.height()) y = desk.y();
    if (x >= right) x = right - r.width();
    if (y >= bottom) y = bottom - r.height();
    r.moveTopLeft(QPoint(x, y));
    return r;
}

QList<TMonitorPlacement> CurrentScreens() {
    QList<TMonitorPlacement> result;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) result.append({i, screens[i]->geometry()});
    return result;
}

void SaveFormPlacement(QWidget* aForm, const ILyxXmlNodePtr& aNode) {
    std::optional<TMonitorPlacement> monitor;
    QScreen* screen = aForm->screen();
    if (screen && screen != QGuiApplication::primaryScreen())
        monitor = TMonitorPlacement{static_cast<int>(QGuiApplication::screens().indexOf(screen)), screen->geometry()};
    WriteFormPlacement(aNode, WindowStateOf(aForm), QRect(aForm->x(), aForm->y(), aForm->width(), aForm->height()), monitor);
}

void LoadFormPlacement(QWidget* aForm, const ILyxXmlNodePtr& aNode) {
    if (const std::optional<int> state = ReadWindowState(aNode)) SetWindowStateOf(aForm, *state);
    if (WindowStateOf(aForm) != wsNormal) return;
    const std::optional<QRect> bounds = ReadPlacementBounds(aNode, CurrentScreens());
    if (!bounds) return;
    aForm->move(bounds->topLeft());
    if (bounds->width() > 0 && bounds->height() > 0) aForm->resize(bounds->size());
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
    if (item1->isSelected()) {
        aList->clearSelection();
        aList->setCurrentItem(item2);
        item2->setSelected(true);
    }
    aList->setUpdatesEnabled(updates);
}

bool ParentsVisible(const QWidget* aControl) {
    for (const QWidget* p = aControl->parentWidget(); p; p = p->parentWidget())
        if (p->isHidden()) return false;
    return true;
}

} // namespace dunel
