#pragma once
// The dialog "Подключение к блоку": lists the serial ports of the PC (or of
// a remote PC through the relay), probes every listed port for a
// controller, and shows per port the controller's mode and identity or why
// there is none. The technician picks a port with a controller, or types a
// port name and tests only that one; the chosen name goes back to the work
// tab.
//
// The probes are a TPortSearch (a bounded number of pool tasks, each port
// opened only while it is probed), so the chosen port is already free when
// the dialog closes. FutureFree hides the dialog and frees it on the main
// thread once the probes still running have ended.
//
// Main thread only; probe results arrive through queued calls, which are
// dropped once the list they belong to has been cleared or the dialog is
// closing or gone.

#include "block/portsearch.h"

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace dunel {

class ILyxXmlNode;

class TFindComPortDialog : public QDialog {
public:
    enum TColumn { colPort = 0, colMode = 1, colInfo = 2, colError = 3 };

    explicit TFindComPortDialog(QWidget* aOwner = nullptr);
    ~TFindComPortDialog() override;

    // Runs the dialog; true when it closed with a chosen port.
    bool Execute();
    // Hides the dialog now and frees it later, once its probes have ended.
    void FutureFree();

    bool BlockFounded() const { return fBlockFounded; }
    const QString& BlockPortName() const { return fBlockPortName; }
    // A non-empty name also counts as a found controller.
    void SetBlockPortName(const QString& aValue);
    const QStringList& ComPortNames() const { return fComPortNames; }
    bool IsRemote() const;
    QString RemoteAddress() const;

    // The child "params" with the attribute "bluetooth" under aXML.
    void DesktopLoad(const std::shared_ptr<ILyxXmlNode>& aXML);
    void DesktopSave(const std::shared_ptr<ILyxXmlNode>& aXML);

    // How ports are listed (by default through the transport) and probed;
    // for tests and for the relay.
    using TPortLister = std::function<QStringList(const QStringList& aExcludePatterns)>;
    void SetPortLister(TPortLister aValue) { fPortLister = std::move(aValue); }
    void SetSearchOptions(TPortSearchOptions aValue) { fSearchOptions = std::move(aValue); }

    // The actions and controls, as the user reaches them.
    QAction* aAutoFind() const { return fAutoFind; }
    QAction* aManualPortNameTest() const { return fManualTest; }
    QAction* aDoConnect() const { return fDoConnect; }
    QTreeWidget* lvPorts() const { return fPorts; }
    QComboBox* cbPortName() const { return fPortName; }
    QCheckBox* chbBluetoothSearchEnabled() const { return fBluetooth; }
    QPlainTextEdit* mPortsInfo() const { return fPortsInfo; }
    // The probe record of a listed port, or null.
    const TPortProbeResult* PortResult(const QString& aPortName) const;

protected:
    void showEvent(QShowEvent* aEvent) override;

private:
    class TBlockListItem;

    void AutoFind();
    void ManualPortNameTest();
    void DoConnect();
    void ClearList();
    void AddPort(const QString& aPortName);
    void ProbeResult(const TPortSearch* aSearch, const TPortProbeResult& aResult);
    TBlockListItem* FindItem(const QString& aPortName) const;
    void AddInfoLine(const QString& aText);
    // The port and error columns as wide as their texts.
    void FitColumns();

    bool fClosing = false;
    bool fBlockFounded = false;
    QStringList fComPortNames;
    QString fBlockPortName;
    TPortLister fPortLister;
    TPortSearchOptions fSearchOptions;
    std::shared_ptr<TPortSearch> fSearch;
    std::vector<std::shared_ptr<TPortSearch>> fSearches; // every one made, for FutureFree
    std::shared_ptr<int> fAlive;                          // queued calls hold it weakly

    QRadioButton* fLocal;
    QRadioButton* fRemote;
    QLineEdit* fRemoteAddr;
    QCheckBox* fBluetooth;
    QComboBox* fPortName;
    QTreeWidget* fPorts;
    QPlainTextEdit* fPortsInfo;
    QPushButton* fPortsDone;
    QPushButton* fCancel;
    QAction* fAutoFind;
    QAction* fManualTest;
    QAction* fDoConnect;
};

} // namespace dunel
