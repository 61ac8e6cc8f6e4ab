#pragma once
// The dialog "Обновления": lists the versions that the update checker has
// downloaded and verified, lets the user pick one to install ("Обновить"),
// or start a check ("Проверить"). The program's IUpdateChecker is taken
// from the global registry; its events tell the open dialog the outcome of
// a check (1: list again, 3: error, 4: information). The state of "Больше не
// показывать при старте" is kept in the desktop's node "updates", child
// "dialog", attribute "dont_show_on_start".
//
//   TDialogUpdateRun dialog(mainWindow);
//   dialog.SetDesktopNode(desktop->GetXMLNode("updates"));
//   if (dialog.Execute() && dialog.Selected()) StartUpdater(checker->Params(), dialog.Selected());
//
// When the program that installs updates is missing, the dialog says so
// and "Обновить" stays off. Main thread only.

#include "controls/customdialog.h"
#include "shell/updater/updatechecker.h"

#include <QPixmap>
#include <memory>

class QCheckBox;
class QListWidget;
class QPainter;
class QProgressBar;
class QPushButton;
class QStyleOptionViewItem;
class QTimer;

namespace dunel {

class TInfoFrame;

class TDialogUpdateRun : public TCustomDialog {
public:
    explicit TDialogUpdateRun(QWidget* aOwner = nullptr);
    ~TDialogUpdateRun() override;

    // The desktop's node "updates"; without one nothing is read or kept.
    void SetDesktopNode(ILyxXmlNodePtr aNode) { fDesktopNode = std::move(aNode); }

    // The version element of the selected line, or null.
    ILyxXmlNodePtr Selected();
    // Fills the list again from the checker's versions list.
    void UpdateList();
    // AStopTimer ends the running check in the view first.
    void ShowError(const QString& aErrorText, bool aStopTimer);
    void ShowInfo(const QString& aInfoText, bool aStopTimer);
    // The program's checker (EInterfaceNotFound without one).
    IUpdateCheckerPtr UpdateChecker();

    // The "Проверить" button's action.
    void CheckNow();

    QListWidget* lbMsg() const { return fList; }
    QProgressBar* ProgressBarCheckNow() const { return fProgress; }
    QPushButton* btnCheckNow() const { return fCheckNowButton; }
    QCheckBox* chbDontShowonStart() const { return fDontShow; }
    TInfoFrame* ErrorFrame() const { return fErrorFrame; }
    QTimer* TimerCheckNow() const { return fTimer; }

    void BeforeExecute() override;
    void AfterOk() override;
    void UpdateControls() override;

protected:
    void hideEvent(QHideEvent* aEvent) override;

private:
    // The version element of list line aRow.
    ILyxXmlNodePtr VersionOfRow(int aRow);
    void DrawItem(QPainter& aPainter, const QRect& aRect, int aRow, const QStyleOptionViewItem& aOption);
    int ItemHeight(int aRow, int aWidth);
    void CheckEnded();
    void Subscribe();
    QString UpdaterFileName();

    int fCaptionFontSize = 12;
    int fDescriptionFontSize = 10;
    QPixmap fWarnIcon;
    QListWidget* fList;
    QProgressBar* fProgress;
    QPushButton* fCheckNowButton;
    QCheckBox* fDontShow;
    TInfoFrame* fErrorFrame;
    QTimer* fTimer;
    ILyxXmlNodePtr fDesktopNode;
    std::shared_ptr<int> fAlive = std::make_shared<int>(0);
    IUpdateCheckerPtr fSubscribed;
    std::shared_ptr<ISubscription<IUpdateChecker>> fSubscription;
    bool fUpdaterMissing = false;
};

} // namespace dunel
