#pragma once
// The messages the program shows the user: their kinds, how a new one is
// shown, where a message window or balloon is placed, and the history list
// the message window keeps (newest first).

#include "foundation/datetime.h"

#include <QPointer>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

class QAction;
class QObject;
class QWidget;

namespace dunel {

enum class TMsgHCode { mhcInfo, mhcWarning, mhcError, mhcDebug };
using enum TMsgHCode;

enum class TMsgShowMethod { msmNone, msmShowForm, msmBalloon, msmDialog };
using enum TMsgShowMethod;

// Placement relative to a point or a control; the balloon and the message
// window read it each in their own way.
enum class TMsgHintWindowPosition { mhwpTopLeft, mhwpTopRight, mhwpBottomLeft, mhwpBottomRight };
using enum TMsgHintWindowPosition;

struct TMsgHistoryItem;
// aSender is the window or balloon that calls.
using TMsgHandlerEvent = std::function<void(QObject* aSender, TMsgHistoryItem& aMsgItem)>;

struct TMsgHistoryItem {
    TMsgHCode Code = mhcInfo;
    QString Caption;
    QString Description;
    TDateTime ADateTime = 0;
    // Run when the user clicks the message; not owned.
    QPointer<QAction> Action;
    // The balloon opens next to this control; not owned.
    QPointer<QWidget> ShowNearControl;
    int32_t Tag = 0;
    TMsgHandlerEvent OnClick;
    // 0 until the message has been drawn in the history list.
    TDateTime Viewed = 0;
};

using TMsgHistoryItemPtr = std::shared_ptr<TMsgHistoryItem>;

// Owns its items. A new item goes in at the front as cheaply as at the end,
// however many the list holds.
class TMsgHistoryList {
public:
    TMsgHistoryItem& NewItem() { return *fItems.emplace_back(std::make_shared<TMsgHistoryItem>()); }
    TMsgHistoryItem& InsertNewItem(int aIndex) {
        return **fItems.insert(fItems.begin() + aIndex, std::make_shared<TMsgHistoryItem>());
    }
    TMsgHistoryItem& Get(int aIndex) const { return *fItems.at(static_cast<size_t>(aIndex)); }
    TMsgHistoryItem& operator[](int aIndex) const { return Get(aIndex); }
    // A reference that shares the item's life, for steps that run later.
    TMsgHistoryItemPtr Shared(int aIndex) const { return fItems.at(static_cast<size_t>(aIndex)); }
    int Count() const { return static_cast<int>(fItems.size()); }

private:
    std::deque<TMsgHistoryItemPtr> fItems;
};

} // namespace dunel
