/*
 * Shows the client list above a tree of visits and turns the choice in the tree into a result.
 * Execute loads the stored layout, rebuilds the list if needed, sets the client and then runs as a
 * modal dialog or a tool window. The select button and the tree's own event both lead to
 * SelectClick, which either throws or ends the window. fModalMode decides how SelectClick, the
 * cancel button and changeEvent behave, so it is set before the window is shown. When the program
 * hides the window, the layout is saved to fDesktopNode.
 */
#include "clients/ui/selectclientform.h"

#include "clients/ui/restorepointsframe.h"
#include "clients/ui/selectclientframe.h"
#include "controls/modal.h"
#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/ui/guard.h"
#include "foundation/xml/xmltypes.h"

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>

namespace dunel {

namespace {

// The least height in pixels of each of the two panes.
constexpr int kSplitterMinimum = 100;

} // namespace

TSelectClientForm::TSelectClientForm(QWidget* aOwner) : QDialog(aOwner) {
    setWindowTitle(QStringLiteral("Архив"));
    setObjectName(QStringLiteral("SelectClientForm"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    fSplitter = new QSplitter(Qt::Vertical, this);
    // A collapsible pane could be dragged to nothing in spite of its minimum height.
    fSplitter->setChildrenCollapsible(false);
    fClients = new TSelectClientFrame(fSplitter);
    fClients->setMinimumHeight(kSplitterMinimum);
    fRepsBox = new QGroupBox(QStringLiteral(" Список посещений "), fSplitter);
    fRepsBox->setObjectName(QStringLiteral("gbReps"));
    fRepsBox->setMinimumHeight(kSplitterMinimum);
    auto* repsLayout = new QVBoxLayout(fRepsBox);
    repsLayout->setContentsMargins(4, 4, 4, 4);
    fReps = new TRestorePointsFrame(fRepsBox);
    repsLayout->addWidget(fReps);
    fSplitter->setStretchFactor(0, 1);
    fSplitter->setStretchFactor(1, 1);
    layout->addWidget(fSplitter, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    fSelect = new QPushButton(QStringLiteral("Выбрать"), this);
    fSelect->setObjectName(QStringLiteral("btnSelect"));
    fSelect->setDefault(true);
    fCancel = new QPushButton(QStringLiteral("Отменить"), this);
    fCancel->setObjectName(QStringLiteral("btnCancel"));
    // With autoDefault on, Enter would press this button while it has the focus; so it goes to the
    // default button instead.
    fCancel->setAutoDefault(false);
    for (QPushButton* b : {fSelect, fCancel}) {
        b->setMinimumWidth(100);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);

    fClients->SetRestorePointsFrame(fReps);
    fClients->SetOnSelectClient([this](TSelectClientFrame*) { UpdateGroupCaption(); });
    // The error box of a refused choice takes the focus: the tool window
    // stays open for it.
    auto acting = [this](std::function<void()> aBody) {
        // changeEvent reads this flag. It is reset only when RunGuarded returns, so an exception
        // of aBody has to end in there.
        fActing = true;
        RunGuarded(aBody);
        fActing = false;
    };
    connect(fSelect, &QPushButton::clicked, this, [this, acting] { acting([this] { SelectClick(); }); });
    connect(fCancel, &QPushButton::clicked, this, [this] {
        if (fModalMode)
            done(mrCancel);
        else
            close();
    });
    fReps->SetOnExecuted([this, acting](TRestorePointsFrame*) { acting([this] { SelectClick(); }); });
    resize(900, 600);
}

void TSelectClientForm::SetOnlyReps(bool aValue) { fReps->SetOnlyReps(aValue); }

void TSelectClientForm::UpdateGroupCaption() {
    // The list tells before the tree takes the client: ask the list.
    const IClientPtr client = fClients->SelectedClient();
    // For the client "VIN-A" the title is " Посещения клиента: VIN-A ", with a space at both ends
    // like the other titles.
    fRepsBox->setTitle(client ? QStringLiteral(" Посещения клиента: ") + client->ClientID() + u' '
                              : QStringLiteral(" Посещения "));
}

// Does nothing without a node. The two element names have to match those in DesktopSave, or the
// stored state is not found again.
void TSelectClientForm::DesktopLoad() {
    if (!fDesktopNode) return;
    fClients->DesktopLoad(fDesktopNode->ChildNodes()->GetItems(QStringLiteral("clientsf")));
    fReps->DesktopLoad(fDesktopNode->ChildNodes()->GetItems(QStringLiteral("repsf")));
}

void TSelectClientForm::DesktopSave() {
    if (!fDesktopNode) return;
    fClients->DesktopSave(fDesktopNode->ChildNodes()->GetItems(QStringLiteral("clientsf")));
    fReps->DesktopSave(fDesktopNode->ChildNodes()->GetItems(QStringLiteral("repsf")));
}

// Centres on the owner's window, else on the free area of the screen. Over an owner frame of 1000
// x 800 at (0, 0) the centre is (499, 399), so a frame of 900 x 600 goes to (49, 99).
void TSelectClientForm::CenterOnOwner() {
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect area = owner ? owner->frameGeometry()
                             : (screen() ? screen()->availableGeometry() : QRect(QPoint(0, 0), size()));
    move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
}

bool TSelectClientForm::Execute(const IClientPtr& aCurClient, bool aModal) {
    // The stored period and order count for the list this window opens
    // with. The list built with the window is fresh: it is built again only
    // for another period or a later opening.
    const int period = fClients->DatePeriod();
    DesktopLoad();
    if (fExecuted || fClients->DatePeriod() != period) fClients->UpdateAll();
    fExecuted = true;
    // Comes after the possible UpdateAll, so the client is selected in the list that will be
    // shown.
    fClients->SetCurrentClient(aCurClient);
    fClients->SetSelectedClient(aCurClient);
    fModalMode = aModal;
    if (aModal) {
        setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
        CenterOnOwner();
        // Only SelectClick ends with mrOk; the cancel button gives false.
        return ExecModal(*this) == mrOk;
    }
    // Qt hides a widget whose window flags change, so the flags come first and show() after them.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    CenterOnOwner();
    show();
    // changeEvent closes the window when it stops being active, so it has to become active first.
    activateWindow();
    // Says only that the window is shown; the choice is reported later through fOnSelect.
    return true;
}

// Both exceptions leave the window open. From the button and the tree they end in RunGuarded; a
// direct caller has to catch them.
void TSelectClientForm::SelectClick() {
    const IRestorePointPtr point = fReps->SelectedRestorePoint();
    const IDataFilePtr file = fReps->SelectedDataFile();
    if (!point && !file) throw Exception(QStringLiteral("Ничего не выбрано!"));
    // One of point and file is set from here on, so the message can take the firmware from the
    // file when there is no point.
    if (fReps->SelectedMark() == TRestorePointsFrame::kMarkMissing)
        throw Exception(Format(QStringLiteral("Прошивка \"%s\" отсутствует!"), {point ? point->FirmwareID() : file->FirmwareID()}));
    if (fModalMode) {
        done(mrOk);
    } else {
        // Called before close(), while the window is still open and its selection can be read
        // through aSender.
        if (fOnSelect) fOnSelect(this);
        close();
    }
}

// Closes the tool window once another window becomes active. If that window descends from this
// one, the parent chain reaches this and it stays; when the focus goes to another application,
// activeWindow() is null, the loop is skipped and the window closes.
void TSelectClientForm::changeEvent(QEvent* aEvent) {
    QDialog::changeEvent(aEvent);
    if (aEvent->type() != QEvent::ActivationChange || fModalMode || fActing || !isVisible() || isActiveWindow()) return;
    // A window of its own (the rename dialog, an input box) keeps it open.
    for (const QWidget* w = QApplication::activeWindow(); w; w = w->parentWidget())
        if (w == this) return;
    close();
}

void TSelectClientForm::hideEvent(QHideEvent* aEvent) {
    QDialog::hideEvent(aEvent);
    // A spontaneous hide comes from the window system, such as minimising, and saves nothing. The
    // guard keeps an error of saving from passing into Qt's event handling.
    if (!aEvent->spontaneous()) RunGuarded([this] { DesktopSave(); });
}

} // namespace dunel
