#pragma once
// The client list: the clients of the client database with their
// identifier, controller serial number, time of creation and one column per
// parameter name, limited to the clients created in the chosen period (all,
// the last 30 days, the last 7 days). It stands in the identity form, the
// archive selection form and the archive tab, each time beside a
// restore-point tree that shows the visits of the selected client.
//
// The rows come from the database in one query (IClients::SelectClients)
// and are shown through a model, so an archive of ten thousand clients
// lists at once. They reflect the database when they were built: UpdateAll,
// the refresh action and the period labels build them again.
//
// The client database is the IClients of the global service registry;
// without one the list stays empty. Main thread only, as every client
// record call.

#include "clients/clientsintf.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>

class QAction;
class QTreeView;

namespace dunel {

class ILyxXmlNode;
class TLinkLabel;
class TRestorePointsFrame;

// The rows of the client list. Each row keeps the client's index row number.
class TClientListModel : public QAbstractTableModel {
public:
    struct TColumn {
        QString Caption;
        int Tag = 0; // -1, -2, -3 for the fixed columns, else the parameter name's id
    };
    struct TRow {
        int32_t ClientDbID = -1;
        QStringList Cells; // one text per column
    };

    using QAbstractTableModel::QAbstractTableModel;

    void Reset(std::vector<TColumn> aColumns, std::vector<TRow> aRows);
    void ResetRows(std::vector<TRow> aRows);
    const std::vector<TColumn>& Columns() const { return fColumns; }
    const std::vector<TRow>& Rows() const { return fRows; }
    // The row of that index row number, -1 when not listed.
    int RowOfClient(int32_t aDbID) const;

    int rowCount(const QModelIndex& aParent = {}) const override;
    int columnCount(const QModelIndex& aParent = {}) const override;
    QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;
    QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole = Qt::DisplayRole) const override;

private:
    std::vector<TColumn> fColumns;
    std::vector<TRow> fRows;
};

class TSelectClientFrame : public QWidget {
public:
    using TNotifyEvent = std::function<void(TSelectClientFrame* aSender)>;

    // The tags of the fixed columns.
    static constexpr int kTagVIN = -1;
    static constexpr int kTagSerialNumber = -2;
    static constexpr int kTagDateTime = -3;

    // Builds the list of every client.
    explicit TSelectClientFrame(QWidget* aOwner = nullptr);

    // The client database of the global registry, or none.
    std::shared_ptr<IClients> Clients();
    // Builds the columns and the rows again, keeping the selected client.
    void UpdateAll();

    // Null without a selected row.
    IClientPtr SelectedClient();
    // Selects (and shows) the client's row, which runs the selection
    // handling; nothing for null or a client the list does not show.
    void SetSelectedClient(const IClientPtr& aValue);
    // The calling tab's client, offered by the label "Блок: <identifier>".
    IClientPtr CurrentClient() const { return fCurrentClient; }
    void SetCurrentClient(const IClientPtr& aValue);
    // The tree that shows the selected client's visits (not owned; forgotten
    // when it is destroyed).
    TRestorePointsFrame* RestorePointsFrame() const;
    void SetRestorePointsFrame(TRestorePointsFrame* aFrame);
    void SetOnSelectClient(TNotifyEvent aValue) { fOnSelectClient = std::move(aValue); }

    // Days back from now whose clients are listed; 0 lists every client.
    int DatePeriod() const { return fDatePeriod; }
    // The child "filter" with the attribute "date_period". Loading takes a
    // stored period without building the rows again.
    void DesktopLoad(const std::shared_ptr<ILyxXmlNode>& aXMLNode);
    void DesktopSave(const std::shared_ptr<ILyxXmlNode>& aXMLNode);

    // The controls, as the user reaches them.
    QWidget* PanelFilter() const { return fPanelFilter; }
    QAction* aRefresh() const { return fRefresh; }
    TLinkLabel* LabelFindBlock() const { return fLabelFindBlock; }
    // The period label of that tag, or null.
    TLinkLabel* PeriodLabel(int aTag) const;
    QTreeView* lvClients() const { return fList; }
    TClientListModel* Model() const { return fModel; }

private:
    void BuildColumns();
    void BuildRows();
    void FitColumns();
    // Fires OnSelectClient and shows the selected client in the tree.
    void SelectionHandling();
    void PeriodClick(int aTag);
    int SelectedRow() const;
    void SelectRow(int aRow);

    int fDatePeriod = 0;
    IClientPtr fCurrentClient;
    QPointer<TRestorePointsFrame> fRestorePointsFrame;
    TNotifyEvent fOnSelectClient;
    std::vector<TClientListModel::TColumn> fColumns;
    QHash<int, int> fColumnOfTag;
    bool fFilling = false; // rows are being replaced: selection changes are not the user's

    QWidget* fPanelFilter;
    QAction* fRefresh;
    TLinkLabel* fLabelFindBlock;
    QTreeView* fList;
    TClientListModel* fModel;
};

} // namespace dunel
