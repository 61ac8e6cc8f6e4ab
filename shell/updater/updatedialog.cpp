/*
 * Runs the update dialog: it lists the versions that the update checker marks active and has
 * downloaded, and lets the user start a new check. List items store only a version's index, so
 * painting, measuring and selection look the node up again in the checker's current UpdateInfo
 * through VersionOfRow. CheckNow puts the controls into a busy state and starts the checker. The
 * answer comes back as an event, which goes to UpdateList, ShowError or ShowInfo, and each of
 * these leaves the busy state through CheckEnded. OK stays disabled without a selected version or
 * when UpdateList found a problem with the updater.
 */
#include "shell/updater/updatedialog.h"

#include "controls/align.h"
#include "controls/gfxpanelex.h"
#include "controls/infoframe.h"
#include "controls/ownerdraw.h"
#include "foundation/interfacecontainer.h"
#include "foundation/ui/guard.h"
#include "generics/collections/registrylookup.h"
#include "shell/updater/updaterun.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <climits>

namespace dunel {

namespace {

const QString kUpdateDialogModule = QStringLiteral("TDialogUpdateRun");
const QString kCheckCaption = QStringLiteral("Проверить");

// Greys of a version's texts, as RGB.
const QColor kTimeColor(0xCC, 0xCC, 0xCC);
const QColor kTimeSelectedColor(0x99, 0x99, 0x99);
const QColor kDescColor(0x66, 0x66, 0x66);
const QColor kLineColor(0xEE, 0xEE, 0xEE);
const QColor kLineSelectedColor(0xCC, 0xCC, 0xCC);
constexpr int kWarnIconSize = 32;

// Gives an empty string for a null version and for a missing child, so callers can test for
// absence with isEmpty().
QString VersionText(const ILyxXmlNodePtr& aVersion, const QString& aName) {
    const ILyxXmlNodePtr child = aVersion ? aVersion->ChildNodes()->FindByNodeName(aName) : nullptr;
    return child ? child->Text() : QString();
}

// The rectangles of one version's texts within its line, as drawing and
// measuring share them.
struct TVersionLayout {
    QRect Title;
    QRect Desc;
    // Both warning rectangles stay null when the version has no warning text, so test the text
    // before using them.
    QRect WarnIcon;
    QRect Warn;
    int Bottom = 0; // of the last text, relative to the line's top
};

// With width 300, title height 16 and a description 30 high, the title starts at y 3 and the
// description at 3 + 16 + 6 = 25, so Bottom is 55. A warning then starts at y 67 and x 52, is 243
// wide, and one 16 high leaves Bottom at 99, set by the 32 pixel icon.
TVersionLayout LayoutVersion(const QFont& aCaptionFont, const QFont& aDescFont, int aWidth, const QString& aDesc,
                             const QString& aWarn) {
    TVersionLayout l;
    const int titleHeight = QFontMetrics(aCaptionFont).height();
    // The lower bound of 1 keeps the width positive when the list is narrower than the margins.
    l.Title = QRect(10, 3, std::max(1, aWidth - 15), titleHeight);
    const int descTop = 3 + titleHeight + 6;
    const int descWidth = std::max(1, aWidth - 10 - 5);
    l.Desc = QRect(10, descTop, descWidth, WrappedTextHeight(aDescFont, descWidth, aDesc));
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the first free
    // row.
    l.Bottom = l.Desc.bottom() + 1;
    if (!aWarn.isEmpty()) {
        const int warnTop = l.Bottom + 12;
        const int warnLeft = 10 + 37 + 5;
        const int warnWidth = std::max(1, aWidth - warnLeft - 5);
        l.WarnIcon = QRect(10, warnTop, kWarnIconSize, kWarnIconSize);
        l.Warn = QRect(warnLeft, warnTop, warnWidth, WrappedTextHeight(aDescFont, warnWidth, aWarn));
        // A one-line warning can be shorter than its icon, so the lower of the two ends the
        // layout.
        l.Bottom = std::max(l.Warn.bottom(), l.WarnIcon.bottom()) + 1;
    }
    return l;
}

} // namespace

TDialogUpdateRun::TDialogUpdateRun(QWidget* aOwner) : TCustomDialog(aOwner) {
    setObjectName(QStringLiteral("TDialogUpdateRun"));
    setWindowTitle(QStringLiteral("Обновления"));
    btnOk()->setText(QStringLiteral("Обновить"));
    btnCancel()->setText(QStringLiteral("Закрыть"));
    fWarnIcon = style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(kWarnIconSize, kWarnIconSize);

    SetPadding(PanelMain(), QMargins(10, 10, 10, 8));
    fErrorFrame = new TInfoFrame(PanelMain());
    fErrorFrame->setObjectName(QStringLiteral("ErrorFrame"));
    SetAlign(fErrorFrame, alTop);
    SetAlignMargins(fErrorFrame, QMargins(0, 0, 0, 8));
    fErrorFrame->hide();

    auto* bottom = new QWidget(PanelMain());
    bottom->setObjectName(QStringLiteral("PanelCheck"));
    auto* row = new QHBoxLayout(bottom);
    row->setContentsMargins(0, 8, 0, 0);
    fDontShow = new QCheckBox(QStringLiteral("Больше не показывать при старте"), bottom);
    fDontShow->setObjectName(QStringLiteral("chbDontShowonStart"));
    row->addWidget(fDontShow);
    row->addStretch(1);
    fProgress = new QProgressBar(bottom);
    fProgress->setObjectName(QStringLiteral("ProgressBarCheckNow"));
    fProgress->setTextVisible(false);
    fProgress->setFixedWidth(120);
    fProgress->hide();
    row->addWidget(fProgress);
    fCheckNowButton = new QPushButton(kCheckCaption, bottom);
    fCheckNowButton->setObjectName(QStringLiteral("btnCheckNow"));
    // An auto-default button would take over the Enter key whenever it has focus.
    fCheckNowButton->setAutoDefault(false);
    row->addWidget(fCheckNowButton);
    bottom->resize(bottom->width(), bottom->sizeHint().height());
    SetAlign(bottom, alBottom);

    // Both callbacks must measure with the same fonts and texts, or the drawn text would not fit
    // the row height.
    fList = CreateOwnerDrawList(
        PanelMain(), {.Draw = [this](QPainter& aPainter, const QRect& aRect, int aRow,
                                     const QStyleOptionViewItem& aOption) { DrawItem(aPainter, aRect, aRow, aOption); },
                      .Height = [this](int aRow, int aWidth) { return ItemHeight(aRow, aWidth); }});
    fList->setObjectName(QStringLiteral("lbMsg"));
    fList->setSelectionMode(QAbstractItemView::SingleSelection);
    SetAlign(fList, alClient);

    fTimer = new QTimer(this);
    fTimer->setObjectName(QStringLiteral("TimerCheckNow"));
    // The bar keeps its default range of 0 to 100, so at 200 ms a step one sweep takes about 20
    // seconds.
    fTimer->setInterval(200);

    connect(fCheckNowButton, &QPushButton::clicked, this, Guarded([this](bool) { CheckNow(); }, kUpdateDialogModule));
    // The bar only shows that a check is running: after the maximum it starts again from the
    // minimum, whatever the checker has done.
    connect(fTimer, &QTimer::timeout, this, [this] {
        fProgress->setValue(fProgress->value() >= fProgress->maximum() ? fProgress->minimum() : fProgress->value() + 1);
    });
    connect(fList, &QListWidget::itemSelectionChanged, this, Guarded([this] { UpdateControls(); }, kUpdateDialogModule));
    // A double click counts as OK only under the condition that UpdateControls sets for the
    // button.
    connect(fList, &QListWidget::itemDoubleClicked, this, Guarded([this](QListWidgetItem*) {
                if (btnOk()->isEnabled()) OkClick();
            }, kUpdateDialogModule));
    resize(560, 440);
}

// The event handler holds a plain pointer to this dialog, so the subscription must end with it. It
// is removed from the checker that was subscribed to, not from the one the container would return
// now.
TDialogUpdateRun::~TDialogUpdateRun() {
    fAlive.reset();
    if (fSubscribed && fSubscription) fSubscribed->Events()->Unsubscribe(fSubscription);
}

// Looked up on each call, so a replaced checker is noticed. Callers use the result without a null
// check, so a checker must be registered before the dialog is used.
IUpdateCheckerPtr TDialogUpdateRun::UpdateChecker() { return Get<IUpdateChecker>(GlobalInterfaceContainer()); }

QString TDialogUpdateRun::UpdaterFileName() { return UpdateChecker()->Params().UpdaterFileName; }

// Can be called repeatedly: the same checker returns early, which avoids handling each event
// twice, and a different one first loses the old subscription.
void TDialogUpdateRun::Subscribe() {
    const IUpdateCheckerPtr checker = UpdateChecker();
    if (checker == fSubscribed) return;
    if (fSubscribed && fSubscription) fSubscribed->Events()->Unsubscribe(fSubscription);
    auto* self = this;
    // The checker publishes on the main thread, while this dialog lives.
    fSubscription = checker->Events()->SubscribeFunc(
        fAlive,
        [self](const IEventPtr<IUpdateChecker>& aEvent) {
            RunGuarded([&] {
                if (aEvent->Code() == kUpdateCheckerHasUpdate) {
                    // This event needs no text, as UpdateList reads the result from the checker
                    // itself. The other two carry a message and are ignored if the cast fails.
                    self->UpdateList();
                } else if (const auto message = std::dynamic_pointer_cast<TMessageEvent<IUpdateChecker>>(aEvent)) {
                    if (aEvent->Code() == kUpdateCheckerError) self->ShowError(message->Text(), true);
                    if (aEvent->Code() == kUpdateCheckerInfo) self->ShowInfo(message->Text(), true);
                }
            }, kUpdateDialogModule);
        },
        {TSubscribeEvent(kUpdateCheckerHasUpdate, TCallType::Sync), TSubscribeEvent(kUpdateCheckerError, TCallType::Sync),
         TSubscribeEvent(kUpdateCheckerInfo, TCallType::Sync)});
    // Set last, so if subscribing throws, the next call does not take the checker for subscribed
    // and tries again.
    fSubscribed = checker;
}

void TDialogUpdateRun::BeforeExecute() {
    TCustomDialog::BeforeExecute();
    Subscribe();
    // Must come before UpdateList, which may show the frame again with an updater problem.
    fErrorFrame->hide();
    if (fDesktopNode) {
        if (const ILyxXmlNodePtr node = fDesktopNode->ChildNodes()->FindByNodeName(QStringLiteral("dialog")))
            fDontShow->setChecked(node->GetAttrBool(QStringLiteral("dont_show_on_start")));
    }
    // Shows what the checker already knows, without waiting for an event.
    UpdateList();
}

// The node and attribute names must match those read in BeforeExecute.
void TDialogUpdateRun::AfterOk() {
    TCustomDialog::AfterOk();
    if (fDesktopNode)
        fDesktopNode->ChildNodes()->GetItems(QStringLiteral("dialog"))->SetAttrBool(QStringLiteral("dont_show_on_start"),
                                                                                  fDontShow->isChecked());
}

void TDialogUpdateRun::UpdateControls() {
    TCustomDialog::UpdateControls();
    btnOk()->setEnabled(!fList->selectedItems().isEmpty() && !fUpdaterMissing);
}

// Stops only the animation, not the check. The button and bar are restored by CheckEnded, at the
// latest when BeforeExecute runs UpdateList again.
void TDialogUpdateRun::hideEvent(QHideEvent* aEvent) {
    fTimer->stop();
    TCustomDialog::hideEvent(aEvent);
}

// A row is not a position in the versions node, because UpdateList skips entries. If only children
// 1 and 3 qualify, row 1 holds the text "3" and leads to child 3. The result is null for a missing
// row, a text that is no number, or an index outside the current UpdateInfo.
ILyxXmlNodePtr TDialogUpdateRun::VersionOfRow(int aRow) {
    const QListWidgetItem* item = fList->item(aRow);
    if (!item) return nullptr;
    bool ok = false;
    const int position = item->text().toInt(&ok);
    if (!ok) return nullptr;
    const ILyxXmlNodePtr versions = UpdateChecker()->UpdateInfo()->ChildNodes()->FindByNodeName(QStringLiteral("versions"));
    if (!versions || position < 0 || position >= versions->ChildNodes()->Count()) return nullptr;
    return versions->ChildNodes()->Get(position);
}

ILyxXmlNodePtr TDialogUpdateRun::Selected() {
    const QList<QListWidgetItem*> selected = fList->selectedItems();
    return selected.isEmpty() ? nullptr : VersionOfRow(fList->row(selected.front()));
}

void TDialogUpdateRun::UpdateList() {
    const IUpdateCheckerPtr checker = UpdateChecker();
    const bool allowUnstables = checker->Params().AllowUnstables;
    {
        // Selecting a row would otherwise run UpdateControls while fUpdaterMissing still has its
        // old value. CheckEnded makes that call once, after the flag is set.
        const QSignalBlocker blocker(fList);
        fList->setUpdatesEnabled(false);
        fList->clear();
        if (const ILyxXmlNodePtr versions = checker->UpdateInfo()->ChildNodes()->FindByNodeName(QStringLiteral("versions"))) {
            const int count = versions->ChildNodes()->Count();
            // The index counts all child nodes, including those skipped below, because
            // VersionOfRow passes it to Get on the same unfiltered list.
            for (int i = 0; i < count; ++i) {
                const ILyxXmlNodePtr version = versions->ChildNodes()->Get(i);
                if (version->NodeType() != ntElement) continue;
                const bool active = version->HasAttribute(QStringLiteral("active")) &&
                                    version->GetAttrs(QStringLiteral("active")) == u"1";
                // Only a file the checker downloaded and verified can be installed.
                const bool downloaded = !VersionText(version, QStringLiteral("downloaded")).isEmpty();
                if (!active || !downloaded) continue;
                // The presence of the child alone marks a version as unstable; its text is not
                // read.
                if (version->HasChildNode(QStringLiteral("unstable")) && !allowUnstables) continue;
                fList->addItem(QString::number(i));
            }
        }
        if (fList->count() > 0) fList->setCurrentRow(0);
        fList->setUpdatesEnabled(true);
    }
    // An empty text means no problem was found. Otherwise the versions stay listed but OK is
    // disabled.
    const QString problem = UpdaterProblem(UpdaterFileName());
    fUpdaterMissing = !problem.isEmpty();
    CheckEnded();
    // Passes false because CheckEnded has just run.
    if (fUpdaterMissing) ShowError(problem, false);
}

// Undoes the busy state of CheckNow, and does no harm when no check was running.
void TDialogUpdateRun::CheckEnded() {
    UpdateControls();
    fTimer->stop();
    fCheckNowButton->setEnabled(true);
    fCheckNowButton->setText(kCheckCaption);
    fProgress->hide();
}

// aStopTimer is true for checker events, which end a running check, and false when the caller has
// already ended it.
void TDialogUpdateRun::ShowError(const QString& aErrorText, bool aStopTimer) {
    if (aStopTimer) CheckEnded();
    fErrorFrame->ShowError(aErrorText, QStringLiteral("Ошибка обновления"));
    fErrorFrame->show();
}

void TDialogUpdateRun::ShowInfo(const QString& aInfoText, bool aStopTimer) {
    if (aStopTimer) CheckEnded();
    fErrorFrame->ShowInfo(aInfoText, QStringLiteral("Обновление"), 0);
    fErrorFrame->show();
}

// The subscription and the busy state come before Start, so an event published during that call is
// received and its CheckEnded is not overwritten by the busy state.
void TDialogUpdateRun::CheckNow() {
    Subscribe();
    fErrorFrame->hide();
    fList->clear();
    UpdateControls();
    fCheckNowButton->setEnabled(false);
    fCheckNowButton->setText(QStringLiteral("Проверка..."));
    fProgress->setValue(0);
    fProgress->show();
    fTimer->start();
    UpdateChecker()->Start();
}

// The layout is relative to the row, so each rectangle is moved by the row's top left corner
// before drawing.
void TDialogUpdateRun::DrawItem(QPainter& aPainter, const QRect& aRect, int aRow, const QStyleOptionViewItem& aOption) {
    const ILyxXmlNodePtr version = VersionOfRow(aRow);
    const bool selected = aOption.state & QStyle::State_Selected;
    const QPalette& palette = fList->palette();
    // Filled before the null check, so a row whose version can't be found is still painted as an
    // empty one.
    aPainter.fillRect(aRect, selected ? palette.color(QPalette::Highlight) : QColor(Qt::white));
    if (!version) return;
    const QFont captionFont = SizedFont(fList->font(), fCaptionFontSize);
    const QFont descFont = SizedFont(fList->font(), fDescriptionFontSize);
    const QString desc = VersionText(version, QStringLiteral("desc"));
    const QString warn = VersionText(version, QStringLiteral("warn"));
    const TVersionLayout l = LayoutVersion(captionFont, descFont, aRect.width(), desc, warn);
    const QColor highlightText = palette.color(QPalette::HighlightedText);

    aPainter.setFont(SizedFont(fList->font(), 7));
    aPainter.setPen(selected ? kTimeSelectedColor : kTimeColor);
    aPainter.drawText(aRect.adjusted(5, 3, -5, -3), Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine,
                      VersionText(version, QStringLiteral("time")));
    aPainter.setFont(captionFont);
    aPainter.setPen(selected ? highlightText : QColor(Qt::black));
    aPainter.drawText(l.Title.translated(aRect.topLeft()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      VersionText(version, QStringLiteral("title")));
    aPainter.setFont(descFont);
    aPainter.setPen(selected ? highlightText : kDescColor);
    aPainter.drawText(l.Desc.translated(aRect.topLeft()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, desc);
    if (!warn.isEmpty()) {
        aPainter.drawPixmap(l.WarnIcon.translated(aRect.topLeft()), fWarnIcon);
        aPainter.drawText(l.Warn.translated(aRect.topLeft()), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, warn);
    }
    aPainter.setPen(selected ? kLineSelectedColor : kLineColor);
    // The separator lies within the row, in the space ItemHeight adds below the text. With Bottom
    // 99 the row is 109 high and the line is at 107, leaving 8 free pixel rows above it.
    const int y = aRect.bottom() - 1;
    aPainter.drawLine(aRect.left() + 2, y, aRect.right() - 2, y);
    if (aOption.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.rect = aRect;
        focus.state = aOption.state;
        // Tells the style which background the focus frame is drawn on, so it can choose a visible
        // colour.
        focus.backgroundColor = selected ? palette.color(QPalette::Highlight) : QColor(Qt::white);
        fList->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &aPainter, fList);
    }
}

// The height depends on aWidth through the word wrap, so it holds only for the width the row is
// drawn with. A row without a version gets one line of the list's font plus 4 pixels, which is
// also the minimum for the others.
int TDialogUpdateRun::ItemHeight(int aRow, int aWidth) {
    const ILyxXmlNodePtr version = VersionOfRow(aRow);
    const int least = fList->fontMetrics().height() + 4;
    if (!version) return least;
    const TVersionLayout l = LayoutVersion(SizedFont(fList->font(), fCaptionFontSize), SizedFont(fList->font(), fDescriptionFontSize),
                                           aWidth, VersionText(version, QStringLiteral("desc")),
                                           VersionText(version, QStringLiteral("warn")));
    return std::max(least, l.Bottom + 10);
}

} // namespace dunel
