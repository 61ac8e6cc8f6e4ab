#pragma once
// The two bases of the program's modal dialogs and their one protocol: the
// caller creates the dialog, sets its inputs, calls Init where the dialog
// has one, then Execute, and reads the results only when Execute answers
// true. A derived dialog fills its controls in BeforeExecute, enables them
// in UpdateControls, may refuse OK in CanOk and stores its data in AfterOk.
//
// Pressing OK asks CanOk; then the validation state is reset (DataValid
// true, DataValidMessage empty) and OnValidate runs; valid data closes the
// dialog with mrOk, invalid data keeps it open and is reported: by an error
// box in TCustomDialog, by an error raised out of the button's handler (and
// shown by the guard, caption "Ошибка") in TDialog. Cancel, Escape and the
// window's close button give mrCancel.
//
//   auto* d = new TMyDialog(owner);
//   d->SetInput(x);
//   d->Init();
//   if (d->Execute()) Use(d->Result());
//
// Main thread only.

#include "controls/modal.h"

#include <QDialog>
#include <functional>
#include <memory>

class QPushButton;

namespace dunel {

class ILyxXmlNode;
class TGfxPanelEx;

class TDialogBase : public QDialog {
public:
    using TNotifyEvent = std::function<void(TDialogBase* aSender)>;

    const TNotifyEvent& OnValidate() const { return fOnValidate; }
    void SetOnValidate(TNotifyEvent aValue) { fOnValidate = std::move(aValue); }
    bool DataValid() const { return fDataValid; }
    void SetDataValid(bool aValue) { fDataValid = aValue; }
    const QString& DataValidMessage() const { return fDataValidMessage; }
    void SetDataValidMessage(const QString& aValue) { fDataValidMessage = aValue; }
    // The modal result of the last Execute.
    int ExecuteResult() const { return fExecuteResult; }

    // Appends a line; lines are separated by one carriage return.
    void DataValidMessageAdd(const QString& aStr);
    // BeforeExecute, UpdateControls, the modal run, then AfterOk (mrOk) or
    // AfterCancel (mrCancel); true for mrOk.
    bool Execute();
    // Closes the dialog with a modal result.
    void SetModalResult(int aResult) { done(aResult); }
    // What the OK button does.
    void OkClick();

    virtual bool CanOk() { return true; }
    virtual void BeforeExecute() {}
    virtual void AfterOk() {}
    virtual void AfterCancel() {}
    virtual void UpdateControls() {}
    virtual void Init() {}
    virtual void DesktopLoad(const std::shared_ptr<ILyxXmlNode>& aXMLNode) { (void)aXMLNode; }
    virtual void DesktopSave(const std::shared_ptr<ILyxXmlNode>& aXMLNode) { (void)aXMLNode; }
    virtual void ConfigLoad(const std::shared_ptr<ILyxXmlNode>& aXMLNode) { (void)aXMLNode; }
    virtual void ConfigSave(const std::shared_ptr<ILyxXmlNode>& aXMLNode) { (void)aXMLNode; }

    void reject() override { done(mrCancel); }

protected:
    explicit TDialogBase(QWidget* aOwner);
    // How invalid data is reported; the dialog stays open.
    virtual void ReportInvalid() = 0;

private:
    TNotifyEvent fOnValidate;
    bool fDataValid = true;
    QString fDataValidMessage;
    int fExecuteResult = mrNone;
};

// A fixed-size dialog: PanelMain fills it, PanelButtons (a gradient from
// the button-shadow colour) holds "Применить" (the default button) and
// "Отменить" at its right. Invalid data is shown in an error box.
class TCustomDialog : public TDialogBase {
public:
    explicit TCustomDialog(QWidget* aOwner = nullptr);

    TGfxPanelEx* PanelMain() const { return fPanelMain; }
    TGfxPanelEx* PanelButtons() const { return fPanelButtons; }
    QPushButton* btnOk() const { return fBtnOk; }
    QPushButton* btnCancel() const { return fBtnCancel; }

protected:
    void ReportInvalid() override;
    void showEvent(QShowEvent* aEvent) override;

private:
    TGfxPanelEx* fPanelMain;
    TGfxPanelEx* fPanelButtons;
    QPushButton* fBtnOk;
    QPushButton* fBtnCancel;
};

// A sizeable dialog whose title bar offers only the close button:
// MainPanel fills it, ButtonsPanel (padding 10 left, right and bottom)
// holds "Сохранить" and "Отменить" at its right. Invalid data is raised as
// an error out of the OK button's handler.
class TDialog : public TDialogBase {
public:
    explicit TDialog(QWidget* aOwner = nullptr);

    QWidget* MainPanel() const { return fMainPanel; }
    QWidget* ButtonsPanel() const { return fButtonsPanel; }
    QPushButton* OkButton() const { return fOkButton; }
    QPushButton* CancelButton() const { return fCancelButton; }

protected:
    void ReportInvalid() override;

private:
    QWidget* fMainPanel;
    QWidget* fButtonsPanel;
    QPushButton* fOkButton;
    QPushButton* fCancelButton;
};

// Places a window in the middle of the available area of its screen.
void CenterOnScreen(QWidget* aWindow);
// A plain panel docked at the bottom of aForm for its buttons.
QWidget* AddButtonPanel(QWidget* aForm);
// A button docked at the right of aPanel with space around it; each button
// added stands left of the ones before. It is no default button.
QPushButton* AddPanelButton(QWidget* aPanel, const QString& aCaption, const QMargins& aMargins);

} // namespace dunel
