/*
 * Collects short texts as lines of an owner-drawn list and pops the list up shortly after the last
 * of them. Info queues a text to the main thread, AddEvent turns it into a line "time|text" and
 * restarts the timer, and ShowNow sizes, centres and raises the window. Measuring and drawing
 * split the same stored line at its bar and derive their fonts and margins from the height of the
 * list, so LineHeight and DrawLine have to change together.
 */
#include "controls/formevents.h"

#include "controls/align.h"
#include "controls/gfxgraphutils.h"
#include "controls/ownerdraw.h"
#include "foundation/formatsettings.h"
#include "foundation/mainthread.h"
#include "foundation/timer.h"
#include "foundation/ui/guard.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QScreen>
#include <cmath>

namespace dunel {

namespace {

// Run, Exists and Cancel must name the same timer.
const QString kShowTimer = QStringLiteral("show");

// The message of a line: after the first "|", up to any further one.
QString MessagePart(const QString& aLine) {
    // "14:07:09|one|two" gives "one"; a line without a bar has no message.
    const qsizetype bar = aLine.indexOf(u'|');
    if (bar < 0) return QString();
    const QString rest = aLine.mid(bar + 1);
    const qsizetype next = rest.indexOf(u'|');
    return next < 0 ? rest : rest.left(next);
}

} // namespace

TFormEvents::TFormEvents(QWidget* aParent) : QWidget(aParent, Qt::Tool), fTimer(CreateLyxTimer()) {
    setWindowTitle(QStringLiteral("События (оповещения)"));
    fList = CreateOwnerDrawList(this, {[this](QPainter& aPainter, const QRect& aRect, int aIndex,
                                              const QStyleOptionViewItem& aOption) {
                                           DrawLine(aPainter, aRect, aIndex, aOption.state.testFlag(QStyle::State_HasFocus));
                                       },
                                       [this](int aIndex, int) { return LineHeight(aIndex); }});
    // The list is watched for keys and its viewport for clicks, since Qt delivers the mouse events
    // of a scroll area to the viewport.
    fList->installEventFilter(this);
    fList->viewport()->installEventFilter(this);
    SetAlign(fList, alClient);
}

TFormEvents::~TFormEvents() {
    // Set before the timers stop, so a text that still arrives is dropped and cannot start one
    // again.
    fDestroying = true;
    fTimer->StopAll();
}

// The bar put in here is the one MessagePart and DrawLine look for. A bar within aText ends the
// visible message: of "a|b" only "a" is drawn.
void TFormEvents::AddEvent(const QString& aText) {
    if (fDestroying) return;
    fList->addItem(FormatDateTime(QStringLiteral("hh:nn:ss"), Now()) + u'|' + aText);
    Execute();
}

void TFormEvents::Execute() {
    fTimer->Run(kShowTimer, [this] { RunGuarded([this] { ShowNow(); }); }, kShowDelay, false);
}

bool TFormEvents::ShowPending() const { return fTimer->Exists(kShowTimer); }

void TFormEvents::ShowNow() {
    // When called directly this overtakes the timer; without the cancel the window would pop up
    // once more.
    fTimer->Cancel(kShowTimer);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        // A work area of 1920 by 1040 gives a window of 1280 by 612, placed 320 from the left and
        // 214 from the top.
        const QSize size(RoundEven(area.width() / 1.5), RoundEven(area.height() / 1.7));
        setGeometry(QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                          size.width(), size.height()));
    }
    show();
    raise();
    activateWindow();
}

bool TFormEvents::event(QEvent* aEvent) {
    if (aEvent->type() == QEvent::WindowDeactivate && isVisible()) hide();
    if (aEvent->type() == QEvent::KeyPress) {
        hide();
        return true;
    }
    return QWidget::event(aEvent);
}

bool TFormEvents::eventFilter(QObject* aWatched, QEvent* aEvent) {
    // The window sees the keys before the list does.
    if (aWatched == fList && aEvent->type() == QEvent::KeyPress) {
        hide();
        return true;
    }
    // The event is not consumed, so the list still gets its own share of the click.
    if (aWatched == fList->viewport() && aEvent->type() == QEvent::MouseButtonRelease) hide();
    return QWidget::eventFilter(aWatched, aEvent);
}

void TFormEvents::hideEvent(QHideEvent* aEvent) {
    QWidget::hideEvent(aEvent);
    // A spontaneous hide comes from the window system, as when the window is minimised; the lines
    // are kept then.
    if (!aEvent->spontaneous()) fList->clear();
}

void TFormEvents::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    // The line heights follow the list's height.
    fList->doItemsLayout();
    fList->viewport()->update();
}

// Serves both as the blank around a line and as the size of the message font: a list 500 pixels
// high gives 10.
int TFormEvents::Margin() const { return RoundEven(fList->viewport()->height() / 50.0); }

int TFormEvents::LineHeight(int aIndex) const {
    const QListWidgetItem* item = fList->item(aIndex);
    if (!item) return 0;
    const int m = Margin();
    const QFontMetrics bold(SizedFont(fList->font(), m, true));
    // One more than the line breaks, so an empty message still takes one line. With a margin of 10
    // and a letter height of 14, three lines need 3 * 14 + 20 = 62 pixels.
    const int lines = 1 + static_cast<int>(MessagePart(item->text()).count(u'\n'));
    return lines * bold.boundingRect(QStringLiteral("Y")).height() + 2 * m;
}

void TFormEvents::DrawLine(QPainter& aPainter, const QRect& aRect, int aIndex, bool aFocused) {
    const QListWidgetItem* item = fList->item(aIndex);
    if (!item) return;
    const int clientHeight = fList->viewport()->height();
    const int m = Margin();
    const TColor listColor = QColorToTColor(fList->palette().color(QPalette::Base));
    aPainter.fillRect(aRect, TColorToQColor(aIndex % 2 == 1 ? GfxContrastColor(listColor, 7) : listColor));
    const QRect r = aRect.adjusted(m, m, -m, -m);
    const QString text = item->text();
    const qsizetype bar = text.indexOf(u'|');
    const QFont timeFont = SizedFont(fList->font(), RoundEven(clientHeight / 60.0), false);
    aPainter.setFont(timeFont);
    aPainter.setPen(TColorToQColor(clGrayText));
    aPainter.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, bar < 0 ? text : text.left(bar));
    // Measured on the widest stamp, not on the line's own, so all messages begin at the same
    // column.
    const int messageLeft = r.x() + QFontMetrics(timeFont).horizontalAdvance(QStringLiteral("WW:WW:WW"));
    const QFont messageFont = SizedFont(fList->font(), m, true);
    const QFontMetrics metrics(messageFont);
    // The same measure as in LineHeight; a different one would run the text out of its row.
    const int lineHeight = metrics.boundingRect(QStringLiteral("Y")).height();
    aPainter.setFont(messageFont);
    aPainter.setPen(fList->palette().color(QPalette::Text));
    const int width = r.x() + r.width() - messageLeft;
    int y = r.y();
    for (QString line : MessagePart(text).split(u'\n')) {
        // A text with CR LF breaks is split at the LF, which leaves the CR at the end of the
        // piece.
        if (line.endsWith(u'\r')) line.chop(1);
        aPainter.drawText(QRect(messageLeft, y, width, lineHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          metrics.elidedText(line, Qt::ElideRight, width));
        y += lineHeight;
    }
    if (aFocused) {
        aPainter.setPen(QPen(Qt::gray, 1, Qt::DotLine));
        aPainter.setBrush(Qt::NoBrush);
        // A one pixel pen draws the right and bottom edges just outside the rectangle, so it is
        // made one pixel smaller to stay within the row.
        aPainter.drawRect(aRect.adjusted(0, 0, -1, -1));
    }
}

// The window has no parent that would free it, so its life ends only through the destructor below.
TShowEvents::TShowEvents() : fForm(new TFormEvents()) {}

// The window goes on the main thread, whichever thread lets go last.
TShowEvents::~TShowEvents() { fForm->deleteLater(); }

// The object has to be held by a shared_ptr, or weak_from_this refers to nothing.
void TShowEvents::Info(const QString& aText) {
    // Never waits: the line is added when the main thread comes to it,
    // unless this object has gone by then (the queue keeps it alive while
    // the step runs).
    MainThread().Queue([this, aText] { fForm->AddEvent(aText); }, weak_from_this());
}

} // namespace dunel
