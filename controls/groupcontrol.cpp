/*
 * Keeps a dockable, collapsible container consistent: its expanded flag, its size limits and the
 * margins that its child layout works in. Setters that affect the geometry go through
 * ApplyExpandedState, which sets limits and size, places the coupled splitter and lets
 * UpdateChildArea turn ChildrenRect into layout margins. In the other direction, resizeEvent
 * stores a size given from outside in fExpandedSize, and fExpanding stops it from storing the
 * group's own resizes. The header and button rectangles are computed afresh from the current size
 * and state, so painting and mouse handling agree without a cache. Mouse, keyboard and program
 * requests to toggle all end in SetExpanded.
 */
#include "controls/groupcontrol.h"

#include "foundation/ui/guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QStyleOption>

namespace dunel {

TLyxGroupControl::TLyxGroupControl(QWidget* aParent) : QWidget(aParent), fHeaderFont(font()) {
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    AlignLayoutOf(this);
    // This also sets WA_Resized, so SetAlign takes 300 or 100 as the expanded size when the caller
    // never resizes the group.
    resize(300, 100);
    // With the group as context object, the connection ends when the group is destroyed. The
    // QApplication has to exist before the group is made.
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* aNow) { RunGuarded([&] { FocusChanged(aNow); }, {}, TGuardShow::LogOnly); });
    UpdateChildArea();
}

TLyxGroupControl::~TLyxGroupControl() = default;

// The size is read before docking, because docking may stretch or move the group. A hidden widget
// gets its resize event only when it is shown, so resizeEvent may not have recorded the size yet.
// A group of 250 by 100 docked left keeps 250; docked to the top it keeps 100.
void TLyxGroupControl::SetAlign(TAlign aAlign) {
    // The size the group was given before it was docked is its expanded
    // size along its new axis.
    if (fExpanded && testAttribute(Qt::WA_Resized) && aAlign != alClient && aAlign != alNone)
        fExpandedSize = std::max(fHeaderSize, aAlign == alLeft || aAlign == alRight ? width() : height());
    dunel::SetAlign(this, aAlign);
    if (aAlign == alClient) {
        // ApplyExpandedState skips a group that fills its parent, so limits left over from an
        // earlier edge must be lifted here or they would keep it from filling.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    ApplyExpandedState();
}

bool TLyxGroupControl::IsVertical() const {
    const TAlign a = Align();
    return a == alLeft || a == alRight;
}

// Expanded, the chosen header side decides; collapsed, the docking edge does. A left group with
// its header on top therefore turns from a horizontal header to a vertical strip when it
// collapses.
bool TLyxGroupControl::IsHeaderVertical() const {
    return fExpanded ? (fHeaderPosition == hpLeft || fHeaderPosition == hpRight) : IsVertical();
}

QRect TLyxGroupControl::HeaderRect() const {
    const int w = width(), h = height(), s = fHeaderSize;
    const bool farSide = fHeaderPosition == hpRight || fHeaderPosition == hpBottom;
    if (fExpanded) {
        switch (fHeaderPosition) {
        case hpLeft:
            return QRect(0, 0, s, h);
        case hpTop:
            return QRect(0, 0, w, s);
        case hpRight:
            return QRect(w - s, 0, s, h);
        case hpBottom:
            return QRect(0, h - s, w, s);
        }
    }
    // Collapsed, the strip runs along the docking edge whatever side the header was on. Once the
    // group has shrunk to the header size, w - s is 0 and both choices give the same rectangle.
    if (IsVertical()) return farSide ? QRect(w - s, 0, s, h) : QRect(0, 0, s, h);
    return farSide ? QRect(0, h - s, w, s) : QRect(0, 0, w, s);
}

// Works along the header's length and across its thickness, then swaps the two for a vertical
// header. With a header of 23 and a button of 21 the margin m is 1; on a header 500 wide the
// button starts at 1, at (500 - 21) / 2 = 239 or at 500 - 1 - 21 = 478.
QRect TLyxGroupControl::ButtonRect() const {
    const QRect header = HeaderRect();
    const int size = fExpandButtonSize;
    const int m = (fHeaderSize - size) / 2;
    const bool vertical = IsHeaderVertical();
    const int start = vertical ? header.top() : header.left();
    const int length = vertical ? header.height() : header.width();
    int along = start + m;
    if (fExpandButtonPosition == TExpandButtonPosition::AtCenter) along = start + (length - size) / 2;
    else if (fExpandButtonPosition == TExpandButtonPosition::AtEnd) along = start + length - m - size;
    const int across = vertical ? header.left() + (header.width() - size) / 2 : header.top() + (header.height() - size) / 2;
    return vertical ? QRect(across, along, size, size) : QRect(along, across, size, size);
}

QRect TLyxGroupControl::ChildrenRect() const {
    if (!fExpanded) return QRect();
    QRect area = rect();
    switch (fHeaderPosition) {
    case hpLeft:
        area.setLeft(fHeaderSize);
        break;
    case hpTop:
        area.setTop(fHeaderSize);
        break;
    case hpRight:
        // setWidth and setHeight keep the near edge, so the clamp stops a group smaller than its
        // header from giving a negative size. The left and top cases move the near edge instead
        // and can give an invalid rectangle, which UpdateChildArea treats as empty.
        area.setWidth(std::max(0, width() - fHeaderSize));
        break;
    case hpBottom:
        area.setHeight(std::max(0, height() - fHeaderSize));
        break;
    }
    return area.marginsRemoved(fPadding);
}

void TLyxGroupControl::UpdateChildArea() {
    // The children dock inside the area left by the header; collapsed, no
    // room at all.
    const QRect area = ChildrenRect();
    // QRect::right() and bottom() name the last pixel inside, hence the extra - 1. For a 250 by
    // 400 group with a 23 pixel header on top, the area ends at 249 and 399 and the margins are 0,
    // 23, 0, 0. An empty area gets margins as large as the whole group.
    const QMargins margins = area.isEmpty() ? QMargins(0, 0, width(), height())
                                            : QMargins(area.left(), area.top(), width() - area.right() - 1,
                                                       height() - area.bottom() - 1);
    TAlignLayout* layout = AlignLayoutOf(this);
    if (layout->contentsMargins() != margins) {
        layout->setContentsMargins(margins);
        layout->Realign();
    }
}

// Must run after every change to the dock edge, expanded flag, sizes or splitter. Only the axis
// across the docking edge is limited; the other one is left to the parent's layout.
void TLyxGroupControl::ApplyExpandedState() {
    if (parentWidget() && !FillsParent()) {
        // Resize events sent by the steps below must not pass for a size chosen by the user.
        fExpanding = true;
        const bool vertical = IsVertical();
        // The limits refuse resizing from outside while collapsed, and
        // below the header while expanded; the group's own changes come
        // first.
        if (vertical) {
            // The free axis may still be fixed from an earlier edge: a collapsed top group has its
            // height pinned to the header and could not stretch once docked left.
            setMinimumHeight(0);
            setMaximumHeight(QWIDGETSIZE_MAX);
        } else {
            setMinimumWidth(0);
            setMaximumWidth(QWIDGETSIZE_MAX);
        }
        if (fExpanded) {
            if (vertical) {
                setMinimumWidth(fHeaderSize);
                setMaximumWidth(QWIDGETSIZE_MAX);
                // QWidget::resize is bounded by the current limits, so the maximum has to be
                // raised first. Otherwise a strip fixed at 23 would stay at 23 instead of
                // returning to 250.
                resize(fExpandedSize, height());
            } else {
                setMinimumHeight(fHeaderSize);
                setMaximumHeight(QWIDGETSIZE_MAX);
                resize(width(), fExpandedSize);
            }
        } else if (vertical) {
            // Pins minimum and maximum together and shrinks the group at once. fExpandedSize is
            // left untouched, as it is what the next expansion restores.
            setFixedWidth(fHeaderSize);
        } else {
            setFixedHeight(fHeaderSize);
        }
        fExpanding = false;
        if (fSplitter) {
            fSplitter->setVisible(fExpanded);
            if (fExpanded) PlaceSplitter();
        }
    }
    // Also needed for a group that fills its parent or has none, since its header size and
    // position still shape the children's area.
    UpdateChildArea();
    update();
}

// Does nothing unless the splitter is a sibling of the group and the group is docked to an edge.
// fSplitter is a QPointer, so a splitter destroyed elsewhere reads as null here.
void TLyxGroupControl::PlaceSplitter() {
    QWidget* parent = parentWidget();
    const TAlign align = Align();
    if (!fSplitter || !parent || fSplitter->parentWidget() != parent || align == alNone || align == alClient) return;
    TAlignLayout* layout = AlignLayoutOf(parent);
    // The parent docks in the order controls were docked: the splitter
    // goes in after the group, on the group's edge.
    if (AlignOf(fSplitter) != align || layout->indexOf(fSplitter) < layout->indexOf(this)) {
        // Taking it out first lets SetAlign dock it anew, behind the group. For a bottom group 120
        // high in a form 400 high, the group then starts at 280 and a 5 pixel splitter at 275;
        // docked first, the splitter would lie below the group.
        layout->removeWidget(fSplitter);
        dunel::SetAlign(fSplitter, align);
    } else {
        layout->Realign();
    }
}

// A call that changes nothing, or one on a filling group, fires no events. The before handlers
// still see the old state and size, and cannot refuse the change; the after handlers run once
// size, splitter and children are settled.
void TLyxGroupControl::SetExpanded(bool aValue) {
    if (aValue == fExpanded || FillsParent()) return;
    if (!aValue && fOnBeforeCollapse) fOnBeforeCollapse(this);
    if (aValue && fOnBeforeExpand) fOnBeforeExpand(this);
    fExpanded = aValue;
    ApplyExpandedState();
    if (aValue && fOnAfterExpand) fOnAfterExpand(this);
    if (!aValue && fOnAfterCollapse) fOnAfterCollapse(this);
}

// Never goes below the header: 5 with a header of 23 is stored as 23. While the group is collapsed
// the value is only kept for the next expansion.
void TLyxGroupControl::SetExpandedSize(int aValue) {
    fExpandedSize = std::max(aValue, fHeaderSize);
    ApplyExpandedState();
}

void TLyxGroupControl::SetHeaderSize(int aValue) {
    fHeaderSize = aValue;
    // Keeps the expanded size at or above the header: raising the header from 23 to 120 lifts an
    // expanded size of 100 to 120.
    fExpandedSize = std::max(fExpandedSize, fHeaderSize);
    ApplyExpandedState();
}

void TLyxGroupControl::SetHeaderPosition(THeaderPosition aValue) {
    fHeaderPosition = aValue;
    ApplyExpandedState();
}

// The group only watches the splitter and does not delete it. Null uncouples it, and a splitter
// replaced here keeps the visibility it had.
void TLyxGroupControl::SetSplitter(QWidget* aValue) {
    fSplitter = aValue;
    ApplyExpandedState();
}

void TLyxGroupControl::SetGroupPadding(const QMargins& aValue) {
    fPadding = aValue;
    // Padding affects only the children's margins, so limits, size and splitter need no pass.
    UpdateChildArea();
}

void TLyxGroupControl::SetCaption(const QString& aValue) {
    fCaption = aValue;
    // An accelerator character in the caption focuses the group.
    delete fShortcut;
    // The new caption may have no mnemonic, and the next call deletes whatever this pointer holds.
    fShortcut = nullptr;
    // "&Filter" yields Alt+F; a caption without an accelerator yields an empty sequence and gets
    // no shortcut.
    const QKeySequence mnemonic = QKeySequence::mnemonic(aValue);
    if (!mnemonic.isEmpty()) {
        fShortcut = new QShortcut(mnemonic, this);
        connect(fShortcut, &QShortcut::activated, this, [this] {
            // The constructor sets NoFocus, so the shortcut has no effect until the owner gives
            // the group a focus policy. It is checked on activation, so a later change counts too.
            if (focusPolicy() != Qt::NoFocus) setFocus(Qt::ShortcutFocusReason);
        });
    }
    update();
}

void TLyxGroupControl::RepaintUnlessUpdating() {
    if (!IsUpdating()) update();
}

void TLyxGroupControl::SetHeaderFont(const QFont& aValue) {
    fHeaderFont = aValue;
    update();
}
void TLyxGroupControl::SetHeaderFontColor(TColor aValue) {
    fHeaderFontColor = aValue;
    update();
}
void TLyxGroupControl::SetExpandButtonPosition(TExpandButtonPosition aValue) {
    fExpandButtonPosition = aValue;
    update();
}
void TLyxGroupControl::SetExpandButtonSize(int aValue) {
    fExpandButtonSize = aValue;
    update();
}
void TLyxGroupControl::SetImageList(const QList<QIcon>& aValue) {
    fImageList = aValue;
    RepaintUnlessUpdating();
}
void TLyxGroupControl::SetImageCollapsed(int aValue) {
    fImageCollapsed = aValue;
    update();
}
void TLyxGroupControl::SetImageExpanded(int aValue) {
    fImageExpanded = aValue;
    update(ButtonRect());
}
void TLyxGroupControl::SetThemed(bool aValue) {
    fThemed = aValue;
    RepaintUnlessUpdating();
}
void TLyxGroupControl::SetGradientStartColor(TColor aValue) {
    fGradientStartColor = aValue;
    update();
}
void TLyxGroupControl::SetGradientEndColor(TColor aValue) {
    fGradientEndColor = aValue;
    update();
}
void TLyxGroupControl::SetGradientDirection(TGradientDirection aValue) {
    fGradientDirection = aValue;
    update();
}

// ---- events --------------------------------------------------------------------------

void TLyxGroupControl::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    // Dragging a left group from 250 to 180 wide records 180. A collapsed strip is not recorded,
    // or the group would come back at header size.
    RunGuarded(
        [this] {
            // A size given from outside while expanded is the one to come
            // back to.
            if (!fExpanding && fExpanded && parentWidget() && !FillsParent())
                fExpandedSize = std::max(fHeaderSize, IsVertical() ? width() : height());
            // The collapsed margins equal the full width and height, so they have to follow each
            // resize.
            UpdateChildArea();
        },
        {}, TGuardShow::LogOnly);
}

void TLyxGroupControl::showEvent(QShowEvent* aEvent) {
    QWidget::showEvent(aEvent);
    RunGuarded([this] { UpdateChildArea(); }, {}, TGuardShow::LogOnly);
}

// Called for focus changes in the whole application. aNow is null when no widget has the focus,
// which counts as outside.
void TLyxGroupControl::FocusChanged(QWidget* aNow) {
    const bool inside = aNow && (aNow == this || isAncestorOf(aNow));
    if (inside == fChildFocused) return;
    fChildFocused = inside;
    update();
}

void TLyxGroupControl::SetHot(bool aValue) {
    // Mouse moves arrive in a stream, so only a real change repaints the button.
    if (fButtonHot == aValue) return;
    fButtonHot = aValue;
    update(ButtonRect());
}

// A press only arms the button; the toggle waits for mouseReleaseEvent, so the user can still back
// out by releasing elsewhere.
void TLyxGroupControl::mousePressEvent(QMouseEvent* aEvent) {
    if (focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
    if (aEvent->button() == Qt::LeftButton && !FillsParent() && ButtonRect().contains(aEvent->position().toPoint())) {
        fButtonPressed = true;
        update(ButtonRect());
    }
}

void TLyxGroupControl::mouseReleaseEvent(QMouseEvent* aEvent) {
    const QPoint point = aEvent->position().toPoint();
    RunGuarded([&] {
        if (!fButtonPressed) return;
        // Cleared before SetExpanded, whose handlers can run any code and should not find the
        // button still pressed.
        fButtonPressed = false;
        update(ButtonRect());
        if (ButtonRect().contains(point)) SetExpanded(!fExpanded);
    });
}

// Qt sends the second press of a double click here instead of to mousePressEvent. On the button it
// is passed on as a plain press, so quick clicks each toggle. Elsewhere in the header it toggles
// at once, and as nothing was armed, the release that follows does not toggle back.
void TLyxGroupControl::mouseDoubleClickEvent(QMouseEvent* aEvent) {
    const QPoint point = aEvent->position().toPoint();
    if (HeaderRect().contains(point) && !ButtonRect().contains(point)) RunGuarded([this] { SetExpanded(!fExpanded); });
    else mousePressEvent(aEvent);
}

// Moves without a held button arrive only because the constructor turned mouse tracking on.
void TLyxGroupControl::mouseMoveEvent(QMouseEvent* aEvent) { SetHot(ButtonRect().contains(aEvent->position().toPoint())); }

void TLyxGroupControl::leaveEvent(QEvent*) { SetHot(false); }

void TLyxGroupControl::keyPressEvent(QKeyEvent* aEvent) {
    const int key = aEvent->key();
    RunGuarded([&] {
        // Space toggles, while Left and Right only ever collapse and expand; SetExpanded ignores
        // Left on a collapsed group.
        if (key == Qt::Key_Space) SetExpanded(!fExpanded);
        else if (key == Qt::Key_Left) SetExpanded(false);
        else if (key == Qt::Key_Right && !fExpanded) SetExpanded(true);
    });
}

// ---- painting ------------------------------------------------------------------------

void TLyxGroupControl::paintEvent(QPaintEvent*) {
    RunGuarded([this] { Paint(); }, {}, TGuardShow::LogOnly);
}

void TLyxGroupControl::Paint() {
    QPainter p(this);
    p.fillRect(rect(), palette().color(backgroundRole()));
    const QRect header = HeaderRect();
    const QRect button = ButtonRect();
    const bool vertical = IsHeaderVertical();
    if (fThemed) {
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = header;
        // initFrom reports only the group's own focus; this adds the focus of a widget inside it.
        option.state |= fChildFocused ? QStyle::State_HasFocus : QStyle::State_None;
        style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &p, this);
    } else {
        GfxGradientFill(p, header, GfxGradientSteps(header, fGradientDirection), fGradientDirection, fGradientStartColor,
                        fGradientEndColor);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(TColorToQColor(clBtnShadow));
        p.setBrush(Qt::NoBrush);
        // The half pixel inset puts the one pixel pen on pixel centres: a header 23 wide is
        // outlined from 0.5 to 22.5, inside its first and last columns.
        p.drawRoundedRect(QRectF(header).adjusted(0.5, 0.5, -0.5, -0.5), 1.5, 1.5);
        p.restore();
    }
    if (!FillsParent()) PaintButton(p, button);

    p.setFont(fHeaderFont);
    p.setPen(TColorToQColor(fHeaderFontColor));
    if (!vertical) {
        p.drawText(header, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextHideMnemonic, fCaption);
    } else {
        // Reading upwards.
        p.save();
        // The origin moves to the header's lower left corner, one past bottom(). After the turn x
        // runs upwards and y to the right, so a 23 by 400 strip takes text in a 400 by 23
        // rectangle.
        p.translate(header.left(), header.bottom() + 1);
        p.rotate(-90);
        p.drawText(QRect(0, 0, header.height(), header.width()), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextHideMnemonic,
                   fCaption);
        p.restore();
    }
}

// The style's arrow comes first, then a picture, then the plain triangle.
void TLyxGroupControl::PaintButton(QPainter& aPainter, const QRect& aButton) {
    if (fThemed) {
        QStyleOption option;
        option.initFrom(this);
        option.rect = fButtonPressed ? aButton.translated(1, 1) : aButton;
        if (fButtonHot) option.state |= QStyle::State_MouseOver;
        if (fButtonPressed) option.state |= QStyle::State_Sunken;
        style()->drawPrimitive(fExpanded ? QStyle::PE_IndicatorArrowDown : QStyle::PE_IndicatorArrowRight, &option,
                               &aPainter, this);
        return;
    }
    const int image = fExpanded ? fImageExpanded : fImageCollapsed;
    // An index of -1, or one past the list, falls through to the triangle.
    if (image >= 0 && image < fImageList.size()) {
        const QPixmap pixmap = fImageList[image].pixmap(aButton.size());
        aPainter.drawPixmap(aButton.topLeft(), pixmap);
        return;
    }
    const QRect inner = aButton.adjusted(4, 4, -4, -4);
    // r and b lie one past the last pixel, unlike QRect::right() and bottom(). A button at 1, 1 of
    // size 21 gives l = t = 5 and r = b = 18.
    const int l = inner.left(), t = inner.top(), r = inner.left() + inner.width(), b = inner.top() + inner.height();
    QPolygon triangle;
    if (fExpanded) {
        // With those numbers w is 6 and y is 8, so the triangle is (5, 8), (17, 8), (11, 14),
        // pointing down. The collapsed one is the same shape pointing right: (8, 5), (8, 17), (14,
        // 11).
        const int w = (r - l) / 2, y = t + w / 2;
        triangle << QPoint(l, y) << QPoint(l + 2 * w, y) << QPoint(l + w, y + w);
    } else {
        const int h = (b - t) / 2, x = l + h / 2;
        triangle << QPoint(x, t) << QPoint(x, t + 2 * h) << QPoint(x + h, t + h);
    }
    const QColor colour = TColorToQColor(fHeaderFontColor);
    aPainter.save();
    aPainter.setRenderHint(QPainter::Antialiasing);
    aPainter.setPen(colour);
    aPainter.setBrush(colour);
    aPainter.drawPolygon(triangle);
    aPainter.restore();
}

} // namespace dunel
