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
// The list measures only the lines it shows (see linesview.h), so a new
// message costs the same however long the history has grown. Open, the
// list takes new lines at most once per kListPauseMs: the first message
// after a quiet spell is drawn at once, and the messages that follow it
// within the pause go in together at its end, so a burst of them (a fold's
// notes) is drawn a few times rather than once per message.
//
// Main thread only; a drawn line is marked viewed 100 ms later by a timer of
// the window (the timer service's callbacks run on the main thread).

#include "controls/msghintwindow.h"
#include "controls/msghistory.h"
#include "controls/ownerdraw.h"

#include <QPointer>
#include <QHash>
#include <QSet>
#include <QStaticText>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QPainter;

namespace dunel {

class ILyxTimer;
class TLinesView;
class TMsgHistoryModel;

class TFormMsg : public QWidget {
public:
    using TNotifyEvent = std::function<void(TFormMsg* aSender)>;

    static constexpr int kMinItemHeight = 56;  // 84 at 144 dpi
    static constexpr int kBalloonInterval = 5000;
    static constexpr int kViewedDelayMs = 100;
    static constexpr int kListPauseMs = 50;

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
    // The newest messages the list has not taken yet (a pause runs).
    int HeldBack() const { return fHeldBack; }
    // Whether the list takes a new message only at the end of a pause.
    bool ListPaused() const { return fListPaused; }
    int ViewedCount() const { return fViewedCount; }
    int NotViewedCount() const { return TotalCount() - ViewedCount(); }
    const TMsgHistoryList& History() const { return fHistory; }
    // The newest stacked corner balloon still open, or none.
    TMsgHintWindow* LastBalloon() const;
    // The balloon reused for messages shown next to a control, once made.
    TMsgHintWindow* NearBalloon() const { return fNearBalloon; }
    TLinesView* List() const { return fList; }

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

    // One history line (by its index in the history): its height at a
    // width, and its drawing (which also schedules the marking of an unseen
    // line).
    int LineHeight(int aIndex, int aWidth) const;
    // How many times a line's wrapped text has been measured for the list:
    // the costly step of laying the list out.
    int64_t LinesMeasured() const { return fLinesMeasured; }
    // A quick guess at LineHeight, for lines not shown yet.
    int EstimatedLineHeight(int aIndex, int aWidth) const;
    void DrawLine(QPainter& aPainter, const QRect& aRect, int aIndex, bool aSelected, bool aFocused);

protected:
    bool event(QEvent* aEvent) override;
    void showEvent(QShowEvent* aEvent) override;
    bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
    void changeEvent(QEvent* aEvent) override;

private:
    void StackMoved(TMsgHintWindow* aBalloon);
    void ScheduleViewed(int aIndex);
    void LineReleased(const QPoint& aPos);
    // The history index of a row of the list, which lacks the lines held back.
    int HistoryIndex(int aRow) const { return aRow + fHeldBack; }
    // The lines held back into the list; a pause follows while it is open.
    void TakeHeldBack();
    void PauseList();

    TMsgHistoryList fHistory;
    TMsgHistoryModel* fModel;
    TLinesView* fList;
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
    int fViewedCount = 0;
    int fHeldBack = 0;
    bool fListPaused = false;
    mutable int64_t fLinesMeasured = 0;
    // The window's fonts and their sizes; none until asked after a change.
    struct TLook {
        QFont Caption, CaptionBold, Description, Time;
        int CaptionHeight = 0;
        int CaptionBoldHeight = 0;
        int LineSpacing = 0;
        int CharWidth = 0;
    };
    const TLook& Look() const;
    mutable std::optional<TLook> fLook;
    // The texts of the lines shown lately, laid out once: a line measured
    // and drawn, drawn again (no longer selected, moved down by a new one),
    // is not laid out anew.
    struct TLineTexts {
        int DescriptionWidth = -1;
        TWrappedText Description;
        bool CaptionLaidOut = false;
        bool CaptionBold = false;
        QStaticText Caption;
    };
    static constexpr qsizetype kLaidOutLines = 256;
    // Lays the description out when it has not been at that width.
    TLineTexts& LineTexts(const TMsgHistoryItem& aItem, int aDescriptionWidth) const;
    mutable QHash<const TMsgHistoryItem*, TLineTexts> fLaidOut;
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
