#pragma once
// The window "Архив": the client list above, the selected client's visits
// below, and "Выбрать" / "Отменить". The work tab uses it to pick a restore
// point (or a data file) from the archive; modal, or as a tool window that
// reports the choice through OnSelect and closes when it loses the focus.
//
// Its layout state lives in an element the caller hands over (the
// desktop's "SelectClientForm"): the list's under "clientsf", the tree's
// under "repsf". Execute loads it before the list is built, so the stored
// period and order take effect at once; closing writes it back.
//
// Main thread only, as every client record call.

#include "clients/clientsintf.h"

#include <QDialog>
#include <functional>

class QGroupBox;
class QPushButton;
class QSplitter;

namespace dunel {

class ILyxXmlNode;
class TRestorePointsFrame;
class TSelectClientFrame;

class TSelectClientForm : public QDialog {
public:
    using TNotifyEvent = std::function<void(TSelectClientForm* aSender)>;

    explicit TSelectClientForm(QWidget* aOwner = nullptr);

    // Shows the form with aCurClient selected. Modal: true when a choice was
    // made. Not modal: shown at once, true.
    bool Execute(const IClientPtr& aCurClient, bool aModal);
    bool ModalMode() const { return fModalMode; }
    // A choice made in the window that is not modal.
    void SetOnSelect(TNotifyEvent aValue) { fOnSelect = std::move(aValue); }
    // Restore points only.
    void SetOnlyReps(bool aValue);

    // The element holding the layout state, or none.
    void SetDesktopNode(std::shared_ptr<ILyxXmlNode> aValue) { fDesktopNode = std::move(aValue); }
    void DesktopLoad();
    void DesktopSave();

    // What "Выбрать" does: "Ничего не выбрано!" without a restore point or
    // data file, "Прошивка "<id>" отсутствует!" for one whose package is
    // missing.
    void SelectClick();

    TSelectClientFrame* SelectClientFrame() const { return fClients; }
    TRestorePointsFrame* RestorePointsFrame() const { return fReps; }
    QGroupBox* gbReps() const { return fRepsBox; }
    QPushButton* btnSelect() const { return fSelect; }
    QPushButton* btnCancel() const { return fCancel; }

protected:
    void changeEvent(QEvent* aEvent) override;
    void hideEvent(QHideEvent* aEvent) override;

private:
    void UpdateGroupCaption();
    void CenterOnOwner();

    bool fModalMode = true;
    bool fExecuted = false;
    bool fActing = false; // a button's work (and its error box) is under way
    TNotifyEvent fOnSelect;
    std::shared_ptr<ILyxXmlNode> fDesktopNode;
    TSelectClientFrame* fClients;
    QSplitter* fSplitter;
    QGroupBox* fRepsBox;
    TRestorePointsFrame* fReps;
    QPushButton* fSelect;
    QPushButton* fCancel;
};

} // namespace dunel
