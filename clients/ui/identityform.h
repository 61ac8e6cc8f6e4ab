#pragma once
// The form "Идентификация": decides which client record a connected
// controller belongs to. The controller reports its client identifier
// (VIN, possibly empty) and its serial number; when the client database
// knows them together, or knows neither of a controller with an
// identifier, the record is settled without showing anything. Otherwise the
// technician chooses: enter a new identifier, keep the controller's or the
// archive's identifier, keep the identifier although another controller
// uses it, or pick a restore point to program the controller from. The form
// only reports the choice (ExitCode, ConnectedClient, EnteredClientID, the
// tree's SelectedRestorePoint); the work tab carries it out.
//
// A new identifier must make a client folder inside the client folder (the
// rule of the client records) and must not be known to the archive.
//
// Main thread only, as every client record call.

#include "clients/clientsintf.h"
#include "foundation/types.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace dunel {

class TRestorePointsFrame;
class TSelectClientFrame;

enum class TIdentitySelect {
    isNewClientID,
    isUseConnectedClientID,
    isUseArchiveClientID,
    isUseConnectedSerialNumber,
    isUseRestorePoint,
};
using enum TIdentitySelect;
using TIdentitySelects = TSet<TIdentitySelect>;

class TFormIdentity : public QDialog {
public:
    explicit TFormIdentity(QWidget* aOwner = nullptr);

    // True when the controller's record is settled: at once, or by "Готово"
    // and the buttons that close with it; false when cancelled.
    bool Execute2(const QString& aConnectedClientID, const QString& aConnectedSerialNumber,
                  const IClientPtr& aCurrentClient);
    TIdentitySelects ExitCode() const { return fExitCode; }
    // The archive's client found for the controller, or null.
    IClientPtr ConnectedClient() const { return fConnectedClient; }
    // The identifier typed on the new-identifier page, without surrounding blanks.
    QString EnteredClientID() const;

    // What "Готово" does on the page shown.
    void OkClick();

    // The pages and controls, as the user reaches them.
    QStackedWidget* mpPages() const { return fPages; }
    QWidget* mpStart() const { return fStart; }
    QWidget* mpNewBlock() const { return fNewBlock; }
    QWidget* RestorePanel() const { return fRestorePanel; }
    QWidget* EmptyClientIDPanel() const { return fEmptyPanel; }
    QStackedWidget* ClientPrevDataPanel() const { return fPrevDataPanel; }
    QWidget* SerialNumberEqualPanel() const { return fSerialEqualPanel; }
    QWidget* ClientIDEqualPanel() const { return fClientIDEqualPanel; }
    QLabel* labClientIDEmptyInfo() const { return fEmptyInfo; }
    QLabel* labCurrentClientID1() const { return fCurrentID1; }
    QLabel* labCurrentClientID2() const { return fCurrentID2; }
    QLabel* labArchiveClientID2() const { return fArchiveID2; }
    QLabel* RestoreHeaderLabel() const { return fRestoreHeader; }
    QLineEdit* edVIN() const { return fVIN; }
    QPushButton* btnNewClient() const { return fNewClient; }
    QPushButton* btnRestore() const { return fRestore; }
    QPushButton* btnReplace() const { return fReplace; }
    QPushButton* UseConnectedClientIDButton() const { return fUseConnected; }
    QPushButton* UseArchiveClientIDButton() const { return fUseArchive; }
    QPushButton* btnOk() const { return fOk; }
    QPushButton* btnCancel() const { return fCancel; }
    QPushButton* btnBack() const { return fBack; }
    TSelectClientFrame* SelectClientFrame() const { return fClients; }
    TRestorePointsFrame* RestorePointsFrame() const { return fReps; }

protected:
    // Shown, the layouts have taken in the notices the start page shows:
    // the form fits them.
    void showEvent(QShowEvent* aEvent) override;

private:
    QWidget* MakeStartPage();
    QWidget* MakeNewBlockPage();
    QWidget* MakeRestorePage();
    void ShowPage(QWidget* aPage);
    void UpdateButtons();
    // The form takes the height its page needs: the start and the new
    // identifier's pages a few lines, the restore page the room its client
    // list and restore points ask for.
    void FitToPage();
    void UpdateRestoreHeader();
    std::shared_ptr<IClients> Clients();
    // The refusal of a typed identifier, empty when it may be used.
    QString NewClientIDError();
    void ShowError(const QString& aText);

    TIdentitySelects fExitCode;
    IClientPtr fConnectedClient;

    QStackedWidget* fPages;
    QWidget* fStart;
    QWidget* fNewBlock;
    QWidget* fRestorePanel;
    QWidget* fEmptyPanel;
    QStackedWidget* fPrevDataPanel;
    QWidget* fSerialEqualPanel;
    QWidget* fClientIDEqualPanel;
    QLabel* fEmptyInfo;
    QLabel* fCurrentID1;
    QLabel* fCurrentID2;
    QLabel* fArchiveID2;
    QLabel* fRestoreHeader;
    QLineEdit* fVIN;
    QPushButton* fNewClient;
    QPushButton* fRestore;
    QPushButton* fReplace;
    QPushButton* fUseConnected;
    QPushButton* fUseArchive;
    QPushButton* fOk;
    QPushButton* fCancel;
    QPushButton* fBack;
    TSelectClientFrame* fClients;
    TRestorePointsFrame* fReps;
};

} // namespace dunel
