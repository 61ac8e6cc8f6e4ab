#include "controls/formlistbox.h"

#include "controls/align.h"
#include "controls/customdialog.h"
#include "controls/modal.h"
#include "foundation/ui/guard.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace dunel {

TFormListBox::TFormListBox(QWidget* aParent) : QDialog(aParent) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    fPrompt = new QLabel(this);
    SetAlign(fPrompt, alTop);
    SetAlignMargins(fPrompt, QMargins(8, 8, 8, 4));
    QWidget* buttons = AddButtonPanel(this);
    fListBox = new QListWidget(this);
    SetAlign(fListBox, alClient);
    SetAlignMargins(fListBox, QMargins(8, 0, 8, 0));
    fBtnCancel = AddPanelButton(buttons, QStringLiteral("Отменить"), QMargins(6, 8, 8, 8));
    fBtnOk = AddPanelButton(buttons, QStringLiteral("Выбрать"), QMargins(0, 8, 0, 8));
    fBtnOk->setDefault(true);
    connect(fBtnOk, &QPushButton::clicked, this, Guarded([this](bool) { done(mrOk); }));
    connect(fBtnCancel, &QPushButton::clicked, this, Guarded([this](bool) { done(mrCancel); }));
    connect(fListBox, &QListWidget::itemDoubleClicked, this, Guarded([this](QListWidgetItem*) { fBtnOk->click(); }));
    resize(360, 320);
}

void TFormListBox::AddItem(const QString& aText, const QVariant& aObject) {
    auto* item = new QListWidgetItem(aText, fListBox);
    item->setData(Qt::UserRole, aObject);
}

int TFormListBox::SelectedIndex() const { return fListBox->currentRow(); }

QVariant TFormListBox::SelectedObject() const {
    const QListWidgetItem* item = fListBox->currentItem();
    return item ? item->data(Qt::UserRole) : QVariant();
}

bool TFormListBox::Execute() { return ExecModal(*this) == mrOk; }

void TFormListBox::reject() { done(mrCancel); }

void TFormListBox::showEvent(QShowEvent* aEvent) {
    CenterOnScreen(this);
    QDialog::showEvent(aEvent);
}

} // namespace dunel
