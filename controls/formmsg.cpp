/*
 * Keeps a history of messages, newest first, and presents it as a list, as balloons or as message
 * boxes. The free functions pass a message to AddMsg of the registered window, or only to the log
 * when there is none. After taking lines a visible list pauses; fHeldBack counts the newest
 * history entries it has not been told of, so rows and history indexes differ by that count. Fonts
 * and laid-out texts are cached between paintings and dropped when the font changes. Drawing an
 * unread line also starts the wait that marks it as viewed.
 */
#include "controls/formmsg.h"

#include "controls/align.h"
#include "controls/linesview.h"
#include "controls/msghintwindow.h"
#include "controls/ownerdraw.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/logger.h"
#include "foundation/mainthread.h"
#include "foundation/timer.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"

#include <QAbstractListModel>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStaticText>
#include <climits>

namespace dunel {

namespace {

// The QPointer turns null when the form is destroyed, so FormMsg cannot return a dangling pointer.
// Being local to the function, it is made on first use and does not depend on the order in which
// other static objects are set up.
QPointer<TFormMsg>& Global() {
    static QPointer<TFormMsg> form;
    return form;
}

// Every message reaches the log, with or without the window.
void LogMessage(TMsgHCode aCode, const QString& aCaption, const QString& aDescription) {
    const std::shared_ptr<ILyxLogger> logger = FindLogger();
    if (!logger) return;
    const QString text = aCaption + QStringLiteral(": ") + aDescription;
    RunLogged([&] {
        switch (aCode) {
        case mhcInfo: logger->Info(text); break;
        case mhcWarning: logger->Warn(text); break;
        case mhcError: logger->Error(text); break;
        case mhcDebug: logger->Debug(text); break;
        }
    });
}

QMessageBox::Icon BoxIcon(TMsgHCode aCode) {
    switch (aCode) {
    case mhcInfo: return QMessageBox::Information;
    case mhcWarning: return QMessageBox::Warning;
    case mhcError: return QMessageBox::Critical;
    case mhcDebug: break;
    }
    return QMessageBox::NoIcon;
}

constexpr int kIconWidth = TMsgHintWindow::kIconSize;
// Where a line's caption and description begin.
constexpr int kTextLeft = kIconWidth + 10 + 5;

} // namespace

// The history as the list's rows, less the newest lines the list has not
// taken yet. The list draws its lines itself; the text is there for
// whatever reads the list instead (a screen reader).
class TMsgHistoryModel final : public QAbstractListModel {
public:
    // Both arguments are kept as references to the window's own fields, so the model must be
    // deleted before them; the window's destructor does that by hand.
    TMsgHistoryModel(QObject* aParent, const TMsgHistoryList& aHistory, const int& aHeldBack)
        : QAbstractListModel(aParent), fHistory(aHistory), fHeldBack(aHeldBack) {}

    // With 10 messages and 3 held back there are 7 rows, and row 0 is history entry 3. A valid
    // parent has no rows, since this is a flat list.
    int rowCount(const QModelIndex& aParent) const override { return aParent.isValid() ? 0 : fHistory.Count() - fHeldBack; }
    QVariant data(const QModelIndex& aIndex, int aRole) const override {
        if (aRole != Qt::AccessibleTextRole || !aIndex.isValid() || aIndex.row() >= rowCount({})) return {};
        const TMsgHistoryItem& item = fHistory[aIndex.row() + fHeldBack];
        return item.Caption + QStringLiteral(": ") + item.Description;
    }
    // Around the list taking aCount new lines on top.
    void BeginPrepend(int aCount) { beginInsertRows(QModelIndex(), 0, aCount - 1); }
    // Between begin and end the row count must grow by exactly the number announced, because the
    // attached views rely on it. Either the history grows or fHeldBack falls.
    void EndPrepend() { endInsertRows(); }

private:
    const TMsgHistoryList& fHistory;
    // Read anew at each call, as the window changes it at any time between calls.
    const int& fHeldBack;
};

TFormMsg::TFormMsg(QWidget* aParent, std::shared_ptr<ILyxTimer> aTimer)
    : QWidget(aParent, Qt::Tool), fTimer(aTimer ? std::move(aTimer) : CreateLyxTimer()) {
    setObjectName(QStringLiteral("FormMsg"));
    setWindowTitle(QStringLiteral("Сообщения"));
    fModel = new TMsgHistoryModel(this, fHistory, fHeldBack);
    fList = new TLinesView(this, {.Draw = [this](QPainter& aPainter, const QRect& aRect, int aRow, bool aSelected,
                                                 bool aFocused) { DrawLine(aPainter, aRect, HistoryIndex(aRow), aSelected, aFocused); },
                                  .Height = [this](int aRow, int aWidth) { return LineHeight(HistoryIndex(aRow), aWidth); },
                                  .Estimate = [this](int aRow, int aWidth) { return EstimatedLineHeight(HistoryIndex(aRow), aWidth); }});
    fList->setModel(fModel);
    // Without tracking, move events come only while a button is held, and the cursor could not
    // change over a line with an action.
    fList->setMouseTracking(true);
    fList->viewport()->installEventFilter(this);
    SetAlign(fList, alClient);
    resize(533, 320); // 800 by 480 at 144 dpi
}

TFormMsg::~TFormMsg() {
    // From here on AddMsg and ShowBalloonMsg return at once, so nothing new appears while the
    // parts are taken down.
    fDestroying = true;
    fTimer->StopAll();
    // They read the history, which goes before the children would.
    delete fList;
    delete fModel;
    // If another form has been registered meanwhile, that one stays registered.
    if (Global() == this) Global() = nullptr;
    for (const TStacked& s : fStack) {
        if (!s.Balloon) continue;
        // The callbacks come off first; otherwise a balloon could call StackMoved while the stack
        // is being walked and the window is going.
        s.Balloon->SetOnDone({});
        s.Balloon->SetOnMoved({});
        delete s.Balloon.data();
    }
    delete fNearBalloon.data();
}

// A repaint is enough: the time is drawn without any part in the line heights, so nothing has to
// be measured again.
void TFormMsg::SetShowTime(bool aValue) {
    fShowTime = aValue;
    fList->viewport()->update();
}

// Records the message, logs it, then shows it. A handler in fOnAddMsg takes the place of the
// showing, so aShowMethod has no effect then; fOnChange is called in either case.
void TFormMsg::AddMsg(TMsgHCode aCode, const QString& aCaption, const QString& aDescription,
                      TMsgShowMethod aShowMethod, QAction* aAction, QWidget* aShowNearControl, int32_t aTag,
                      TMsgHandlerEvent aOnClick) {
    if (fDestroying) return;
    // While the list pauses, the line waits for the pause's end.
    const bool held = fListPaused;
    // The insertion is announced before the history grows, as Qt's item models require.
    if (!held) fModel->BeginPrepend(1);
    TMsgHistoryItem& item = fHistory.InsertNewItem(0);
    item.Code = aCode;
    item.Caption = aCaption;
    item.Description = ShownLines(aDescription);
    item.ADateTime = Now();
    item.Action = aAction;
    item.ShowNearControl = aShowNearControl;
    item.Tag = aTag;
    item.OnClick = std::move(aOnClick);
    if (held) {
        // The history and the held count grow together, so the row count stays the same and there
        // is nothing to announce.
        ++fHeldBack;
    } else {
        fModel->EndPrepend();
        fList->SetCurrentRow(0);
        // Only a visible list starts a pause, as only there does each new line cost layout and
        // painting.
        if (fList->isVisible()) PauseList();
    }
    // The log gets the description as it was passed in, while the history keeps what ShownLines
    // made of it.
    LogMessage(aCode, aCaption, aDescription);
    if (fOnAddMsg) {
        fOnAddMsg(this, item);
    } else {
        switch (aShowMethod) {
        case msmShowForm: show(); break;
        case msmDialog:
            if (aCode != mhcDebug) ShowMessageBox({BoxIcon(aCode), aDescription, aCaption, QMessageBox::Ok});
            break;
        case msmBalloon:
            // A message with a control of its own gets its balloon even if balloons are switched
            // off or the window is open. Any other needs balloons enabled and the window hidden.
            if (item.ShowNearControl || (fBalloonEnabled && !isVisible())) {
                ShowBalloonMsg(item);
                if (fOnShowBalloon) fOnShowBalloon(this, item);
            }
            break;
        case msmNone: break;
        }
    }
    if (fOnChange) fOnChange(this);
}

// Of ten messages that come in quick succession the first is shown at once; the other nine are
// held and enter the list as one insertion of nine rows.
void TFormMsg::PauseList() {
    fListPaused = true;
    fTimer->Run(QStringLiteral("list pause"), [this] { TakeHeldBack(); }, kListPauseMs, false);
}

void TFormMsg::TakeHeldBack() {
    fListPaused = false;
    // Nothing came during the pause, so no new one begins and the next message goes straight to
    // the list.
    if (fHeldBack == 0) return;
    fModel->BeginPrepend(fHeldBack);
    // This is what makes the announced rows appear: with 10 messages and 3 held back the row count
    // goes from 7 to 10.
    fHeldBack = 0;
    fModel->EndPrepend();
    fList->SetCurrentRow(0);
    // The lines that come meanwhile wait for the next pause's end.
    if (fList->isVisible()) PauseList();
}

void TFormMsg::Execute() {
    QPoint at = fShowPoint;
    // The place is worked out in the control's own coordinates, 4 pixels clear of its upper or
    // lower edge, and then mapped to the screen. Without a control fShowPoint is used as it
    // stands.
    if (fCallControl) {
        const QRect r = fCallControl->rect();
        const int right = r.x() + r.width(), bottom = r.y() + r.height();
        switch (fShowPosition) {
        case mhwpTopLeft: at = QPoint(r.x(), bottom + 4); break;
        case mhwpTopRight: at = QPoint(r.x(), r.y() - 4); break;
        case mhwpBottomLeft: at = QPoint(right, r.y() - 4); break;
        case mhwpBottomRight: at = QPoint(right, bottom + 4); break;
        }
        at = fCallControl->mapToGlobal(at);
    }
    if (isVisible()) {
        show();
    } else {
        // At the point, then left and up as far as needed to stay on the
        // screen; the frame's size is known once the window is shown.
        move(at);
        show();
        const QRect monitor = MonitorRectNearest(at);
        const QSize size = frameGeometry().size();
        const int right = monitor.x() + monitor.width(), bottom = monitor.y() + monitor.height();
        // On a monitor that ends at 1920, a frame 560 wide asked for at 1500 is moved to 1360.
        if (at.x() + size.width() > right) at.setX(right - size.width());
        if (at.y() + size.height() > bottom) at.setY(bottom - size.height());
        move(at);
        // showEvent stored the bounds before this last move. Without storing them again, event
        // would take the window for one the user has moved and leave it open.
        fStoredBounds = geometry();
    }
    raise();
    activateWindow();
}

void TFormMsg::showEvent(QShowEvent* aEvent) {
    QWidget::showEvent(aEvent);
    fStoredBounds = geometry();
    setWindowTitle(Format(QStringLiteral("Сообщения (всего: %d, не просмотрено: %d)"), {TotalCount(), NotViewedCount()}));
}

bool TFormMsg::event(QEvent* aEvent) {
    // Left alone it goes when the user turns elsewhere; once moved or
    // resized it stays.
    if (aEvent->type() == QEvent::WindowDeactivate && isVisible() && geometry() == fStoredBounds) hide();
    return QWidget::event(aEvent);
}

// Searches from the newest end for a balloon still on the screen; deleted and hidden ones are
// passed over. The next balloon is attached to the one found.
TMsgHintWindow* TFormMsg::LastBalloon() const {
    for (auto it = fStack.crbegin(); it != fStack.crend(); ++it)
        if (it->Balloon && it->Balloon->isVisible()) return it->Balloon;
    return nullptr;
}

void TFormMsg::ShowBalloonMsg(TMsgHistoryItem& aMsgItem) {
    if (fDestroying) return;
    // Messages with a control share one balloon that is reused and never joins the stack. Each of
    // the others gets a new balloon, which is added to the stack at the end.
    if (aMsgItem.ShowNearControl) {
        if (!fNearBalloon) fNearBalloon = new TMsgHintWindow();
        fNearBalloon->SetShowPosition(mhwpBottomLeft);
        // It must not cover the corner balloons still open, nor a banner's words.
        QList<QRect> stacked = ShownBanners();
        for (const TStacked& s : fStack)
            if (s.Balloon && s.Balloon->isVisible()) stacked << s.Balloon->geometry();
        fNearBalloon->ShowHintAtControl(aMsgItem.ShowNearControl, aMsgItem.Code, aMsgItem.Caption,
                                        aMsgItem.Description, aMsgItem.Action, kBalloonInterval, stacked);
        KeepBalloonsOffBanners();
        return;
    }
    auto* balloon = new TMsgHintWindow();
    // Closing and dragging lead to the same step: either way the balloon leaves the stack and the
    // later ones close the gap.
    balloon->SetOnDone([this](TMsgHintWindow* aSender) { StackMoved(aSender); });
    balloon->SetOnMoved([this](TMsgHintWindow* aSender) { StackMoved(aSender); });
    balloon->SetActTag(aMsgItem.Tag);
    if (aMsgItem.OnClick) {
        std::weak_ptr<TMsgHistoryItem> item;
        // Only a reference is at hand, so the shared owner is found by address. The balloon keeps
        // it weakly: a click after the message has gone from the history does nothing.
        for (int i = 0; i < fHistory.Count(); ++i)
            if (&fHistory[i] == &aMsgItem) item = fHistory.Shared(i);
        balloon->SetOnActClick([onClick = aMsgItem.OnClick, item](TMsgHintWindow* aSender) {
            if (const TMsgHistoryItemPtr i = item.lock()) onClick(aSender, *i);
        });
    }
    if (TMsgHintWindow* last = LastBalloon()) {
        balloon->SetShowPosition(mhwpBottomLeft);
        // The new balloon is aimed at the lower left corner of the last visible one, which is how
        // the stack grows.
        balloon->ShowHint(QPoint(last->x(), last->y() + last->height()), aMsgItem.Code, aMsgItem.Caption,
                          aMsgItem.Description, aMsgItem.Action, kBalloonInterval);
    } else {
        balloon->SetShowPosition(mhwpBottomRight);
        if (fCallControl)
            balloon->ShowHintAtControl(fCallControl, aMsgItem.Code, aMsgItem.Caption, aMsgItem.Description,
                                       aMsgItem.Action, kBalloonInterval, ShownBanners());
        else
            balloon->ShowHint(fShowPoint, aMsgItem.Code, aMsgItem.Caption, aMsgItem.Description, aMsgItem.Action,
                              kBalloonInterval);
    }
    KeepBalloonsOffBanners();
    // Entries of deleted balloons are cleared out whenever a new one is added, so they do not pile
    // up.
    fStack.removeIf([](const TStacked& aStacked) { return aStacked.Balloon.isNull(); });
    // Top remembers the place in the stack separately, because the position of a dragged balloon
    // no longer tells where the gap is.
    fStack.append({balloon, balloon->y()});
}

void TFormMsg::StackMoved(TMsgHintWindow* aBalloon) {
    qsizetype index = -1;
    for (qsizetype i = 0; i < fStack.size() && index < 0; ++i)
        if (fStack[i].Balloon == aBalloon) index = i;
    // A balloon leaves the stack at its first report, so when a dragged one closes later it is not
    // found and nothing moves.
    if (index < 0) return;
    // The later balloons close up: the first takes the place the leaving one
    // had in the stack (a dragged one has left it already), each next one
    // sits 4 pixels below the one before.
    int nextTop = fStack[index].Top;
    bool first = true;
    for (qsizetype j = index + 1; j < fStack.size(); ++j) {
        TMsgHintWindow* later = fStack[j].Balloon;
        if (!later) continue;
        later->BeginUpdate();
        // If the leaving balloon had its top at 100 and the next one is 60 high, that one goes to
        // 100 and the one after it to 164.
        later->MoveTo(QPoint(later->x(), first ? nextTop : nextTop + 4));
        later->EndUpdate();
        // The position actually reached is stored and carried on, not the one asked for.
        fStack[j].Top = later->y();
        nextTop = later->y() + later->height();
        first = false;
    }
    // Removed last, since the loop starts from this index.
    fStack.removeAt(index);
}

// Works out the fonts and their measures at first need and keeps them until changeEvent resets
// them. CharWidth is at least 1 because EstimatedLineHeight divides by it.
const TFormMsg::TLook& TFormMsg::Look() const {
    if (!fLook) {
        TLook look{.Caption = SizedFont(font(), fCaptionFontSize),
                   .CaptionBold = SizedFont(font(), fCaptionFontSize, true),
                   .Description = SizedFont(font(), fDescriptionFontSize),
                   .Time = SizedFont(font(), 7)};
        const QFontMetrics description(look.Description);
        look.CaptionHeight = QFontMetrics(look.Caption).height();
        look.CaptionBoldHeight = QFontMetrics(look.CaptionBold).height();
        look.LineSpacing = description.lineSpacing();
        look.CharWidth = std::max(1, description.averageCharWidth());
        fLook = std::move(look);
    }
    return *fLook;
}

// Gives the cached layout of a message and lays out the description only when none exists for this
// width. LineHeight and DrawLine ask for the same width, so painting can use what measuring has
// left. The reference is good only until the next call, which may clear or extend the cache.
TFormMsg::TLineTexts& TFormMsg::LineTexts(const TMsgHistoryItem& aItem, int aDescriptionWidth) const {
    auto found = fLaidOut.find(&aItem);
    if (found == fLaidOut.end()) {
        // Only the lines shown lately are kept: those in view, and more.
        if (fLaidOut.size() >= kLaidOutLines) fLaidOut.clear();
        found = fLaidOut.insert(&aItem, {});
    }
    TLineTexts& texts = *found;
    if (texts.DescriptionWidth != aDescriptionWidth) {
        texts.Description = LayOutWrapped(Look().Description, aDescriptionWidth, aItem.Description);
        texts.DescriptionWidth = aDescriptionWidth;
        ++fLinesMeasured;
    }
    return texts;
}

int TFormMsg::LineHeight(int aIndex, int aWidth) const {
    if (aIndex < 0 || aIndex >= fHistory.Count()) return kMinItemHeight;
    const int descriptionHeight = LineTexts(fHistory[aIndex], aWidth - 5 - kTextLeft).Description.Height;
    // 3 pixels above the caption, 6 between it and the description, 10 below. A caption of 14 and
    // a description of 40 make 73, unless kMinItemHeight is larger.
    return std::max(kMinItemHeight, 3 + Look().CaptionHeight + 6 + descriptionHeight + 10);
}

// Guesses the height from character counts, without laying out any text, so it is cheap even for
// lines that have never been shown. The fixed distances are those of LineHeight.
int TFormMsg::EstimatedLineHeight(int aIndex, int aWidth) const {
    if (aIndex < 0 || aIndex >= fHistory.Count()) return kMinItemHeight;
    const TLook& look = Look();
    // Each paragraph in as many lines as its characters fill at an average width.
    const QString& text = fHistory[aIndex].Description;
    // At least one character per line, so a very narrow list cannot lead to a division by zero.
    const qsizetype perLine = std::max(1, (aWidth - 5 - kTextLeft) / look.CharWidth);
    qsizetype lines = 0;
    for (qsizetype start = 0; start < text.size();) {
        const qsizetype end = text.indexOf(u'\n', start);
        const qsizetype length = (end < 0 ? text.size() : end) - start;
        // Rounds up: at 40 characters to a line, a paragraph of 100 counts (100 + 39) / 40 = 3
        // lines. An empty paragraph still counts as one.
        lines += std::max<qsizetype>(1, (length + perLine - 1) / perLine);
        // After a break at the very end the start equals the size and the loop stops, so no extra
        // line is counted.
        start = end < 0 ? text.size() : end + 1;
    }
    // Limited before the conversion to int, which leaves room for the distances added below even
    // with a huge text.
    const qsizetype description = std::min<qsizetype>(lines * look.LineSpacing, INT_MAX / 4);
    return std::max(kMinItemHeight, 3 + look.CaptionHeight + 6 + static_cast<int>(description) + 10);
}

void TFormMsg::DrawLine(QPainter& aPainter, const QRect& aRect, int aIndex, bool aSelected, bool aFocused) {
    if (aIndex < 0 || aIndex >= fHistory.Count()) return;
    const TMsgHistoryItem& item = fHistory[aIndex];
    const TLook& look = Look();
    const QColor background = aSelected ? QColor(0xE0, 0xE0, 0xE0) : QColor(Qt::white);
    const QColor time = aSelected ? QColor(0x99, 0x99, 0x99) : QColor(0xCC, 0xCC, 0xCC);
    const QColor description = aSelected ? QColor(0x33, 0x33, 0x33) : QColor(0x66, 0x66, 0x66);
    const QColor line = aSelected ? QColor(0xCC, 0xCC, 0xCC) : QColor(0xEE, 0xEE, 0xEE);
    const int left = aRect.x(), top = aRect.y(), right = aRect.x() + aRect.width(), bottom = aRect.y() + aRect.height();
    aPainter.fillRect(aRect, background);
    aPainter.drawPixmap(left + 5, top + 5, MsgKindIcon(item.Code).pixmap(kIconWidth, kIconWidth));
    // textLeft + 5 equals left + kTextLeft, and 5 pixels stay free on the right. The height
    // functions subtract the same amounts; if the two part, a text is measured at another width
    // than it is drawn.
    const int textLeft = left + kIconWidth + 10;
    if (fShowTime) {
        aPainter.setFont(look.Time);
        aPainter.setPen(time);
        aPainter.drawText(QRect(textLeft, top + 3, right - 5 - textLeft, bottom - 3 - top - 3),
                          Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                          FormatDateTime(QStringLiteral("hh:nn:ss.zzz"), item.ADateTime));
    }
    // The texts are laid out once and drawn as drawText would draw them.
    const bool bold = item.Viewed == 0;
    // The 9 is made of the 3 above the caption and the 6 below it that LineHeight counts.
    const int descriptionTop = top + (bold ? look.CaptionBoldHeight : look.CaptionHeight) + 9;
    const QRect descriptionRect(textLeft + 5, descriptionTop, right - 5 - textLeft - 5, bottom - 3 - descriptionTop);
    TLineTexts& texts = LineTexts(item, descriptionRect.width());
    // The caption is also prepared again when the line turns from unread, which is bold, to
    // viewed, which is regular.
    if (!texts.CaptionLaidOut || texts.CaptionBold != bold) {
        texts.Caption.setTextFormat(Qt::PlainText);
        texts.Caption.setText(item.Caption);
        texts.Caption.prepare(QTransform(), bold ? look.CaptionBold : look.Caption);
        texts.CaptionBold = bold;
        texts.CaptionLaidOut = true;
    }
    const QRect captionRect(textLeft + 5, top + 3, right - textLeft - 5, bottom - top - 3);
    aPainter.save();
    // drawStaticText takes a point, not a rectangle, so a long caption has to be clipped to its
    // row. Intersecting respects the clip already set on the painter, and restore brings that one
    // back.
    aPainter.setClipRect(captionRect, Qt::IntersectClip);
    aPainter.setFont(bold ? look.CaptionBold : look.Caption);
    aPainter.setPen(Qt::black);
    aPainter.drawStaticText(captionRect.topLeft(), texts.Caption);
    aPainter.restore();
    aPainter.setPen(description);
    DrawWrapped(aPainter, texts.Description, descriptionRect);
    aPainter.fillRect(QRect(left + 2, bottom - 1, right - left - 4, 1), line);
    if (aFocused) {
        aPainter.setPen(QPen(Qt::gray, 1, Qt::DotLine));
        aPainter.setBrush(Qt::NoBrush);
        aPainter.drawRect(aRect.adjusted(0, 0, -1, -1));
    }
    // Being drawn is what counts as being seen: a line that has not been scrolled into view stays
    // unread.
    if (item.Viewed == 0) ScheduleViewed(aIndex);
}

void TFormMsg::ScheduleViewed(int aIndex) {
    // Marked a moment after drawing; the line turns regular when it is
    // next drawn. One wait per line at a time, however often it is drawn.
    const TMsgHistoryItemPtr shared = fHistory.Shared(aIndex);
    if (fMarking.contains(shared.get())) return;
    fMarking.insert(shared.get());
    // The waiting timer holds the message only weakly, so it does not keep a removed one alive.
    // The serial in the timer's name gives each wait a name of its own, so that waits of several
    // lines can run side by side.
    const std::weak_ptr<TMsgHistoryItem> item = shared;
    // A timer of the window's own: it stops with the window.
    fTimer->Run(QStringLiteral("viewed %1").arg(++fMarkSerial), [this, item] {
        if (const TMsgHistoryItemPtr i = item.lock()) {
            // Zero in Viewed means unread. The count goes up only on the change from zero, so a
            // message cannot be counted twice.
            if (i->Viewed == 0) ++fViewedCount;
            i->Viewed = Now();
            fMarking.remove(i.get());
        }
    }, kViewedDelayMs, false);
}

void TFormMsg::changeEvent(QEvent* aEvent) {
    QWidget::changeEvent(aEvent);
    if (aEvent->type() == QEvent::FontChange) {
        // The measures and layouts of the old font go before the list asks for heights again; in
        // the other order it would be given the old ones.
        fLook.reset();
        fLaidOut.clear();
        fList->RemeasureAll();
    }
}

bool TFormMsg::eventFilter(QObject* aWatched, QEvent* aEvent) {
    if (aWatched == fList->viewport()) {
        if (aEvent->type() == QEvent::MouseMove) {
            const int row = fList->indexAt(static_cast<QMouseEvent*>(aEvent)->position().toPoint()).row();
            const int index = HistoryIndex(row);
            // indexAt gives row -1 where there is no line, so the row is tested before the history
            // is read.
            const bool action = row >= 0 && index < fHistory.Count() && fHistory[index].Action;
            fList->viewport()->setCursor(action ? Qt::PointingHandCursor : Qt::ArrowCursor);
        } else if (aEvent->type() == QEvent::MouseButtonRelease) {
            const QPoint pos = static_cast<QMouseEvent*>(aEvent)->position().toPoint();
            RunGuarded([&] { LineReleased(pos); });
        }
    }
    return QWidget::eventFilter(aWatched, aEvent);
}

void TFormMsg::LineReleased(const QPoint& aPos) {
    const int row = fList->indexAt(aPos).row();
    if (row < 0 || HistoryIndex(row) >= fHistory.Count()) return;
    const TMsgHistoryItem& item = fHistory[HistoryIndex(row)];
    // A click on any line copies its description, whether or not it has an action.
    QGuiApplication::clipboard()->setText(item.Description);
    if (QAction* action = item.Action) {
        // Hidden before the action runs, so the list does not stand in front of what the action
        // opens.
        hide();
        action->trigger();
    }
}

// Registers the form without taking ownership. With null the free functions below only write to
// the log.
void SetFormMsg(TFormMsg* aForm) { Global() = aForm; }

TFormMsg* FormMsg() { return Global().data(); }

namespace {

void AddGlobal(TMsgHCode aCode, const QString& aCaption, const QString& aDescription, TMsgShowMethod aShowMethod,
               QAction* aAction, QWidget* aShowNearControl) {
    // Without a form the show method, the action and the control have no effect, but the message
    // still reaches the log.
    if (TFormMsg* form = FormMsg())
        form->AddMsg(aCode, aCaption, aDescription, aShowMethod, aAction, aShowNearControl);
    else
        LogMessage(aCode, aCaption, aDescription);
}

} // namespace

void AddInfoMsg(const QString& aCaption, const QString& aDescription, TMsgShowMethod aShowMethod, QAction* aAction,
                QWidget* aShowNearControl) {
    AddGlobal(mhcInfo, aCaption, aDescription, aShowMethod, aAction, aShowNearControl);
}

void AddWarningMsg(const QString& aCaption, const QString& aDescription, TMsgShowMethod aShowMethod,
                   QAction* aAction, QWidget* aShowNearControl) {
    AddGlobal(mhcWarning, aCaption, aDescription, aShowMethod, aAction, aShowNearControl);
}

void AddErrorMsg(const QString& aCaption, const QString& aDescription, TMsgShowMethod aShowMethod, QAction* aAction,
                 QWidget* aShowNearControl) {
    AddGlobal(mhcError, aCaption, aDescription, aShowMethod, aAction, aShowNearControl);
}

bool AskQuestion(const QString& aText, const QString& aCaption) {
    // Only Yes answers true; No and Cancel cannot be told apart by the caller.
    return ShowMessageBox({QMessageBox::Question, aText, aCaption,
                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel}) == QMessageBox::Yes;
}

} // namespace dunel
