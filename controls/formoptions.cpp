/*
 * Builds a modal dialog whose buttons end it through done() with mrOk or mrCancel, the code that
 * Execute turns into its bool result and uses to decide whether to save.
 */
#include "controls/formoptions.h"

#include "controls/align.h"
#include "controls/customdialog.h"
#include "controls/modal.h"
#include "foundation/ui/guard.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>

namespace dunel {

TFormOptions::TFormOptions(QWidget* aParent) : QDialog(aParent) {
    setWindowTitle(QStringLiteral("Параметры"));
    QWidget* buttons = AddButtonPanel(this);
    fPages = new QTabWidget(this);
    SetAlign(fPages, alClient);
    SetAlignMargins(fPages, QMargins(8, 8, 8, 0));
    auto* page = new QWidget();
    fRecordHistory = new QCheckBox(QStringLiteral("Записывать историю изменений"), page);
    fRecordHistory->move(12, 12);
    fSaveOldFormat = new QCheckBox(QStringLiteral("Сохранять прошивки в старом формате"), page);
    fSaveOldFormat->move(12, 40);
    fPages->addTab(page, QStringLiteral("Параметры разработки"));
    // Hidden rather than removed, so the check boxes still exist and their accessors stay usable.
    fPages->setTabVisible(0, false);
    page->hide();
    fBtnCancel = AddPanelButton(buttons, QStringLiteral("Отменить"), QMargins(6, 8, 8, 8));
    fBtnOk = AddPanelButton(buttons, QStringLiteral("Сохранить"), QMargins(0, 8, 0, 8));
    for (QCheckBox* c : {fRecordHistory, fSaveOldFormat})
        connect(c, &QCheckBox::toggled, this, [this](bool) { fBlockParamsModified = true; });
    connect(fBtnOk, &QPushButton::clicked, this, Guarded([this](bool) { done(mrOk); }));
    connect(fBtnCancel, &QPushButton::clicked, this, Guarded([this](bool) { done(mrCancel); }));
    resize(480, 360);
}

bool TFormOptions::Execute() {
    LoadSettings();
    // Cleared after LoadSettings, so toggles made while the inputs are being filled would not
    // count as changes.
    fBlockParamsModified = false;
    const bool ok = ExecModal(*this) == mrOk;
    if (ok) SaveSettings();
    return ok;
}

// Esc and the window's close button reach QDialog::reject, so both end with the same mrCancel as
// the button.
void TFormOptions::reject() { done(mrCancel); }

} // namespace dunel
