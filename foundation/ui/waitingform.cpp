#include "foundation/ui/waitingform.h"

#include "foundation/mainthread.h"
#include "foundation/ui/guard.h"
#include "generics/collections/registrylookup.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <algorithm>

namespace dunel {

namespace {

constexpr int kLabelWidth = 391;
constexpr int kButtonWidth = 74;
constexpr double kBackdropBlend = 180.0 / 255.0;

// The program's main window: the first visible main window.
QWidget* MainForm() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible()) return w;
    return nullptr;
}

} // namespace

TLyxWaitingForm::TLyxWaitingForm()
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      fDescriptionLabel(new QLabel(this)),
      fProgressBar(new QProgressBar(this)),
      fCancelButton(new QPushButton(QStringLiteral("Прервать"), this)),
      fTimer(CreateLyxTimer()) {
    setObjectName(QStringLiteral("TLyxWaitingForm"));
    // It tells about the main window's work: up when the main window
    // closes, it must not keep the program running without one.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Ожидание завершения операции"));
    setFixedSize(444, 118);
    fDescriptionLabel->setGeometry(26, 21, kLabelWidth, 48);
    fDescriptionLabel->setWordWrap(true);
    fDescriptionLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    fProgressBar->setGeometry(26, 75, kLabelWidth, 18);
    fProgressBar->setTextVisible(false);
    fProgressBar->setRange(0, 0);
    fCancelButton->setGeometry(343, 71, kButtonWidth, 25);
    fCancelButton->setAutoDefault(false);
    fCancelButton->hide();
    // The button asks the break function through the close query.
    connect(fCancelButton, &QPushButton::clicked, this, [this] { close(); });
}

TLyxWaitingForm::~TLyxWaitingForm() {
    fStartCount = 0;
    fTimer->StopAll();
    FreeBackdrop();
}

bool TLyxWaitingForm::ShowPending() { return fTimer->Exists(TTimerEvent(this, &TLyxWaitingForm::ShowWaitingWindow)); }

bool TLyxWaitingForm::HidePending() { return fTimer->Exists(TTimerEvent(this, &TLyxWaitingForm::HideWaitingWindow)); }

void TLyxWaitingForm::Start(const QString& aCaption, const QString& aDescription, TUserBreakFunc aOnUserBreak,
                            bool aShowImmediately) {
    const TTimerEvent show(this, &TLyxWaitingForm::ShowWaitingWindow);
    fTimer->Cancel(show);
    fTimer->Cancel(TTimerEvent(this, &TLyxWaitingForm::HideWaitingWindow));
    ++fStartCount;
    SetOnUserBreak(std::move(aOnUserBreak));
    SetCaption(aCaption.isEmpty() ? QStringLiteral("Ожидание завершения операции") : aCaption);
    SetDescription(aDescription);
    if (!isVisible()) Progress(0, -1);
    if (aShowImmediately)
        ShowWaitingWindow();
    else
        fTimer->Run(show, fStartInterval, false);
}

void TLyxWaitingForm::Stop() {
    if (--fStartCount > 0) return;
    // An operation that ended within the start interval never shows the window.
    fStartCount = 0;
    fTimer->Cancel(TTimerEvent(this, &TLyxWaitingForm::ShowWaitingWindow));
    if (fStopInterval <= 0)
        HideWaitingWindow();
    else
        fTimer->Run(TTimerEvent(this, &TLyxWaitingForm::HideWaitingWindow), fStopInterval, false);
}

void TLyxWaitingForm::Progress(int32_t aPos, int32_t aMax) {
    if (aMax < 0) {
        fProgressBar->setRange(0, 0); // moving bar
        return;
    }
    // A zero maximum would turn Qt's bar into the moving one: show it empty.
    const int max = std::max(aMax, 1);
    if (fProgressBar->maximum() != max || fProgressBar->minimum() != 0) fProgressBar->setRange(0, max);
    fProgressBar->setValue(aMax == 0 ? 0 : std::clamp(aPos, 0, aMax));
}

QString TLyxWaitingForm::Description() const { return fDescriptionLabel->text(); }

void TLyxWaitingForm::SetDescription(const QString& aValue) { fDescriptionLabel->setText(aValue); }

void TLyxWaitingForm::SetOnUserBreak(TUserBreakFunc aValue) {
    fOnUserBreak = std::move(aValue);
    const bool canBreak = static_cast<bool>(fOnUserBreak);
    fCancelButton->setVisible(canBreak);
    fProgressBar->resize(canBreak ? kLabelWidth - kButtonWidth - 5 : kLabelWidth, fProgressBar->height());
    if (windowFlags().testFlag(Qt::WindowCloseButtonHint) != canBreak) {
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowCloseButtonHint, canBreak); // hides the window
        if (visible) ShowWaitingWindow();
    }
}

void TLyxWaitingForm::ShowWaitingWindow() {
    fTimer->Cancel(TTimerEvent(this, &TLyxWaitingForm::HideWaitingWindow));
    QWidget* main = MainForm();
    if (!fBackdrop && main) {
        auto* backdrop = new QWidget(main, Qt::Tool | Qt::FramelessWindowHint);
        backdrop->setAttribute(Qt::WA_DeleteOnClose, false);
        backdrop->setAutoFillBackground(true);
        QPalette palette = backdrop->palette();
        palette.setColor(QPalette::Window, Qt::black);
        backdrop->setPalette(palette);
        backdrop->setWindowOpacity(kBackdropBlend);
        backdrop->setGeometry(main->geometry());
        backdrop->show();
        backdrop->raise();
        fBackdrop = backdrop;
    }
    if (isVisible()) {
        raise();
        return;
    }
    const QRect area = main ? main->frameGeometry() : QGuiApplication::primaryScreen()->availableGeometry();
    move((area.left() + area.x() + area.width()) / 2 - width() / 2, (area.top() + area.y() + area.height()) / 2 - height() / 2);
    show();
    // Kept above the main window without being owned by it.
    if (main && windowHandle() && main->windowHandle()) windowHandle()->setTransientParent(main->windowHandle());
    raise();
}

void TLyxWaitingForm::HideWaitingWindow() {
    fTimer->Cancel(TTimerEvent(this, &TLyxWaitingForm::ShowWaitingWindow));
    FreeBackdrop();
    // Hidden directly: the close query is the user's cancel, not the end of
    // the operation.
    hide();
}

void TLyxWaitingForm::FreeBackdrop() {
    if (fBackdrop) delete fBackdrop.data();
}

void TLyxWaitingForm::closeEvent(QCloseEvent* aEvent) {
    // The break function is the operation's own code: when it fails, the
    // error is shown and the window stays.
    bool allowed = false;
    RunGuarded([&] { allowed = fOnUserBreak ? fOnUserBreak() : fStartCount <= 0; }, QStringLiteral("Waiting"));
    if (!allowed) {
        aEvent->ignore();
        return;
    }
    aEvent->accept();
    fTimer->Cancel(TTimerEvent(this, &TLyxWaitingForm::ShowWaitingWindow));
    FreeBackdrop();
}

void TLyxWaitingForm::reject() {
    if (fOnUserBreak) close();
}

void TLyxWaitingForm::changeEvent(QEvent* aEvent) {
    QDialog::changeEvent(aEvent);
    // Lost to another window while an operation runs: come to the front
    // again, but never over a modal box that the operation itself shows.
    if (aEvent->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible() && fStartCount > 0) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == this) raise();
    }
}

// ---- the service -----------------------------------------------------------------

TLyxWaiting::TLyxWaiting() : fForm(new TLyxWaitingForm) {}

TLyxWaiting::~TLyxWaiting() {
    if (!fForm) return;
    if (QThread::currentThread() == fForm->thread())
        delete fForm.data();
    else
        fForm->deleteLater(); // a widget dies on its own thread
}

void TLyxWaiting::QueueProgress(int32_t aPos, int32_t aMax) {
    if (MainThread().IsMainThread()) {
        Progress(aPos, aMax);
        return;
    }
    MainThread().Queue([weak = WeakSelfAs<ILyxWaiting>(), aPos, aMax] {
        if (auto self = weak.lock()) self->Progress(aPos, aMax);
    });
}

std::shared_ptr<ILyxWaiting> CreateWaiting() { return std::make_shared<TLyxWaiting>(); }

std::shared_ptr<ILyxWaiting> GetWaiting() { return Get<ILyxWaiting>(GlobalInterfaceContainer()); }

void RegisterWaitingService() { Reg<ILyxWaiting>(GlobalInterfaceContainer(), CreateWaiting()); }

void UnregisterWaitingService() { Unreg<ILyxWaiting>(GlobalInterfaceContainer()); }

} // namespace dunel
