/*
 * Lets the user pick a sensor or a parameter from a searchable tree. A source callback supplies
 * the entries, the tree is filled from it, the caller's current object is selected, and the dialog
 * runs; the chosen object is written back only when Execute succeeds. Objects are found by raw
 * pointer but handed out as shared pointers. The sensor dialog lives for one call, while the
 * parameter dialog is created once and reused. Both use the same search row, whose handlers keep a
 * pointer to it, so it must stay in place as long as its widgets.
 */
#include "controls/selectdialogs.h"

#include "controls/align.h"
#include "controls/formmsg.h"
#include "controls/msghintwindow.h"
#include "controls/gfxpanelex.h"
#include "foundation/ui/guard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace dunel {

namespace {

// The row's controls have margins of 4 pixels above and below, which leaves 24 for the controls
// themselves.
constexpr int kSearchRowHeight = 32;

QLabel* AddPrompt(QWidget* aParent, const QString& aText) {
    auto* prompt = new QLabel(aText, aParent);
    prompt->resize(prompt->width(), prompt->sizeHint().height());
    SetAlign(prompt, alTop);
    SetAlignMargins(prompt, QMargins(8, 8, 8, 4));
    return prompt;
}

} // namespace

// The search row docked at the bottom of aParent, searching aTree. Typing
// searches from the top at once; the button goes on to the next match.
void TSearchRow::Create(QWidget* aParent, TSelectTreeView* aTree) {
    TSearchRow& row = *this;
    row.Panel = new QWidget(aParent);
    row.Panel->resize(row.Panel->width(), kSearchRowHeight);
    SetAlign(row.Panel, alBottom);
    row.Label = new QLabel(QStringLiteral("Поиск:"), row.Panel);
    row.Label->resize(row.Label->sizeHint().width(), row.Label->height());
    SetAlign(row.Label, alLeft);
    SetAlignMargins(row.Label, QMargins(8, 4, 4, 4));
    row.Button = new QPushButton(QStringLiteral("Найти"), row.Panel);
    // In a QDialog an auto-default button can become the one that Enter presses, in place of OK.
    row.Button->setAutoDefault(false);
    row.Button->resize(75, row.Button->height());
    SetAlign(row.Button, alRight);
    SetAlignMargins(row.Button, QMargins(4, 4, 8, 4));
    row.Edit = new QLineEdit(row.Panel);
    SetAlign(row.Edit, alClient);
    SetAlignMargins(row.Edit, QMargins(0, 4, 0, 4));
    row.Label->setBuddy(row.Edit);
    row.Edit->setObjectName(QStringLiteral("edSrchParamName"));
    // textEdited comes from the user's typing only, not from setText. The handler just sets the
    // flag and clicks the button, so one piece of code does all searching: typing "ab" ends in
    // Search("ab", true), and pressing the button afterwards gives Search("ab", false).
    QObject::connect(row.Edit, &QLineEdit::textEdited, row.Edit, Guarded([this](const QString&) {
                         FirstSearch = true;
                         Button->click();
                     }));
    QObject::connect(row.Button, &QPushButton::clicked, row.Button, Guarded([this, aTree](bool) {
                         aTree->Search(Edit->text(), FirstSearch);
                         // Cleared after the search, so the next click continues from the match
                         // instead of starting at the top.
                         FirstSearch = false;
                     }));
}

// ---- sensors -------------------------------------------------------------------------

TDialogSensorSelect::TDialogSensorSelect(QWidget* aParent) : TCustomDialog(aParent) {
    setWindowTitle(QStringLiteral("Выбор датчика"));
    QWidget* main = PanelMain();
    AddPrompt(main, QStringLiteral("Выберите датчик из списка:"));
    fTree = new TSelectTreeView(main);
    // The row's click handler copies the tree pointer, so the tree has to be created first.
    fSearch.Create(main, fTree);
    fTree->setObjectName(QStringLiteral("tvSensors"));
    fTree->SetBoldSelection(true);
    SetAlign(fTree, alClient);
    SetAlignMargins(fTree, QMargins(8, 0, 8, 0));
    // Focus given to the dialog goes to the search edit, ready for typing.
    setFocusProxy(fSearch.Edit);
    connect(fTree, &QTreeWidget::itemSelectionChanged, this, [this] { RunGuarded([this] { UpdateControls(); }); });
    resize(420, 480);
}

void TDialogSensorSelect::Init() {
    // The new list has no earlier match to go on from, so the first press of the button starts at
    // the top.
    fSearch.FirstSearch = true;
    // The source is asked again on each call, and an unset one gives an empty tree. Call this
    // before selecting a sensor, since the lookup searches the filled tree.
    fTree->Fill(fSensors ? fSensors() : TSelectEntries());
}

void TDialogSensorSelect::SelectSensor(const void* aSensor) { fTree->SelectItem(fTree->ItemOf(aSensor)); }

void TDialogSensorSelect::SelectSensorByName(const QString& aSensorName) { fTree->SelectItem(fTree->ItemByName(aSensorName)); }

std::shared_ptr<void> TDialogSensorSelect::SelectedSensor() const { return fTree->ObjectOf(fTree->SelectedItem()); }

// Tied to the tree's selection signal, so OK is available only while the selected entry carries an
// object.
void TDialogSensorSelect::UpdateControls() { btnOk()->setEnabled(SelectedSensor() != nullptr); }

// Tests the selection again when the dialog is about to be accepted, apart from the state of the
// OK button, and tells the user what is needed.
bool TDialogSensorSelect::CanOk() {
    if (TCustomDialog::CanOk() && SelectedSensor()) return true;
    AddErrorMsg(QStringLiteral("Ошибка"), QStringLiteral("Необходимо выбрать датчик!"), TMsgShowMethod::msmBalloon);
    return false;
}

bool ExecuteSensorSelectObject(std::shared_ptr<void>& aObject, const TSelectSource& aSensorsList) {
    TDialogSensorSelect dialog(QApplication::activeWindow());
    dialog.SetSensorsList(aSensorsList);
    // The order matters: the source must be set before Init reads it, and the tree filled before
    // the current object can be found in it.
    dialog.Init();
    dialog.SelectSensor(aObject.get());
    if (!dialog.Execute()) return false;
    // The shared pointer is copied out before the dialog and its tree are destroyed on return.
    // After a cancel aObject keeps its old value.
    aObject = dialog.SelectedSensor();
    return true;
}

// ---- parameters ------------------------------------------------------------------------

TFrameParametersView::TFrameParametersView(QWidget* aParent) : QWidget(aParent) {
    fTree = new TSelectTreeView(this);
    fSearch.Create(this, fTree);
    fTree->setObjectName(QStringLiteral("tvParams"));
    SetAlign(fTree, alClient);
    // The frame watches both widgets to catch the next-match keys before they handle them.
    fSearch.Edit->installEventFilter(this);
    fTree->installEventFilter(this);
}

void TFrameParametersView::SetParameters(TSelectSource aParameters) {
    fParameters = std::move(aParameters);
    Fill();
}

void TFrameParametersView::Fill() { fTree->Fill(fParameters ? fParameters() : TSelectEntries()); }

// An object that is not in the tree leaves the selection as it is, unlike SetSelected, which
// passes the missing item on to the tree.
void TFrameParametersView::SelectByParameter(const void* aParameter) {
    if (QTreeWidgetItem* item = fTree->ItemOf(aParameter)) fTree->SelectItem(item);
}

void TFrameParametersView::SelectByName(const QString& aParameterName) {
    if (QTreeWidgetItem* item = fTree->ItemByName(aParameterName)) fTree->SelectItem(item);
}

std::shared_ptr<void> TFrameParametersView::Selected() const { return fTree->ObjectOf(fTree->SelectedItem()); }

// Accepts null, which is how the reset button uses it.
void TFrameParametersView::SetSelected(const void* aParameter) {
    fTree->collapseAll();
    fTree->SelectItem(fTree->ItemOf(aParameter));
}

// Disabling the button also stops the keyboard shortcuts for the next match, because click() does
// nothing on a disabled button.
void TFrameParametersView::SetEn(bool aValue) {
    fEn = aValue;
    for (QWidget* w : {static_cast<QWidget*>(fSearch.Edit), static_cast<QWidget*>(fSearch.Label),
                       static_cast<QWidget*>(fSearch.Button), static_cast<QWidget*>(fTree)})
        w->setEnabled(aValue);
    fTree->SetImagesEnabled(aValue);
}

bool TFrameParametersView::eventFilter(QObject* aWatched, QEvent* aEvent) {
    // Down in the search edit and F3 in the tree go on to the next match.
    if (aEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(aEvent)->key();
        if ((aWatched == fSearch.Edit && key == Qt::Key_Down) || (aWatched == fTree && key == Qt::Key_F3)) {
            // Goes through the button's handler, so the keys share its FirstSearch flag. Typing
            // has already cleared that flag, so Down moves past the match just found.
            fSearch.Button->click();
            // The key is consumed here and does not reach the edit or the tree.
            return true;
        }
    }
    return QWidget::eventFilter(aWatched, aEvent);
}

TDialogParameterSelect::TDialogParameterSelect(QWidget* aParent) : TDialog(aParent) {
    setWindowTitle(QStringLiteral("Выбор параметра"));
    QWidget* main = MainPanel();
    AddPrompt(main, QStringLiteral("Выберите параметр:"));
    fFrame = new TFrameParametersView(main);
    SetAlign(fFrame, alClient);
    // Loops over the addresses of the two members, so that each new button is stored in its field
    // while both get the same setup.
    for (QPushButton** button : {&fRefresh, &fReset}) {
        *button = new QPushButton(button == &fRefresh ? QStringLiteral("Обновить") : QStringLiteral("Сбросить"),
                                  ButtonsPanel());
        (*button)->setAutoDefault(false);
        (*button)->resize(90, (*button)->sizeHint().height());
        SetAlign(*button, alLeft);
        SetAlignMargins(*button, QMargins(0, 8, 6, 0));
    }
    // Asks the source for its entries again, which picks up changes made while the dialog is open.
    connect(fRefresh, &QPushButton::clicked, this, Guarded([this](bool) { fFrame->Fill(); }));
    // Drops the choice and closes with OK rather than cancel, so that the caller takes over the
    // result of Selected() instead of keeping its old object.
    connect(fReset, &QPushButton::clicked, this, Guarded([this](bool) {
                fFrame->SetSelected(nullptr);
                SetModalResult(mrOk);
            }));
    resize(420, 520);
}

void TDialogParameterSelect::SetParameters(TSelectSource aParameters) {
    fParameters = std::move(aParameters);
    Init();
}

void TDialogParameterSelect::Init() {
    fFrame->SetParameters(fParameters);
    fFrame->Fill();
}

namespace {

// A QPointer turns null when the dialog is deleted, by whatever route, so the accessor below then
// makes a new one rather than returning a dangling pointer.
QPointer<TDialogParameterSelect> gParameterDialog;

} // namespace

TDialogParameterSelect* ParameterSelectDialog() {
    if (!gParameterDialog) gParameterDialog = new TDialogParameterSelect();
    return gParameterDialog;
}

// Harmless when no dialog exists, as deleting null does nothing; a later request creates a new
// one.
void FreeParameterSelectDialog() { delete gParameterDialog.data(); }

bool ExecuteParameterSelectObject(std::shared_ptr<void>& aObject, const TSelectSource& aParametersList) {
    TDialogParameterSelect* dialog = ParameterSelectDialog();
    // Refills the tree, so it has to come before the current object is selected.
    dialog->SetParameters(aParametersList);
    dialog->Frame()->SelectByParameter(aObject.get());
    // The dialog is reused and would otherwise keep the focus where the last use left it.
    dialog->Frame()->edSrchParamName()->setFocus();
    if (!dialog->Execute()) return false;
    // Reached only after a successful Execute; a cancel leaves the caller's object untouched.
    aObject = dialog->Frame()->Selected();
    return true;
}

} // namespace dunel
