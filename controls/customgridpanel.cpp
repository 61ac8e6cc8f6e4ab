/*
 * Turns a widget's area into grid lines, converts between coordinates, lines and blocks, paints
 * the arrangement grid through an off-screen image, and passes child, mouse, focus and resize
 * events on to the hooks of the derived panels. Counts, lines and image are separate state:
 * storing a count changes neither of the others, so CalcGrid has to follow before positions are
 * read, and Redraw after that to show them. Event handlers call the hooks inside RunGuarded,
 * because an exception must not travel through Qt's event dispatch.
 */
#include "controls/customgridpanel.h"

#include "foundation/exceptions.h"
#include "foundation/ui/guard.h"

#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace dunel {

// ---- padding ----------------------------------------------------------------------

void TLyxGridPanelPadding::Changed() {
    // Calling an empty std::function throws, so a padding object that belongs to no panel skips
    // the announcement.
    if (OnChange) OnChange();
}

void TLyxGridPanelPadding::SetLeft(int32_t aValue) {
    fMargins.setLeft(aValue);
    Changed();
}
void TLyxGridPanelPadding::SetTop(int32_t aValue) {
    fMargins.setTop(aValue);
    Changed();
}
void TLyxGridPanelPadding::SetRight(int32_t aValue) {
    fMargins.setRight(aValue);
    Changed();
}
void TLyxGridPanelPadding::SetBottom(int32_t aValue) {
    fMargins.setBottom(aValue);
    Changed();
}
// Copies the margins but not OnChange: the target keeps its own handler and announces to its own
// owner.
void TLyxGridPanelPadding::Assign(const TLyxGridPanelPadding& aSource) {
    fMargins = aSource.fMargins;
    Changed();
}

// ---- focus tracking -----------------------------------------------------------------

// Every panel that holds the newly focused control hears of it, the
// innermost first, so an outer panel sees the selection an inner one has
// just made. A control that is itself focused is not told about itself.
void DispatchGridFocus(QWidget* aNow) {
    // The list is complete before the first panel is told, and it holds QPointers: a
    // ControlFocused handler may delete panels or the control itself, and the loop below then
    // skips what is gone.
    std::vector<QPointer<TCustomGridPanel>> panels;
    for (QWidget* w = aNow ? aNow->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* panel = dynamic_cast<TCustomGridPanel*>(w); panel && !panel->fDestroying) panels.emplace_back(panel);
    const QPointer<QWidget> now(aNow);
    for (const QPointer<TCustomGridPanel>& panel : panels)
        if (panel && now && !panel->fDestroying) panel->ControlFocused(now);
}

namespace {

// One connection serves all panels of an application object; one per panel would report each focus
// change several times. The QPointer becomes null when the application is destroyed, so a later
// application object is connected anew.
void InstallFocusTracking() {
    static QPointer<QApplication> installedOn;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app || installedOn == app) return;
    installedOn = app;
    QObject::connect(app, &QApplication::focusChanged, app,
                     [](QWidget*, QWidget* aNow) { RunGuarded([&] { DispatchGridFocus(aNow); }); });
}

} // namespace

// ---- panel ------------------------------------------------------------------------

TCustomGridPanel::TCustomGridPanel(QWidget* aParent, int32_t aColCount, int32_t aRowCount)
    : QWidget(aParent), fColCount(std::max(aColCount, 1)), fRowCount(std::max(aRowCount, 1)),
      fGridPen(TColorToQColor(clBtnShadow), 0, Qt::DotLine),
      fResizeTask(std::make_unique<TGridResizeTask>([this] { RunGuarded([this] { ResizeSettled(); }); })) {
    fCellPadding.OnChange = [this] { CellPaddingChanged(); };
    InstallFocusTracking();
}

TCustomGridPanel::~TCustomGridPanel() {
    // Set first, so that focus dispatch, child events and the event filter leave the panel alone
    // while it is torn down.
    fDestroying = true;
    StopResizeTask();
    // In a destructor a virtual call stays in this class, so LayoutChildren uses the IsLayoutChild
    // below and not a derived panel's.
    for (QWidget* child : LayoutChildren()) child->removeEventFilter(this);
}

// Swaps in a task with an empty callback and not null, so calls such as Resizing() still have an
// object to reach.
void TCustomGridPanel::StopResizeTask() {
    // A new task object would start a new pool task on the next resize;
    // a panel going away gets none.
    fResizeTask.reset(new TGridResizeTask([] {}));
}

// Lines are stored relative to the grid area, so its origin is added here. The range check makes
// -1 the answer before CalcGrid has run, when there are no lines yet.
int32_t TCustomGridPanel::GetXByCol(int32_t aCol) const {
    if (aCol < 0 || aCol >= static_cast<int32_t>(fCols.Lines.size())) return -1;
    return GetGridRect().x() + fCols.Lines[static_cast<size_t>(aCol)];
}

int32_t TCustomGridPanel::GetYByRow(int32_t aRow) const {
    if (aRow < 0 || aRow >= static_cast<int32_t>(fRows.Lines.size())) return -1;
    return GetGridRect().y() + fRows.Lines[static_cast<size_t>(aRow)];
}

// The origin comes off before snapping. Columns and rows have separate snap rules with different
// defaults, so equal offsets can snap differently on the two axes.
int32_t TCustomGridPanel::GetColByX(int32_t aX) const { return GridLineAt(fCols, aX - GetGridRect().x(), fColSnap); }

int32_t TCustomGridPanel::GetRowByY(int32_t aY) const { return GridLineAt(fRows, aY - GetGridRect().y(), fRowSnap); }

// Taken from the area and the count, so it works without computed lines. It is no basis for
// positions: 200 pixels in 3 columns give 67, and 3 * 67 is already 201.
int32_t TCustomGridPanel::GetColWidth() const {
    return static_cast<int32_t>(std::lrint(static_cast<double>(GetGridRect().width()) / fColCount));
}

int32_t TCustomGridPanel::GetRowHeight() const {
    return static_cast<int32_t>(std::lrint(static_cast<double>(GetGridRect().height()) / fRowCount));
}

namespace {

// Throws where GetXByCol answers -1, so asking for an extent before the first CalcGrid is an error
// and not a wrong width.
int32_t LineAt(const TGridLines& aLines, int32_t aIndex) {
    if (aIndex < 0 || aIndex >= static_cast<int32_t>(aLines.Lines.size()))
        throw EArgumentOutOfRangeException(ListErrOutOfRange());
    return aLines.Lines[static_cast<size_t>(aIndex)];
}

// The extent of aSize columns from line aLine (negative: ending there);
// past the last line, to the client's far edge. Sizes come from stored
// settings: the end line is counted without overflow.
int32_t ExtentFrom(const TGridLines& aLines, int32_t aLine, int32_t aSize, int32_t aCount, int32_t aClientExtent) {
    const int64_t end = int64_t{aLine} + aSize;
    if (aSize >= 0) {
        if (end < int64_t{aCount} + 1) return LineAt(aLines, static_cast<int32_t>(end)) - LineAt(aLines, aLine);
        return aClientExtent - LineAt(aLines, aLine);
    }
    // A negative size reaching the first line or beyond is cut there, and the line's own offset is
    // the whole extent.
    if (end <= 0) return LineAt(aLines, aLine);
    return LineAt(aLines, aLine) - LineAt(aLines, static_cast<int32_t>(end));
}

} // namespace

// aX is snapped first, so the width is measured from the grid line chosen for it, not from aX
// itself.
int32_t TCustomGridPanel::GetColWidthForX(int32_t aX, int32_t aSize) const {
    return ExtentFrom(fCols, GetColByX(aX), aSize, fColCount, GetGridRect().width());
}

int32_t TCustomGridPanel::GetRowHeightForY(int32_t aY, int32_t aSize) const {
    return ExtentFrom(fRows, GetRowByY(aY), aSize, fRowCount, GetGridRect().height());
}

QRect TCustomGridPanel::BlockRect(const TGridCell& aBlock, bool aWithPaddings) const {
    const QRect r = RectLTRB(GetXByCol(aBlock.Col), GetYByRow(aBlock.Row), GetXByCol(aBlock.Col + aBlock.ColSize),
                             GetYByRow(aBlock.Row + aBlock.RowSize));
    return aWithPaddings ? r.marginsRemoved(fCellPadding.Margins()) : r;
}

// The inverse of the padded BlockRect: a control placed exactly on that rectangle gives back the
// unpadded one.
QRect TCustomGridPanel::OuterRect(const QWidget* aControl) const {
    return aControl->geometry().marginsAdded(fCellPadding.Margins());
}

TGridCell TCustomGridPanel::BlockFromRect(const QRect& aRect) const {
    TGridCell block = BlockBetween(SnapLinesOf(*this, aRect));
    ClampBlock(block, fColCount, fRowCount);
    return block;
}

bool TCustomGridPanel::SnapDrag(TCellResizeType aType, const QRect& aPanelRect, TGridCell& aBlock) const {
    return SnapDraggedBlock(aType, SnapLinesOf(*this, aPanelRect), fColCount, fRowCount, aBlock);
}

bool TCustomGridPanel::FindFreeBlock(TGridCell& aBlock, const TIsEmptyCell& aIsEmpty) const {
    return FindFirstEmptyBlock(fColCount, fRowCount, aBlock, aIsEmpty);
}

// Only the extents go in, not the origin. Needed after each change of the area or a count, since
// the coordinate methods read these stored lines.
void TCustomGridPanel::CalcGrid() {
    const QRect g = GetGridRect();
    fCols = CalcGridLines(g.width(), fColCount);
    fRows = CalcGridLines(g.height(), fRowCount);
}

bool TCustomGridPanel::StoreColCount(int32_t aValue) {
    // A grid has at least one column: a count below 1 would divide by zero;
    // and no more than a screen can show.
    aValue = std::clamp<int32_t>(aValue, 1, kMaxGridCount);
    // Compared after clamping: asking for 0 columns on a one-column grid counts as unchanged.
    if (aValue == fColCount) return false;
    fColCount = aValue;
    return true;
}

bool TCustomGridPanel::StoreRowCount(int32_t aValue) {
    aValue = std::clamp<int32_t>(aValue, 1, kMaxGridCount);
    if (aValue == fRowCount) return false;
    fRowCount = aValue;
    return true;
}

void TCustomGridPanel::SetGridVisible(bool aValue) {
    if (aValue == fGridVisible) return;
    fGridVisible = aValue;
    Redraw();
}

void TCustomGridPanel::SetGridStyle(TPanelGridStyle aValue) {
    if (aValue == fGridStyle) return;
    fGridStyle = aValue;
    Redraw();
}

// With the grid hidden outside design mode the image keeps the old pen; SetGridVisible(true)
// renders it afresh.
void TCustomGridPanel::SetGridPen(const QPen& aValue) {
    fGridPen = aValue;
    if (fGridVisible || fDesignMode) Redraw();
}

void TCustomGridPanel::SetColor(TColor aValue) {
    fColor = aValue;
    QPalette p = palette();
    p.setColor(QPalette::Window, TColorToQColor(aValue));
    setPalette(p);
    Redraw();
}

// The image is rendered at once, while update() only schedules the paintEvent that copies it.
void TCustomGridPanel::Redraw() {
    RenderGrid();
    update();
}

void TCustomGridPanel::RenderGrid() {
    const QRect r = GetDrawRect();
    // An empty area returns early and leaves the previous image in place.
    if (r.width() <= 0 || r.height() <= 0) return;
    // The buffer spans the panel from its origin, so the grid drawn at the
    // drawing area's own coordinates lands where it was drawn.
    fBmp = QImage(std::max(width(), RightOf(r)), std::max(height(), BottomOf(r)), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is cleared before anything is drawn over it.
    fBmp.fill(Qt::transparent);
    QPainter canvas(&fBmp);
    DrawGrid(canvas, r);
}

void TCustomGridPanel::DrawGridStyle(QPainter& aCanvas, const QRect& aRect) {
    aCanvas.setPen(fGridPen);
    aCanvas.setBrush(Qt::NoBrush);
    switch (fGridStyle) {
    case gsLines: {
        QFont numbers = font();
        numbers.setPointSize(6);
        const QFontMetrics metrics(numbers);
        const QColor numberColor = TColorToQColor(RGBColor(0x99, 0x99, 0x99));
        aCanvas.setFont(numbers);
        // Starts at 1 and stops before the count, so the outer edges get no line and a single
        // column draws nothing.
        for (int32_t c = 1; c < fColCount; ++c) {
            const int x = GetXByCol(c);
            // Line and number share the painter's one pen, so it is set again for each.
            aCanvas.setPen(fGridPen);
            aCanvas.drawLine(x, aRect.y(), x, BottomOf(aRect) - 1);
            aCanvas.setPen(numberColor);
            // Number c is centred between lines c and c + 1, which makes it the zero-based column
            // index; column 0 carries none.
            aCanvas.drawText(RectLTRB(x, aRect.y() + 1, GetXByCol(c + 1), aRect.y() + 1 + metrics.height()),
                             Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, QString::number(c));
        }
        for (int32_t r = 1; r < fRowCount; ++r) {
            const int y = GetYByRow(r);
            aCanvas.setPen(fGridPen);
            aCanvas.drawLine(aRect.x(), y, RightOf(aRect) - 1, y);
            const QString text = QString::number(r);
            aCanvas.setPen(numberColor);
            aCanvas.drawText(RectLTRB(aRect.x() + 1, y, aRect.x() + 1 + metrics.horizontalAdvance(text), GetYByRow(r + 1)),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        }
        break;
    }
    case gsCross:
    case gsDots: {
        const int32_t arm = fGridStyle == gsCross ? CrossArmLength(aRect, fColCount, fRowCount) : 1;
        for (int32_t c = 1; c < fColCount; ++c) {
            for (int32_t r = 1; r < fRowCount; ++r) {
                const int x = GetXByCol(c), y = GetYByRow(r);
                // Arms shorter than 2 pixels become single points, as dots always are. An arm of 3
                // runs from x - 3 to x + 3.
                if (arm >= 2) {
                    aCanvas.drawLine(x - arm, y, x + arm, y);
                    aCanvas.drawLine(x, y - arm, x, y + arm);
                } else {
                    aCanvas.drawPoint(x, y);
                }
            }
        }
        break;
    }
    }
}

std::vector<QWidget*> TCustomGridPanel::LayoutChildren() const {
    std::vector<QWidget*> result;
    for (QObject* o : children())
        if (auto* w = qobject_cast<QWidget*>(o); w && IsLayoutChild(w)) result.push_back(w);
    return result;
}

// Dialogs and popups owned by the panel are its children too, but they are windows and take no
// cell.
bool TCustomGridPanel::IsLayoutChild(const QWidget* aChild) const { return !aChild->isWindow(); }

// A direct child answers itself. Null, the panel itself and controls outside it all end the climb
// with null.
QWidget* TCustomGridPanel::ChildContaining(QWidget* aControl) const {
    for (QWidget* w = aControl; w; w = w->parentWidget())
        if (w->parentWidget() == this) return w;
    return nullptr;
}

void TCustomGridPanel::FireOnResize() {
    if (fOnResize) fOnResize();
}

void TCustomGridPanel::paintEvent(QPaintEvent*) {
    if (!fGridVisible || fBmp.isNull()) return;
    QPainter p(this);
    p.drawImage(0, 0, fBmp);
}

void TCustomGridPanel::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    RunGuarded([this] {
        // In the asynchronous case lines and children keep their old layout until the task reports
        // that the burst has settled.
        if (fAsyncResize)
            fResizeTask->Resized();
        else
            ResizeSettled();
    });
}

void TCustomGridPanel::mousePressEvent(QMouseEvent* aEvent) {
    QWidget::mousePressEvent(aEvent);
    // A press a child let through is not one on the panel itself.
    if (childAt(aEvent->position().toPoint())) return;
    fPressed = true;
    fLastMouseDownPoint = aEvent->position().toPoint();
    RunGuarded([this] { SelectAllCells(false); });
}

void TCustomGridPanel::mouseReleaseEvent(QMouseEvent* aEvent) {
    QWidget::mouseReleaseEvent(aEvent);
    // A click needs both a press begun on the panel and a release inside it; dragging out, or
    // releasing after a press on a child, does not take the focus.
    const bool click = fPressed && rect().contains(aEvent->position().toPoint());
    fPressed = false;
    if (click && (focusPolicy() & Qt::TabFocus) && isEnabled() && isVisible()) setFocus(Qt::MouseFocusReason);
}

void TCustomGridPanel::childEvent(QChildEvent* aEvent) {
    QWidget::childEvent(aEvent);
    if (fDestroying || !aEvent->child()->isWidgetType()) return;
    auto* child = static_cast<QWidget*>(aEvent->child());
    switch (aEvent->type()) {
    case QEvent::ChildAdded:
        // The child's constructor may still be running at this point, so only the filter is
        // attached; placing waits for ChildPolished.
        child->installEventFilter(this);
        break;
    case QEvent::ChildRemoved:
        // A child that moves to another parent must no longer ask this panel for a place.
        child->removeEventFilter(this);
        break;
    case QEvent::ChildPolished:
        // A new child gets going: it takes its cell from where it was put.
        if (IsLayoutChild(child)) RunGuarded([&] { AlignChild(child); });
        break;
    default:
        break;
    }
}

bool TCustomGridPanel::eventFilter(QObject* aWatched, QEvent* aEvent) {
    const bool placement = aEvent->type() == QEvent::Move || aEvent->type() == QEvent::Resize;
    if (placement && !fDestroying && aWatched->isWidgetType()) {
        auto* child = static_cast<QWidget*>(aWatched);
        // An AlignChild that changes the geometry brings another Move or Resize back here. It has
        // to settle on the same rectangle for the same cell, since Qt sends no event for unchanged
        // geometry and the recursion ends there.
        if (child->parentWidget() == this && IsLayoutChild(child)) RunGuarded([&] { AlignChild(child); });
    }
    // The event is only observed: the base class lets it through, so the child still handles it.
    return QWidget::eventFilter(aWatched, aEvent);
}

} // namespace dunel
