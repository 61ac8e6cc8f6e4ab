/*
 * Keeps a scroll box's client sized to its rows and answers where a widget sits among scroll boxes
 * and tab pages by walking up its parents. Resizes of the box, and size or visibility changes of
 * the client's direct children seen through an event filter, all lead to one fitting step that a
 * flag keeps from re-entering itself. Tags live in a dynamic property, so a plain QWidget can
 * carry one without a subclass.
 */
#include "customprops/ui/panelparts.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <algorithm>
#include <cmath>

namespace dunel {

namespace {

const char* const kTagProperty = "dunelTag";

} // namespace

// A widget that was never tagged has no such property, and the invalid QVariant converts to 0, the
// same answer as for a null control.
int ControlTag(const QWidget* aControl) { return aControl ? aControl->property(kTagProperty).toInt() : 0; }

void SetControlTag(QWidget* aControl, int aTag) { aControl->setProperty(kTagProperty, aTag); }

TScrollBox::TScrollBox(QWidget* aParent) : QScrollArea(aParent) {
    setFrameShape(QFrame::NoFrame);
    // The scroll area leaves the client's size alone in this mode, so Adjust alone decides it.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fClient = new QWidget;
    fClient->setObjectName(QStringLiteral("ScrollBoxClient"));
    setWidget(fClient);
    // Must be in place before rows are added, because ChildAdded on the client is what gives a row
    // its own filter.
    fClient->installEventFilter(this);
}

// Resizing the client lays out its rows, and their Resize events come back through eventFilter;
// the flag drops those calls. With a view 300 high, a layout hint of 450 gives a client of 450
// that scrolls, a hint of 120 gives 300. A client without a layout just fills the view.
void TScrollBox::Adjust() {
    if (fAdjusting) return;
    fAdjusting = true;
    const QLayout* layout = fClient->layout();
    const int content = layout ? layout->sizeHint().height() : 0;
    fClient->resize(viewport()->width(), std::max(viewport()->height(), content));
    fAdjusting = false;
}

void TScrollBox::resizeEvent(QResizeEvent* aEvent) {
    QScrollArea::resizeEvent(aEvent);
    Adjust();
}

bool TScrollBox::eventFilter(QObject* aWatched, QEvent* aEvent) {
    // Rows come and go and change their heights: the client follows them.
    if (aWatched == fClient) {
        if (aEvent->type() == QEvent::ChildAdded) {
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(aEvent)->child())) child->installEventFilter(this);
        } else if (aEvent->type() == QEvent::ChildRemoved) {
            Adjust();
        }
    } else if (aWatched->parent() == fClient) {
        const QEvent::Type type = aEvent->type();
        if (type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) Adjust();
    }
    // The base filter must still see the client's events: QScrollArea updates its scroll bars from
    // the client's Resize.
    return QScrollArea::eventFilter(aWatched, aEvent);
}

TScrollBox* ScrollBoxOfClient(const QWidget* aWidget) {
    // The client sits in the scroll area's viewport.
    QWidget* viewport = aWidget ? aWidget->parentWidget() : nullptr;
    auto* box = dynamic_cast<TScrollBox*>(viewport ? viewport->parentWidget() : nullptr);
    // Having a scroll box as grandparent is not enough; the widget must be the client itself.
    return box && box->Client() == aWidget ? box : nullptr;
}

QWidget* ContainerParent(const QWidget* aContainer) {
    if (!aContainer) return nullptr;
    if (TScrollBox* box = ScrollBoxOfClient(aContainer)) return box->parentWidget();
    return aContainer->parentWidget();
}

QTabWidget* PageControlOfPage(const QWidget* aWidget) {
    // A page sits in the page control's stack.
    auto* stack = qobject_cast<QStackedWidget*>(aWidget ? aWidget->parentWidget() : nullptr);
    auto* pages = qobject_cast<QTabWidget*>(stack ? stack->parentWidget() : nullptr);
    // The indexOf test confirms that the stack is the one the page control keeps its pages in.
    return pages && pages->indexOf(const_cast<QWidget*>(aWidget)) >= 0 ? pages : nullptr;
}

QWidget* AddGeneratedPage(QTabWidget* aPageControl, const QString& aCaption) {
    auto* page = new QWidget;
    // Tagged before addTab, since the first page added to an empty control raises currentChanged
    // at once.
    SetControlTag(page, kGeneratedPageTag);
    aPageControl->addTab(page, aCaption);
    return page;
}

QWidget* ActivePage(const QTabWidget* aPageControl) { return aPageControl ? aPageControl->currentWidget() : nullptr; }

// The text height of the font, as the line of "Yy" takes it.
int TextHeightYy(const QWidget* aWidget) { return QFontMetrics(aWidget->font()).height(); }

int ScaledByDpi(const QWidget* aWidget, double aPixels) {
    // Halves round away from zero: 6 pixels at 120 dpi are 7.5 and become 8.
    return static_cast<int>(std::lround(aPixels * aWidget->logicalDpiY() / 96.0));
}

} // namespace dunel
