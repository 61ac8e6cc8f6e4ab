/*
 * Builds a filtered list of clients and reports which one is selected. Columns come first, the
 * fixed three and then one per parameter name, and the rows are poured into them by column index,
 * so the two have to be built in that order. A rebuild drops the view's selection; the code
 * therefore remembers the client's database number, finds it again and selects it with fFilling
 * set, which keeps the selection signal quiet. The refresh action and the period labels then run
 * the selection handling once themselves, which notifies the callback and passes the client to the
 * restore-point tree.
 */
#include "clients/ui/selectclientframe.h"

#include "clients/ui/linklabel.h"
#include "clients/ui/restorepointsframe.h"
#include "foundation/datetime.h"
#include "foundation/formatsettings.h"
#include "foundation/interfacecontainer.h"
#include "foundation/isodatetime.h"
#include "foundation/ui/guard.h"
#include "foundation/xml/xmltypes.h"
#include "generics/collections/registrylookup.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include <algorithm>

namespace dunel {

namespace {

constexpr int kDefaultColumnWidth = 100;
constexpr int kColumnPadding = 16;
// BuildRows recognises the time column by this index, so it has to match the place BuildColumns
// gives kTagDateTime.
constexpr int kDateTimeColumn = 2;

// The client list's time (ISO 8601 with the local offset) in the program's
// Russian format; a text that does not read stays as it is.
QString ShownDateTime(const QString& aIso) {
    // NaN marks a failed read because any ordinary number, 0 included, is a valid time.
    const TDateTime value = Iso8601ToDateTimeDef(aIso, std::numeric_limits<double>::quiet_NaN());
    return std::isnan(value) ? aIso : DateTimeToStr(value);
}

// A parameter column grows with its values up to this width.
constexpr int kWidestFittedColumn = 300;

} // namespace

// ---- TClientListModel ------------------------------------------------------------

void TClientListModel::Reset(std::vector<TColumn> aColumns, std::vector<TRow> aRows) {
    beginResetModel();
    fColumns = std::move(aColumns);
    fRows = std::move(aRows);
    endResetModel();
}

void TClientListModel::ResetRows(std::vector<TRow> aRows) {
    beginResetModel();
    fRows = std::move(aRows);
    endResetModel();
}

int TClientListModel::RowOfClient(int32_t aDbID) const {
    for (size_t i = 0; i < fRows.size(); ++i)
        if (fRows[i].ClientDbID == aDbID) return static_cast<int>(i);
    return -1;
}

int TClientListModel::rowCount(const QModelIndex& aParent) const {
    // A valid parent has no children; the tree view would otherwise look for rows below each row.
    return aParent.isValid() ? 0 : static_cast<int>(fRows.size());
}

int TClientListModel::columnCount(const QModelIndex& aParent) const {
    return aParent.isValid() ? 0 : static_cast<int>(fColumns.size());
}

QVariant TClientListModel::data(const QModelIndex& aIndex, int aRole) const {
    if (!aIndex.isValid() || aIndex.row() >= static_cast<int>(fRows.size())) return {};
    const TRow& row = fRows[aIndex.row()];
    // A row with fewer cells than columns shows empty text instead of reading past its end.
    if (aRole == Qt::DisplayRole) return aIndex.column() < row.Cells.size() ? row.Cells[aIndex.column()] : QString();
    if (aRole == Qt::UserRole) return row.ClientDbID;
    return {};
}

QVariant TClientListModel::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
    if (aOrientation != Qt::Horizontal || aRole != Qt::DisplayRole || aSection < 0 ||
        aSection >= static_cast<int>(fColumns.size()))
        return {};
    return fColumns[aSection].Caption;
}

// ---- TSelectClientFrame ------------------------------------------------------------

TSelectClientFrame::TSelectClientFrame(QWidget* aOwner) : QWidget(aOwner) {
    setObjectName(QStringLiteral("SelectClientFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    fPanelFilter = new QWidget(this);
    fPanelFilter->setObjectName(QStringLiteral("PanelFilter"));
    auto* filter = new QHBoxLayout(fPanelFilter);
    filter->setContentsMargins(4, 2, 4, 2);
    filter->setSpacing(12);
    fRefresh = new QAction(style()->standardIcon(QStyle::SP_BrowserReload), QStringLiteral("Обновить список"), this);
    fRefresh->setObjectName(QStringLiteral("aRefresh"));
    auto* refresh = new QToolButton(fPanelFilter);
    refresh->setDefaultAction(fRefresh);
    refresh->setAutoRaise(true);
    filter->addWidget(refresh);
    // The name prefix labf and the tag are what PeriodLabel searches by; the tag is also the
    // number of days PeriodClick stores.
    AddPeriodLabels(fPanelFilter, filter, {{"labf0", "Все", 0}, {"labf30", "За месяц", 30}, {"labf7", "За неделю", 7}},
                    [this](int aTag) { PeriodClick(aTag); });
    filter->addStretch(1);
    fLabelFindBlock = new TLinkLabel(QStringLiteral("LabelFindBlock"), QStringLiteral("Блок"), 0, fPanelFilter);
    fLabelFindBlock->setEnabled(false);
    fLabelFindBlock->SetOnClick([this](TLinkLabel*) { SetSelectedClient(fCurrentClient); });
    filter->addWidget(fLabelFindBlock);
    layout->addWidget(fPanelFilter);

    fModel = new TClientListModel(this);
    fList = new QTreeView(this);
    fList->setObjectName(QStringLiteral("lvClients"));
    fList->setModel(fModel);
    fList->setRootIsDecorated(false);
    fList->setItemsExpandable(false);
    fList->setUniformRowHeights(true);
    fList->setAllColumnsShowFocus(true);
    fList->setSelectionMode(QAbstractItemView::SingleSelection);
    fList->setSelectionBehavior(QAbstractItemView::SelectRows);
    fList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fList->header()->setStretchLastSection(true);
    fList->header()->setSectionsMovable(false);
    layout->addWidget(fList, 1);

    connect(fRefresh, &QAction::triggered, this, Guarded([this](bool) {
                UpdateAll();
                // UpdateAll restores the selection silently, so the handling has to be run here
                // for the callback and the tree to follow.
                SelectionHandling();
            }));
    // The selection model belongs to the model set above: a later setModel would bring a new one
    // and leave this connection behind.
    connect(fList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            Guarded([this](const QItemSelection&, const QItemSelection&) {
                if (!fFilling) SelectionHandling();
            }));

    UpdateAll();
}

std::shared_ptr<IClients> TSelectClientFrame::Clients() { return Find<IClients>(GlobalInterfaceContainer()); }

TLinkLabel* TSelectClientFrame::PeriodLabel(int aTag) const {
    // The prefix keeps LabelFindBlock out, which is a TLinkLabel in the same panel.
    for (TLinkLabel* label : fPanelFilter->findChildren<TLinkLabel*>())
        if (label->objectName().startsWith(QStringLiteral("labf")) && label->Tag() == aTag) return label;
    return nullptr;
}

void TSelectClientFrame::UpdateAll() {
    const int row = SelectedRow();
    // The row index may mean another client after the rebuild, so the client is remembered by its
    // database number.
    const int32_t selected = row >= 0 ? fModel->Rows()[row].ClientDbID : -1;
    BuildColumns();
    BuildRows();
    if (selected >= 0) {
        fFilling = true;
        SelectRow(fModel->RowOfClient(selected));
        fFilling = false;
    }
}

void TSelectClientFrame::BuildColumns() {
    fColumns = {{QStringLiteral("VIN"), kTagVIN},
                {QStringLiteral("Серийный номер"), kTagSerialNumber},
                {QStringLiteral("Дата и время"), kTagDateTime}};
    if (auto clients = Clients())
        for (const auto& [id, name] : clients->GetParamNames()) fColumns.push_back({name, id});
    fColumnOfTag.clear();
    // Parameter ids need not be consecutive, so cells find their column through this map. With
    // three fixed columns the first parameter gets index 3.
    for (size_t i = 0; i < fColumns.size(); ++i) fColumnOfTag.insert(fColumns[i].Tag, static_cast<int>(i));
}

void TSelectClientFrame::BuildRows() {
    // Done together with the rows, so that the marked period is the one they were selected by,
    // also after DesktopLoad changed it.
    RestylePeriodLabels(fPanelFilter, fDatePeriod);
    std::vector<TClientListModel::TRow> rows;
    if (auto clients = Clients()) {
        // TDateTime counts in days, so the period can be subtracted directly: 7 gives the same
        // time of day a week ago. A period of 0 passes 0, which selects every client.
        const TDateTime from = fDatePeriod > 0 ? Now() - fDatePeriod : 0;
        const std::vector<TClientRow> selected = clients->SelectClients(from);
        const int columns = static_cast<int>(fColumns.size());
        rows.reserve(selected.size());
        for (const TClientRow& pairs : selected) {
            TClientListModel::TRow row;
            // Sized before filling, so a client without some parameter keeps an empty cell and the
            // later columns stay aligned.
            row.Cells.resize(columns);
            for (const RNameValue& pair : pairs) {
                int column = -1;
                if (pair.Name == QLatin1String("client_id")) {
                    row.ClientDbID = pair.Value.toInt();
                } else if (pair.Name == QLatin1String("vin")) {
                    column = 0;
                } else if (pair.Name == QLatin1String("SerialNumber")) {
                    column = 1;
                } else if (pair.Name == QLatin1String("create_time")) {
                    column = kDateTimeColumn;
                } else if (pair.Name.startsWith(QLatin1String("pn_"))) {
                    bool ok = false;
                    // For "pn_7" the tag is 7 and the map gives its column. An id the map does not
                    // know gives -1 and the value is dropped; that happens when a parameter name
                    // appears after BuildColumns and only the period is changed, since PeriodClick
                    // rebuilds just the rows.
                    const int tag = pair.Name.mid(3).toInt(&ok);
                    if (ok) column = fColumnOfTag.value(tag, -1);
                }
                if (column >= 0 && column < columns) row.Cells[column] = column == kDateTimeColumn ? ShownDateTime(pair.Value) : pair.Value;
            }
            rows.push_back(std::move(row));
        }
    }
    fFilling = true;
    // The column counts are compared first because std::equal gets no end for the model's columns
    // and would run past a shorter list. With equal columns only the rows are replaced.
    if (fModel->columnCount() == static_cast<int>(fColumns.size()) &&
        std::equal(fColumns.begin(), fColumns.end(), fModel->Columns().begin(),
                   [](const auto& aA, const auto& aB) { return aA.Tag == aB.Tag && aA.Caption == aB.Caption; })) {
        fModel->ResetRows(std::move(rows));
    } else {
        fModel->Reset(fColumns, std::move(rows));
    }
    fFilling = false;
    FitColumns();
}

void TSelectClientFrame::FitColumns() {
    QHeaderView* header = fList->header();
    const QFontMetrics metrics(fList->font());
    for (int i = 0; i < static_cast<int>(fColumns.size()); ++i) {
        int width = kDefaultColumnWidth;
        switch (fColumns[i].Tag) {
        case kTagVIN: width = 200; break;
        case kTagSerialNumber: width = 200; break;
        case kTagDateTime:
            // The time is read whole.
            width = std::max(150, metrics.horizontalAdvance(QStringLiteral("00.00.0000 00:00:00")) + kColumnPadding);
            break;
        default:
            // A parameter's caption is read whole, as the header draws it,
            // and its values too, unless one would crowd the others out.
            width = std::max({kDefaultColumnWidth, metrics.horizontalAdvance(fColumns[i].Caption) + kColumnPadding,
                              header->sectionSizeHint(i),
                              std::min(static_cast<QAbstractItemView*>(fList)->sizeHintForColumn(i), kWidestFittedColumn)});
        }
        header->resizeSection(i, width);
    }
}

int TSelectClientFrame::SelectedRow() const {
    const QModelIndexList rows = fList->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TSelectClientFrame::SelectRow(int aRow) {
    if (aRow < 0) return;
    const QModelIndex index = fModel->index(aRow, 0);
    fList->scrollTo(index);
    // selectionChanged follows only if the selection really changes, so choosing the selected row
    // again does not run the handling.
    fList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

IClientPtr TSelectClientFrame::SelectedClient() {
    const int row = SelectedRow();
    if (row < 0) return nullptr;
    auto clients = Clients();
    return clients ? clients->FindClientBy(TClientField::cfRowID, QString::number(fModel->Rows()[row].ClientDbID))
                   : nullptr;
}

void TSelectClientFrame::SetSelectedClient(const IClientPtr& aValue) {
    if (!aValue) return;
    // For a client outside the list the row is -1, and SelectRow then leaves the present selection
    // as it is.
    SelectRow(fModel->RowOfClient(aValue->dbID()));
}

TRestorePointsFrame* TSelectClientFrame::RestorePointsFrame() const { return fRestorePointsFrame; }

void TSelectClientFrame::SetRestorePointsFrame(TRestorePointsFrame* aFrame) { fRestorePointsFrame = aFrame; }

void TSelectClientFrame::SetCurrentClient(const IClientPtr& aValue) {
    fCurrentClient = aValue;
    fLabelFindBlock->setText(aValue ? QStringLiteral("Блок: ") + aValue->ClientID() : QStringLiteral("Блок"));
    fLabelFindBlock->setEnabled(aValue != nullptr);
}

void TSelectClientFrame::SelectionHandling() {
    if (fOnSelectClient) fOnSelectClient(this);
    if (fRestorePointsFrame) fRestorePointsFrame->SetSelectedClient(SelectedClient());
}

void TSelectClientFrame::PeriodClick(int aTag) {
    fDatePeriod = aTag;
    // The chosen client stays chosen while the new period lists it.
    const int row = SelectedRow();
    const int32_t selected = row >= 0 ? fModel->Rows()[row].ClientDbID : -1;
    BuildRows();
    fFilling = true;
    SelectRow(fModel->RowOfClient(selected));
    fFilling = false;
    // Run once even when the selection is the same or the client has dropped out of the period,
    // because the reselection above was silent.
    SelectionHandling();
}

void TSelectClientFrame::DesktopLoad(const std::shared_ptr<ILyxXmlNode>& aXMLNode) {
    if (!aXMLNode) return;
    const auto filter = aXMLNode->ChildNodes()->FindByNodeName(QStringLiteral("filter"));
    // Without the stored attribute the present period stays.
    if (filter && filter->HasAttribute(QStringLiteral("date_period")))
        fDatePeriod = filter->GetAttrInt(QStringLiteral("date_period"));
}

void TSelectClientFrame::DesktopSave(const std::shared_ptr<ILyxXmlNode>& aXMLNode) {
    if (!aXMLNode) return;
    // GetItems makes the filter node when it is missing, where loading only looks for it.
    aXMLNode->ChildNodes()->GetItems(QStringLiteral("filter"))->SetAttrInt(QStringLiteral("date_period"), fDatePeriod);
}

} // namespace dunel
