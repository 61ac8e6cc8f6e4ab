#pragma once
// The message window every screen reports to. A message (a kind, a caption
// and a description) is written to the program log as "caption: text" at
// its kind's level, kept in the window's history (newest first) and, by the
// show method asked for, shown as the window itself, as a balloon next to a
// control or stacked at the call control, or as a modal box. The history
// lists every message with its icon, time, caption (bold until the line has
// been drawn once) and description.
//
// Other code never holds the window: it calls AddInfoMsg, AddWarningMsg,
// AddErrorMsg and AskQuestion. The shell makes the one window at start-up
// and installs it with SetFormMsg; a message added before that (or after
// the window has gone) is only written to the log.
//
// Main thread only; a drawn line is marked viewed 100 ms later by a timer of
// the window (the timer service's callbacks run on the main thread).

#include "controls/msghintwindow.h"
#include "controls/msghistory.h"

#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QListWidget;
class QPainter;

namespace dunel {

class ILyxTimer;

class TFormMsg : public QWidget {
public:
    using TNotifyEvent = std::function<void(TFormMsg* aSender)>;

    static constexpr int kMinItemHeight = 56;  // 84 at 144 dpi
    static constexpr int kBalloonInterval = 5000;
    static constexpr int kViewedDelayMs = 100;

    // aTimer: the timers of the window (tests hand in their own).
    explicit TFormMsg(QWidget* aParent = nullptr, std::shared_ptr<ILyxTimer> aTimer = {});
    ~TFormMsg() override;

    void AddMsg(TMsgHCode aCode, const QString& aCaption, const QString& aDescription, TMsgShowMethod aShowMethod,
                QAction* aAction = nullptr, QWidget* aShowNearControl = nullptr, int32_t aTag = 0,
                TMsgHandlerEvent aOnClick = {});
    // Places the window below CallControl (or at ShowPoint) and shows it.
    void Execute();
    void ShowBalloonMsg(TMsgHistoryItem& aMsgItem);

    int TotalCount() const { return fHistory.Count(); }
    int ViewedCount() const;
    int NotViewedCount() const { return TotalCount() - ViewedCount(); }
    const TMsgHistoryList& History() const { return fHistory; }
    // The newest stacked corner balloon still open, or none.
    TMsgHintWindow* LastBalloon() const;
    // The balloon reused for messages shown next to a control, once made.
    TMsgHintWindow* NearBalloon() const { return fNearBalloon; }
    QListWidget* List() const { return fList; }

    bool BalloonEnabled() const { return fBalloonEnabled; }
    void SetBalloonEnabled(bool aValue) { fBalloonEnabled = aValue; }
    bool ShowTime() const { return fShowTime; }
    void SetShowTime(bool aValue);
    TMsgHintWindowPosition ShowPosition() const { return fShowPosition; }
    void SetShowPosition(TMsgHintWindowPosition aValue) { fShowPosition = aValue; }
    QWidget* CallControl() const { return fCallControl; }
    void SetCallControl(QWidget* aValue) { fCallControl = aValue; }
    QPoint ShowPoint() const { return fShowPoint; }
    void SetShowPoint(const QPoint& aValue) { fShowPoint = aValue; }
    void SetOnChange(TNotifyEvent aValue) { fOnChange = std::move(aValue); }
    void SetOnShowBalloon(TMsgHandlerEvent aValue) { fOnShowBalloon = std::move(aValue); }
    void SetOnAddMsg(TMsgHandlerEvent aValue) { fOnAddMsg = std::move(aValue); }
    int CaptionFontSize() const { return fCaptionFontSize; }
    int DescriptionFontSize() const { return fDescriptionFontSize; }

    // One history line: its height at a width, and its drawing (which also
    // schedules the marking of an unseen line).
    int LineHeight(int aIndex, int aWidth) const;
    void DrawLine(QPainter& aPainter, const QRect& aRect, int aIndex, bool aSelected, bool aFocused);

protected:
    bool event(QEvent* aEvent) override;
    void showEvent(QShowEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
    void StackMoved(TMsgHintWindow* aBalloon);
    void ScheduleViewed(int aIndex);
    void LineReleased(const QPoint& aPos);

    TMsgHistoryList fHistory;
    QListWidget* fList;
    QRect fStoredBounds;
    struct TStacked {
        QPointer<TMsgHintWindow> Balloon;
        int Top; // its top in the stack, kept for when the user drags it away
    };
    QList<TStacked> fStack;
    QPointer<TMsgHintWindow> fNearBalloon;
    bool fBalloonEnabled = false;
    bool fShowTime = true;
    TMsgHintWindowPosition fShowPosition = mhwpTopLeft;
    QPointer<QWidget> fCallControl;
    QPoint fShowPoint;
    TNotifyEvent fOnChange;
    TMsgHandlerEvent fOnShowBalloon;
    TMsgHandlerEvent fOnAddMsg;
    int fCaptionFontSize = 12;
    int fDescriptionFontSize = 10;
    bool fDestroying = false;
    QSet<const TMsgHistoryItem*> fMarking; // lines waiting to be marked viewed
    std::shared_ptr<ILyxTimer> fTimer;
    uint64_t fMarkSerial = 0;
};

// The one window the message routines use (none to uninstall).
void SetFormMsg(TFormMsg* aForm);
TFormMsg* FormMsg();

void AddInfoMsg(const QString& aCaption, const QString& aDescription, TMsgShowMethod aShowMethod,
                QAction* aAction = nullptr, QWidget* aShowNearControl = nullptr);
void AddWarningMsg(const QString& aCaption, const QString& aDescription, TMsgShowMethod aShowMethod,
                   QAction* aAction = nullptr, QWidget* aShowNearControl = nullptr);
void AddErrorMsg(const QString& aCaption, const QString& aDescription, TMsgShowMethod aShowMethod,
                 QAction* aAction = nullptr, QWidget* aShowNearControl = nullptr);
// A Yes/No/Cancel question; true only for Yes.
bool AskQuestion(const QString& aText, const QString& aCaption);

} // namespace dunel
