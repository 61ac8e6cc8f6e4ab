/*
 * Asks the user, in a modal dialog, how a connected block is to be matched with the client
 * records. Execute2 looks for a record by serial number, then by identifier, and opens the dialog
 * only when the findings leave something to decide. The answer has two parts: the returned bool
 * tells whether it was confirmed, and fExitCode gathers flags from Execute2 itself, from buttons
 * of the start page and from the page current at the close. ShowPage, UpdateButtons and FitToPage
 * keep the buttons and the form's height in step with the current page.
 */
#include "clients/ui/identityform.h"

#include "clients/clientfiles.h"
#include "clients/ui/restorepointsframe.h"
#include "clients/ui/selectclientframe.h"
#include "controls/formmsg.h"
#include "controls/msghintwindow.h"
#include "controls/modal.h"
#include "foundation/formatsettings.h"
#include "foundation/interfacecontainer.h"
#include "foundation/ui/formutils.h"
#include "foundation/ui/guard.h"
#include "generics/collections/registrylookup.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace dunel {

namespace {

constexpr int kVINMaxLength = 18;
constexpr int kChoiceButtonHeight = 34;
constexpr int kChoicePadding = 24;
// The form's width (the longest choice fits), and its height with the
// restore page (the client list and the restore points side by side).
constexpr int kFormWidth = 860;
constexpr int kRestoreHeight = 540;

QLabel* BoldLabel(const QString& aText, QWidget* aParent, const char* aName = nullptr) {
    auto* label = new QLabel(aText, aParent);
    if (aName) label->setObjectName(QString::fromLatin1(aName));
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* WrappedLabel(const QString& aText, QWidget* aParent) {
    auto* label = new QLabel(aText, aParent);
    label->setWordWrap(true);
    return label;
}

// A framed panel for a notice on the start page.
QFrame* NoticePanel(QWidget* aParent, const char* aName) {
    auto* panel = new QFrame(aParent);
    panel->setObjectName(QString::fromLatin1(aName));
    panel->setFrameShape(QFrame::StyledPanel);
    // Without this the palette's Window colour set below would not be painted, as a child widget
    // leaves its background to its parent.
    panel->setAutoFillBackground(true);
    QPalette p = panel->palette();
    p.setColor(QPalette::Window, QColor(0xFF, 0xF8, 0xDC));
    panel->setPalette(p);
    return panel;
}

// A button's caption with room on both sides.
void SetChoiceCaption(QPushButton* aButton, const QString& aCaption) {
    aButton->setText(aCaption);
    // The minimum is taken anew from each caption, so a button whose caption changes between runs
    // can grow and shrink again: a size hint of 200 gives a minimum of 224.
    aButton->setMinimumWidth(0);
    aButton->setMinimumWidth(aButton->sizeHint().width() + kChoicePadding);
}

QPushButton* ChoiceButton(const QString& aCaption, QWidget* aParent, const char* aName) {
    auto* button = new QPushButton(aParent);
    button->setObjectName(QString::fromLatin1(aName));
    // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would
    // then take Enter away from the default button.
    button->setAutoDefault(false);
    button->setMinimumHeight(kChoiceButtonHeight);
    SetChoiceCaption(button, aCaption);
    return button;
}

// Shows one page of a stack, which takes that page's height: the others
// ask for no room.
void ShowSubPage(QStackedWidget* aStack, QWidget* aPage) {
    for (int i = 0; i < aStack->count(); ++i) {
        QWidget* page = aStack->widget(i);
        // A stack asks for the greatest height among its pages, and a page with the Ignored policy
        // counts as zero there. The horizontal policy stays Preferred, so hidden pages still count
        // for the width.
        page->setSizePolicy(QSizePolicy::Preferred, page == aPage ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    aStack->setCurrentWidget(aPage);
    aStack->show();
    // The layout over the stack keeps the stack's old height until told.
    aStack->updateGeometry();
}

// A page of the form, laid out from the top without margins.
QVBoxLayout* NewPage(const char* aName, QWidget*& aPage) {
    // Made without a parent: the caller must add the page to a stack, which then owns it. The
    // layout is the result, and the page itself comes back through aPage.
    aPage = new QWidget();
    aPage->setObjectName(QString::fromLatin1(aName));
    auto* layout = new QVBoxLayout(aPage);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

} // namespace

TFormIdentity::TFormIdentity(QWidget* aOwner) : QDialog(aOwner) {
    setWindowTitle(QStringLiteral("Идентификация"));
    setObjectName(QStringLiteral("TFormIdentity"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    fPages = new QStackedWidget(this);
    fPages->setObjectName(QStringLiteral("mpPages"));
    // The pages have to be made before the connections below, which use the buttons and frames
    // created in them.
    fStart = MakeStartPage();
    fNewBlock = MakeNewBlockPage();
    fRestorePanel = MakeRestorePage();
    for (QWidget* page : {fStart, fNewBlock, fRestorePanel}) fPages->addWidget(page);
    layout->addWidget(fPages, 1);

    auto* bar = new QHBoxLayout();
    fBack = new QPushButton(QStringLiteral("Вернуться к выбору"), this);
    fBack->setObjectName(QStringLiteral("btnBack"));
    fBack->setAutoDefault(false);
    bar->addWidget(fBack);
    bar->addStretch(1);
    fOk = new QPushButton(QStringLiteral("Готово"), this);
    fOk->setObjectName(QStringLiteral("btnOk"));
    fOk->setDefault(true);
    fCancel = new QPushButton(QStringLiteral("Отменить"), this);
    fCancel->setObjectName(QStringLiteral("btnCancel"));
    fCancel->setAutoDefault(false);
    for (QPushButton* b : {fBack, fOk, fCancel}) b->setMinimumWidth(100);
    bar->addWidget(fOk);
    bar->addWidget(fCancel);
    layout->addLayout(bar);

    fReps->SetOnlyReps(true);
    fClients->SetRestorePointsFrame(fReps);
    connect(fReps->tvReps(), &QTreeWidget::itemSelectionChanged, this, Guarded([this] { UpdateRestoreHeader(); }));
    // Goes through OkClick rather than straight to done, so the check for a selected restore point
    // holds on this way too.
    fReps->SetOnExecuted([this](TRestorePointsFrame*) { OkClick(); });

    connect(fNewClient, &QPushButton::clicked, this, Guarded([this](bool) {
                ShowPage(fNewBlock);
                fVIN->setFocus();
            }));
    connect(fRestore, &QPushButton::clicked, this, Guarded([this](bool) {
                // Each opening of the page starts from the record found for the connected block,
                // not from the client picked there before. The record may be null, as when the
                // block has no identifier.
                fClients->SetSelectedClient(fConnectedClient);
                ShowPage(fRestorePanel);
            }));
    connect(fBack, &QPushButton::clicked, this, Guarded([this](bool) {
                ShowPage(fStart);
                fNewClient->setFocus();
            }));
    // Adds no flag of its own: Execute2 has already included isUseConnectedSerialNumber when it
    // shows the panel with this button.
    connect(fReplace, &QPushButton::clicked, this, [this] { done(mrOk); });
    // Closes with the start page still current, so Execute2 adds no flag for a page afterwards.
    connect(fUseConnected, &QPushButton::clicked, this, [this] {
        fExitCode.Include(isUseConnectedClientID);
        done(mrOk);
    });
    connect(fUseArchive, &QPushButton::clicked, this, [this] {
        fExitCode.Include(isUseArchiveClientID);
        done(mrOk);
    });
    connect(fOk, &QPushButton::clicked, this, Guarded([this](bool) { OkClick(); }));
    connect(fCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    resize(kFormWidth, kRestoreHeight);
}

// Builds the notices with their changing labels empty. Execute2 fills them in and shows one notice
// at a time: fEmptyPanel, or one of the two conflict panels stacked in fPrevDataPanel. The row
// with fNewClient and fRestore stays available under whichever is shown.
QWidget* TFormIdentity::MakeStartPage() {
    QWidget* page = nullptr;
    QVBoxLayout* layout = NewPage("mpStart", page);
    layout->setSpacing(12);

    fEmptyPanel = NoticePanel(page, "EmptyClientIDPanel");
    auto* emptyLayout = new QVBoxLayout(fEmptyPanel);
    emptyLayout->setContentsMargins(12, 10, 12, 10);
    fEmptyInfo = WrappedLabel(QString(), fEmptyPanel);
    fEmptyInfo->setObjectName(QStringLiteral("labClientIDEmptyInfo"));
    emptyLayout->addWidget(fEmptyInfo);
    layout->addWidget(fEmptyPanel);

    fPrevDataPanel = new QStackedWidget(page);
    fPrevDataPanel->setObjectName(QStringLiteral("ClientPrevDataPanel"));

    fSerialEqualPanel = NoticePanel(fPrevDataPanel, "SerialNumberEqualPanel");
    auto* serial = new QGridLayout(fSerialEqualPanel);
    serial->setContentsMargins(12, 10, 12, 10);
    serial->setVerticalSpacing(8);
    serial->addWidget(
        BoldLabel(QStringLiteral("В архиве для подключённого блока записан другой идентификатор VIN."), fSerialEqualPanel),
        0, 0, 1, 2);
    serial->addWidget(new QLabel(QStringLiteral("Идентификатор подключенного блока:"), fSerialEqualPanel), 1, 0);
    // The connected identifier has a label in each conflict panel, here and in fCurrentID1, and
    // Execute2 writes the same text to both.
    fCurrentID2 = BoldLabel(QString(), fSerialEqualPanel, "labCurrentClientID2");
    serial->addWidget(fCurrentID2, 1, 1);
    serial->addWidget(new QLabel(QStringLiteral("Идентификатор в архиве:"), fSerialEqualPanel), 2, 0);
    fArchiveID2 = BoldLabel(QString(), fSerialEqualPanel, "labArchiveClientID2");
    serial->addWidget(fArchiveID2, 2, 1);
    fUseConnected = ChoiceButton(QStringLiteral("Использовать идентификатор из блока"), fSerialEqualPanel,
                                 "UseConnectedClientIDButton");
    fUseArchive = ChoiceButton(QStringLiteral("Использовать идентификатор из архива"), fSerialEqualPanel,
                               "UseArchiveClientIDButton");
    serial->addWidget(fUseConnected, 3, 0, 1, 2, Qt::AlignLeft);
    serial->addWidget(fUseArchive, 4, 0, 1, 2, Qt::AlignLeft);
    // The value column takes the spare width, so the values stay next to their captions.
    serial->setColumnStretch(1, 1);
    fPrevDataPanel->addWidget(fSerialEqualPanel);

    fClientIDEqualPanel = NoticePanel(fPrevDataPanel, "ClientIDEqualPanel");
    auto* same = new QGridLayout(fClientIDEqualPanel);
    same->setContentsMargins(12, 10, 12, 10);
    same->setVerticalSpacing(8);
    same->addWidget(WrappedLabel(QStringLiteral("Подключенный блок имеет идентификатор, совпадающий с другим блоком, если "
                                                "вы продолжите работу с данным блоком, то информация о старом блоке будет "
                                                "заменена, на текущий блок."),
                                 fClientIDEqualPanel),
                    0, 0, 1, 2);
    same->addWidget(new QLabel(QStringLiteral("Идентификатор подключенного блока:"), fClientIDEqualPanel), 1, 0);
    fCurrentID1 = BoldLabel(QString(), fClientIDEqualPanel, "labCurrentClientID1");
    same->addWidget(fCurrentID1, 1, 1);
    fReplace = ChoiceButton(QStringLiteral("Не менять идентификатор блока"), fClientIDEqualPanel, "btnReplace");
    same->addWidget(fReplace, 2, 0, 1, 2, Qt::AlignLeft);
    same->setColumnStretch(1, 1);
    fPrevDataPanel->addWidget(fClientIDEqualPanel);
    layout->addWidget(fPrevDataPanel);

    auto* choices = new QHBoxLayout();
    choices->setSpacing(12);
    fNewClient = ChoiceButton(QStringLiteral("Ввести новый идентификатор"), page, "btnNewClient");
    fRestore = ChoiceButton(QStringLiteral("Восстановить блок"), page, "btnRestore");
    for (QPushButton* b : {fNewClient, fRestore}) {
        // At least 240 pixels, but no less than the caption needs: a minimum of 224 becomes 240,
        // one of 270 stays.
        b->setMinimumWidth(std::max(240, b->minimumWidth()));
        choices->addWidget(b);
    }
    choices->addStretch(1);
    layout->addLayout(choices);
    // Takes the spare height, so the notices and the buttons keep together at the top.
    layout->addStretch(1);
    return page;
}

QWidget* TFormIdentity::MakeNewBlockPage() {
    QWidget* page = nullptr;
    QVBoxLayout* layout = NewPage("mpNewBlock", page);
    auto* label = new QLabel(QStringLiteral("Введите новый идентификатор блока:"), page);
    layout->addWidget(label);
    fVIN = new QLineEdit(page);
    fVIN->setObjectName(QStringLiteral("edVIN"));
    // The limit holds for setText as well as for typing, so Execute2 fills in at most the first 18
    // characters of the connected identifier.
    fVIN->setMaxLength(kVINMaxLength);
    fVIN->setMaximumWidth(320);
    label->setBuddy(fVIN);
    layout->addWidget(fVIN);
    layout->addStretch(1);
    return page;
}

// The two frames share one splitter with equal stretch factors, so extra width is divided evenly,
// and neither can be dragged down to nothing. The header above them is empty until
// UpdateRestoreHeader runs.
QWidget* TFormIdentity::MakeRestorePage() {
    QWidget* page = nullptr;
    QVBoxLayout* layout = NewPage("RestorePanel", page);
    fRestoreHeader = BoldLabel(QString(), page, "RestoreHeaderLabel");
    layout->addWidget(fRestoreHeader);
    auto* split = new QSplitter(Qt::Horizontal, page);
    split->setChildrenCollapsible(false);
    fClients = new TSelectClientFrame(split);
    fClients->setObjectName(QStringLiteral("SelectClientFrame"));
    fReps = new TRestorePointsFrame(split);
    fReps->setObjectName(QStringLiteral("RestorePointsFrame"));
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 1);
    layout->addWidget(split, 1);
    return page;
}

// Looked up at each use, so the form keeps no reference to the client list between calls.
std::shared_ptr<IClients> TFormIdentity::Clients() { return Get<IClients>(GlobalInterfaceContainer()); }

// Blanks at the ends are dropped, so an entry of blanks alone counts as empty in NewClientIDError.
QString TFormIdentity::EnteredClientID() const { return fVIN->text().trimmed(); }

// The page is switched first because both calls after it read the current page. The buttons come
// before the fitting, as their visibility takes part in the layout being measured.
void TFormIdentity::ShowPage(QWidget* aPage) {
    fPages->setCurrentWidget(aPage);
    UpdateButtons();
    FitToPage();
}

// Fits once more, because style and fonts are settled by the time the form is shown and the sizes
// measured earlier may have changed.
void TFormIdentity::showEvent(QShowEvent* aEvent) {
    QDialog::showEvent(aEvent);
    FitToPage();
}

void TFormIdentity::FitToPage() {
    // Only the page shown counts for the pages' height.
    ShowSubPage(fPages, fPages->currentWidget());
    if (fPages->currentWidget() == fRestorePanel) {
        // The restore page keeps a height that is already larger: 700 stays 700, while 300 grows
        // to 540. The other pages are set to just the height they need.
        resize(kFormWidth, std::max(height(), kRestoreHeight));
        return;
    }
    // Drops the cached size hints, so that the height is not measured from texts and panels as
    // they were before.
    layout()->invalidate();
    // A wrapped label's height depends on its width, so the height is asked for the width the form
    // is about to get; the plain size hint may assume another one.
    const int fit = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kFormWidth) : layout()->totalSizeHint().height();
    resize(kFormWidth, fit);
}

// The start page is answered with its own buttons, so fOk and fBack appear on the other two pages,
// while fCancel stays on all three.
void TFormIdentity::UpdateButtons() {
    const bool start = fPages->currentWidget() == fStart;
    fOk->setVisible(!start);
    fBack->setVisible(!start);
}

// Runs on each change of the selection in the restore list, and once from Execute2, so the header
// is right before any change. With no point selected the text is a prompt.
void TFormIdentity::UpdateRestoreHeader() {
    const IRestorePointPtr point = fReps->SelectedRestorePoint();
    fRestoreHeader->setText(point ? QStringLiteral("Выбрана точка восстановления \"") + point->Name() +
                                        QStringLiteral("\" от ") + DateTimeToStr(point->ModifiedDateTime())
                                  : QStringLiteral("Выберите точку восстановления для прошивки подключенного блока"));
}

// Returns true without a dialog, with fExitCode empty, in two cases: the record of the serial
// number has the same identifier, or the block has an identifier and neither it nor the serial
// number is on record. A known serial number with another identifier offers the choice between the
// two identifiers; a known identifier under another serial number offers to replace the old block;
// an empty identifier with no record found asks for a new one or a restore point.
bool TFormIdentity::Execute2(const QString& aConnectedClientID, const QString& aConnectedSerialNumber,
                             const IClientPtr& aCurrentClient) {
    // The same form can be run again, so the page, the texts, the notices and the flags of the
    // last run are reset before the first possible return.
    ShowPage(fStart);
    fVIN->setText(aConnectedClientID);
    const QString shownID = aConnectedClientID.isEmpty() ? QStringLiteral("не задано") : aConnectedClientID;
    fCurrentID1->setText(shownID);
    fCurrentID2->setText(shownID);
    fEmptyPanel->hide();
    fPrevDataPanel->hide();
    fClients->SetCurrentClient(aCurrentClient);
    fExitCode = {};
    UpdateRestoreHeader();

    const std::shared_ptr<IClients> clients = Clients();
    fConnectedClient = clients->FindClientBySerialNumber(aConnectedSerialNumber);
    if (fConnectedClient) {
        fArchiveID2->setText(fConnectedClient->ClientID());
        if (fConnectedClient->ClientID() == aConnectedClientID) return true;
        // The controller's identifier can be kept only when no other record has it.
        const bool takenElsewhere = !aConnectedClientID.isEmpty() && clients->FindClientByClientID(aConnectedClientID);
        SetChoiceCaption(fUseConnected, takenElsewhere ? QStringLiteral("Использовать идентификатор из блока невозможно, "
                                                                        "т.к. данный идентификатор используется для "
                                                                        "другого блока")
                                                       : QStringLiteral("Использовать идентификатор из блока"));
        // Two cases disable the button: a block without an identifier, and an identifier that
        // another record already uses.
        fUseConnected->setEnabled(!aConnectedClientID.isEmpty() && !takenElsewhere);
        fExitCode.Include(isUseConnectedClientID);
        ShowSubPage(fPrevDataPanel, fSerialEqualPanel);
    } else {
        // From here on fConnectedClient is the record found by identifier instead of by serial
        // number, or null.
        fConnectedClient = clients->FindClientByClientID(aConnectedClientID);
        // A block with identifier A1 and serial number S1, neither of them on record, is simply
        // new, and there is nothing to ask.
        if (!fConnectedClient && !aConnectedClientID.isEmpty()) return true;
        if (fConnectedClient && fConnectedClient->SerialNumber() != aConnectedSerialNumber) {
            fExitCode.Include(isUseConnectedSerialNumber);
            ShowSubPage(fPrevDataPanel, fClientIDEqualPanel);
        } else if (aConnectedClientID.isEmpty()) {
            fEmptyInfo->setText(QStringLiteral("У подключённого блока не задан идентификатор VIN.\nНеобходимо ввести новый "
                                               "идентификатор или выбрать точку восстановления из архива."));
            fEmptyPanel->show();
        }
    }
    fClients->SetSelectedClient(fConnectedClient);
    UpdateButtons();
    // ShowPage measured the form while the notices were still hidden, so it is fitted again now
    // that one may be visible.
    FitToPage();
    // The page left current at the close is read as part of the answer, also after a cancel. So
    // fExitCode may hold flags when the result is false, and has to be read together with it.
    const bool result = ExecModal(*this) == mrOk;
    if (fPages->currentWidget() == fNewBlock)
        fExitCode.Include(isNewClientID);
    else if (fPages->currentWidget() == fRestorePanel)
        fExitCode.Include(isUseRestorePoint);
    return result;
}

// Returns the message of the first check that fails, or an empty string when the identifier can be
// used. The search among the records comes last, after the checks of the text itself.
QString TFormIdentity::NewClientIDError() {
    const QString id = EnteredClientID();
    if (id.isEmpty()) return QStringLiteral("Необходимо ввести идентификатор блока!");
    const std::shared_ptr<IClients> clients = Clients();
    // The same rule as the records: the identifier names a folder inside the client folder.
    try {
        // Called for its exception alone: the path is not kept, and a throw from either function
        // becomes the message below.
        ClientFolderPath(clients->StorageFolder(), ClientFolderName(id));
    } catch (const Exception&) {
        return QStringLiteral("Идентификатор \"") + id + QStringLiteral("\" не может быть именем папки клиента!");
    }
    // This matches fConnectedClient's record too: an identifier already on record is kept with the
    // buttons of the start page, not by typing it in again.
    if (clients->FindClientByClientID(id)) return QStringLiteral("Указанный идентификатор уже назначен для другого блока!");
    return QString();
}

void TFormIdentity::ShowError(const QString& aText) {
    // Without the message window the box is shown directly, so the refusal is never only logged.
    if (FormMsg())
        AddErrorMsg(QStringLiteral("Ошибка"), aText, msmDialog);
    else
        ShowErrorBox(aText, QStringLiteral("Ошибка"));
}

// The button and the restore list's callback both end here. A refusal leaves the dialog open on
// its page; otherwise the form closes without changing the page, from which Execute2 then reads
// the choice.
void TFormIdentity::OkClick() {
    if (fPages->currentWidget() == fNewBlock) {
        const QString error = NewClientIDError();
        if (!error.isEmpty()) {
            // The field gets the focus before the message appears, so the user can go on typing
            // there once it is closed.
            fVIN->setFocus();
            ShowError(error);
            return;
        }
    } else if (fPages->currentWidget() == fRestorePanel && !fReps->SelectedRestorePoint()) {
        ShowError(QStringLiteral("Необходимо выбрать точку восстановления!"));
        return;
    }
    done(mrOk);
}

} // namespace dunel
