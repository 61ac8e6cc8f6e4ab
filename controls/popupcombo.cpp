/*
 * Implements a hand-painted combo box whose drop-down is a separate pop-up form filled by a
 * control from a factory, and a variant that puts a one-column tree there. A mouse press leads to
 * Popup, which asks GetPopupSize for the size, shows the form and then calls AfterPopup. In the
 * variant, a selection change copies the entry's caption into the box's text, while a left click
 * in the list also closes the pop-up and reports the change through DoChange.
 */
#include "controls/popupcombo.h"

#include "foundation/ui/guard.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QTreeWidget>
#include <cmath>

namespace dunel {

// ---- the base ----------------------------------------------------------------------

TCustomPopupComboBox::TCustomPopupComboBox(QWidget* aParent, std::shared_ptr<ILyxTimer> aTimer)
    : QWidget(aParent), fPopupForm(new TLyxPopupForm(nullptr, std::move(aTimer))) {
    fPopupForm->SetOwnerControl(this);
    fPopupForm->hide();
    setFocusPolicy(Qt::StrongFocus);
    resize(150, 24);
}

TCustomPopupComboBox::~TCustomPopupComboBox() {
    // The form has no parent widget, so it is deleted here. It is parted from its owner first, so
    // that it doesn't refer to a box already being destroyed.
    fPopupForm->SetOwnerControl(nullptr);
    delete fPopupForm;
}

void TCustomPopupComboBox::SetText(const QString& aValue) {
    fText = aValue;
    update();
}
void TCustomPopupComboBox::SetReadOnly(bool aValue) {
    fReadOnly = aValue;
    update();
}
void TCustomPopupComboBox::SetColor(TColor aValue) {
    fColor = aValue;
    update();
}
void TCustomPopupComboBox::SetFontColor(TColor aValue) {
    fFontColor = aValue;
    update();
}
void TCustomPopupComboBox::SetBGColor(TColor aValue) {
    fBGColor = aValue;
    update();
}
void TCustomPopupComboBox::SetRoundKoeff(int aValue) {
    fRoundKoeff = aValue;
    update();
}

void TCustomPopupComboBox::SetControlClass(TControlClass aValue) {
    // Deleting a widget also takes it out of its layout, so a repeated call leaves just the new
    // control there. Pointers to the former control become invalid, and an empty factory leaves
    // the box with none.
    delete fControl;
    fControl = nullptr;
    if (!aValue) return;
    fControl = aValue(fPopupForm);
    fControl->setObjectName(QString());
    // The control fills the pop-up.
    auto* layout = fPopupForm->layout();
    // A widget can have one layout, so the first call creates it and later calls reuse it.
    if (!layout) {
        layout = new QHBoxLayout(fPopupForm);
        layout->setContentsMargins(0, 0, 0, 0);
        // The pop-up takes the size it is given, however small.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
    }
    layout->addWidget(fControl);
    fControl->setVisible(true);
}

// Both sizes go in and out: without a handler they stay as the caller passed them.
void TCustomPopupComboBox::GetPopupSize(int& aWidth, int& aHeight) {
    if (fOnPopupSize) fOnPopupSize(this, aWidth, aHeight);
}

void TCustomPopupComboBox::DoChange() {
    fPopupForm->LogInfo(QStringLiteral("Changed"));
    if (fOnChange) fOnChange(this);
}

void TCustomPopupComboBox::Popup() {
    if (fReadOnly) return;
    int w = fPopupWidth, h = fPopupHeight;
    // The result is stored, so the next opening starts from it, and the form is resized before it
    // is shown. AfterPopup comes last, for work that needs the form on screen.
    GetPopupSize(w, h);
    fPopupWidth = w;
    fPopupHeight = h;
    fPopupForm->resize(w, h);
    fPopupForm->Popup();
    AfterPopup();
}

void TCustomPopupComboBox::CloseUp() { fPopupForm->CloseUp(false); }

// A read-only box still takes the focus, since the check is made in Popup.
void TCustomPopupComboBox::mousePressEvent(QMouseEvent*) {
    RunGuarded([this] {
        setFocus(Qt::MouseFocusReason);
        Popup();
    });
}

void TCustomPopupComboBox::focusInEvent(QFocusEvent* aEvent) {
    QWidget::focusInEvent(aEvent);
    update();
}

void TCustomPopupComboBox::focusOutEvent(QFocusEvent* aEvent) {
    QWidget::focusOutEvent(aEvent);
    update();
}

QRect TCustomPopupComboBox::ArrowBox() const {
    // pointSizeF is -1 for a font set in pixels; such a size is turned into points at 96 dots per
    // inch, so 16 pixels give 12 points.
    const double points = font().pointSizeF() > 0 ? font().pointSizeF() : font().pixelSize() * 0.75;
    const int a = static_cast<int>(std::lround(points * 1.6));
    const int cy = height() / 2;
    const int right = width();
    // For a 10-point font in a box of 150 by 24, a is 16 and the rectangle spans x 137 to 149 and
    // y 4 to 19, both ends included.
    return QRect(QPoint(right - a * 2 / 3 - 3, cy - a / 2), QPoint(right - 1, cy + a / 2 - 1));
}

QRect TCustomPopupComboBox::TextBox() const {
    const int k = fRoundKoeff;
    // Room for the arrow is kept even when a read-only box doesn't draw it. With the arrow at 137
    // and fRoundKoeff 4, the text gets x 4 to 132.
    return QRect(QPoint(k, k), QPoint(ArrowBox().left() - k - 1, height() - k - 1));
}

QPolygon TCustomPopupComboBox::Chevron() const {
    const QRect box = ArrowBox();
    const int l = box.left();
    const int d = box.width() / 2;
    const int e = static_cast<int>(std::lround(d / 1.5));
    const int y = (box.top() + box.top() + box.height()) / 2;
    // Continuing the 10-point example, d is 6, e is 4 and y is 12: the outline runs (137, 8),
    // (137, 12), (143, 18), (149, 12), (149, 8), (143, 14), a downward mark 4 pixels thick
    // measured vertically.
    return QPolygon({QPoint(l, y - e), QPoint(l, y), QPoint(l + d, y + d), QPoint(l + 2 * d, y), QPoint(l + 2 * d, y - e),
                     QPoint(l + d, y + d - e)});
}

void TCustomPopupComboBox::paintEvent(QPaintEvent*) {
    RunGuarded([this] { Paint(); }, {}, TGuardShow::LogOnly);
}

void TCustomPopupComboBox::Paint() {
    QPainter p(this);
    // Fills the corners that a rounded face leaves uncovered.
    p.fillRect(rect(), TColorToQColor(fBGColor));
    const QColor face = TColorToQColor(fColor);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(face);
    p.setBrush(face);
    // The half-pixel inset puts the one-pixel outline on pixel centres, inside the widget. The
    // corner radius is half of fRoundKoeff: 8 gives 4.
    if (fRoundKoeff < 1) p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    else p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), fRoundKoeff / 2.0, fRoundKoeff / 2.0);

    const QColor textColor = TColorToQColor(fFontColor);
    p.setPen(textColor);
    p.setFont(font());
    p.drawText(TextBox(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, fText);
    if (!fReadOnly) {
        p.setBrush(textColor);
        p.drawPolygon(Chevron());
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

// ---- the list-view combo box ------------------------------------------------------------

TListViewPopupComboBox::TListViewPopupComboBox(QWidget* aParent, std::shared_ptr<ILyxTimer> aTimer)
    : TCustomPopupComboBox(aParent, std::move(aTimer)) {
    SetControlClass([](QWidget* aParent) {
        auto* list = new QTreeWidget(aParent);
        list->setColumnCount(1);
        list->setHeaderLabels({QStringLiteral("Название")});
        list->setHeaderHidden(true);
        list->setRootIsDecorated(false);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        return list;
    });
    // The cast holds because the factory just above returns a QTreeWidget.
    fListView = static_cast<QTreeWidget*>(Control());
    connect(fListView, &QTreeWidget::itemSelectionChanged, this, [this] { RunGuarded([this] { ListSelectItem(); }); });
    // Mouse events of an item view arrive at its viewport, so the filter sits there and not on the
    // list.
    fListView->viewport()->installEventFilter(this);
    SetPopupWidth(width());
    SetPopupHeight(width() / 3);
}

// The entry goes to the end of the list, which owns it; the selection and the shown text stay as
// they are.
QTreeWidgetItem* TListViewPopupComboBox::AddItem(const QString& aCaption) {
    return new QTreeWidgetItem(fListView, QStringList{aCaption});
}

int TListViewPopupComboBox::ItemCount() const { return fListView->topLevelItemCount(); }

int TListViewPopupComboBox::ItemIndex() const {
    const QList<QTreeWidgetItem*> selected = fListView->selectedItems();
    return selected.isEmpty() ? -1 : fListView->indexOfTopLevelItem(selected.first());
}

void TListViewPopupComboBox::SetItemIndex(int aValue) {
    // topLevelItem gives null for an index out of range, so -1 clears the selection and the text.
    QTreeWidgetItem* item = fListView->topLevelItem(aValue);
    if (item) fListView->setCurrentItem(item);
    else fListView->clearSelection();
    // Called directly because no signal comes when the selection stays the same. DoChange isn't
    // called, so setting the index from code doesn't reach fOnChange.
    ListSelectItem();
}

void TListViewPopupComboBox::GetPopupSize(int& aWidth, int& aHeight) {
    fListView->setFont(font());
    aWidth = width();
    if (ItemCount() == 0) {
        aHeight = aWidth * 2 / 3;
        return;
    }
    // visualItemRect needs a current layout, and the font may just have changed.
    fListView->doItemsLayout();
    const int h = fListView->visualItemRect(fListView->topLevelItem(0)).height();
    // Room for five entries, or less when the list ends sooner. At 20 pixels an entry that is 103;
    // three entries end at 60 and give 67, while six end at 120 and keep 103.
    aHeight = 3 + h * 5;
    const QRect last = fListView->visualItemRect(fListView->topLevelItem(ItemCount() - 1));
    const int lastBottom = last.y() + last.height();
    if (lastBottom < aHeight) aHeight = lastBottom + 7;
}

void TListViewPopupComboBox::AfterPopup() {
    // The viewport's final width is known only once the pop-up has its size, so the single column
    // is stretched here.
    if (fListView->columnCount() == 1) fListView->setColumnWidth(0, fListView->viewport()->width());
    const QList<QTreeWidgetItem*> selected = fListView->selectedItems();
    if (!selected.isEmpty()) fListView->scrollToItem(selected.first());
}

void TListViewPopupComboBox::ListSelectItem() {
    const QList<QTreeWidgetItem*> selected = fListView->selectedItems();
    SetText(selected.isEmpty() ? QString() : selected.first()->text(0));
}

void TListViewPopupComboBox::ListClick() {
    // A click beside the entries with nothing selected picks the last one. The selection signal
    // then updates the text before DoChange runs, so the handler sees the new caption with the
    // pop-up already told to close.
    if (fListView->selectedItems().isEmpty() && ItemCount() > 0) fListView->setCurrentItem(fListView->topLevelItem(ItemCount() - 1));
    CloseUp();
    DoChange();
}

bool TListViewPopupComboBox::eventFilter(QObject* aWatched, QEvent* aEvent) {
    // Any click in the list, on an entry or beside them, picks.
    if (aWatched == fListView->viewport() && aEvent->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(aEvent)->button() == Qt::LeftButton)
        RunGuarded([this] { ListClick(); });
    // The release is passed on after the pick, so the list still handles it as usual.
    return TCustomPopupComboBox::eventFilter(aWatched, aEvent);
}

} // namespace dunel
