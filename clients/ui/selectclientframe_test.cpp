// The client list over a client folder with a real SQLite index.

#include "clients/ui/selectclientframe.h"

#include "testing/clientsuitesting.h"
#include "clients/ui/linklabel.h"
#include "clients/ui/restorepointsframe.h"
#include "foundation/xml/xmldocument.h"
#include "testing/widgetinput.h"

#include <QAction>
#include <QHeaderView>
#include <QTreeView>

using namespace dunel;

namespace {

// Gives each test a frame built over the client folder of the base class, which holds two clients,
// VIN-A and VIN-B. The constructor already lists both, so a test that changes the database
// afterwards sees nothing of it until UpdateAll, the refresh or a period click.
class SelectClientFrameTest : public ClientsUiFixture {
protected:
    void SetUp() override {
        ClientsUiFixture::SetUp();
        frame = std::make_unique<TSelectClientFrame>();
    }
    void TearDown() override {
        frame.reset();
        ClientsUiFixture::TearDown();
    }
    // The rows as the list shows them, the time column left out.
    QStringList Rows() {
        QStringList rows;
        for (const auto& row : frame->Model()->Rows()) {
            QStringList cells = row.Cells;
            // A parameter the client lacks leaves its place empty: in "VIN-A|1001|Лада|" the last
            // cell, for "Двигатель", has no text.
            cells.removeAt(2);
            rows << cells.join(u'|');
        }
        return rows;
    }
    QStringList Captions() {
        QStringList captions;
        for (const auto& column : frame->Model()->Columns()) captions << column.Caption;
        return captions;
    }
    void ClickPeriod(const char* aName) { MouseClick(frame->PanelFilter()->findChild<TLinkLabel*>(aName), QPoint(3, 3)); }
    void ClickRow(int aRow) {
        QTreeView* list = frame->lvClients();
        // visualRect is in viewport coordinates, so the click goes to the viewport and not to the
        // view, whose origin lies above the header.
        MouseClick(list->viewport(), list->visualRect(frame->Model()->index(aRow, 0)).center());
    }
    QString SelectedID() {
        const IClientPtr client = frame->SelectedClient();
        return client ? client->ClientID() : QStringLiteral("-");
    }

    std::unique_ptr<TSelectClientFrame> frame;
};

} // namespace

TEST_F(SelectClientFrameTest, ColumnsPerParameterNameAndRowsFromTheIndex) {
    EXPECT_EQ(Captions(), QStringList({"VIN", "Серийный номер", "Дата и время", "Марка", "Двигатель"}));
    EXPECT_EQ(Rows(), QStringList({"VIN-A|1001|Лада|", "VIN-B|2002||1.6"}));
    // The time in local time in the program's Russian format, whatever the
    // system's locale.
    ASSERT_EQ(Db("UPDATE clients SET create_time = '2026-12-14 17:17:14.000' WHERE vin = 'VIN-A';"), "");
    frame->UpdateAll();
    EXPECT_EQ(frame->Model()->Rows()[0].Cells[2], "14.12.2026 17:17:14");
    QHeaderView* header = frame->lvClients()->header();
    EXPECT_EQ((QList<int>{header->sectionSize(0), header->sectionSize(1)}), (QList<int>{200, 200}));
    EXPECT_GT(header->sectionSize(2), frame->lvClients()->fontMetrics().horizontalAdvance(frame->Model()->Rows()[0].Cells[2]));
    EXPECT_GE(header->sectionSize(3), 100);
    EXPECT_GT(header->sectionSize(4), header->fontMetrics().horizontalAdvance("Двигатель"));

    // A parameter name that comes later gets its column at the next UpdateAll;
    // the selected client stays selected.
    frame->SetSelectedClient(Client("VIN-B"));
    Client("VIN-A")->SetParams("Пробег", "120000");
    // The model still has the five old columns: a new parameter name does not reach it by itself.
    EXPECT_EQ(Captions().size(), 5);
    frame->UpdateAll();
    EXPECT_EQ(Captions(), QStringList({"VIN", "Серийный номер", "Дата и время", "Марка", "Двигатель", "Пробег"}));
    EXPECT_EQ(Rows(), QStringList({"VIN-A|1001|Лада||120000", "VIN-B|2002||1.6|"}));
    EXPECT_EQ(SelectedID(), "VIN-B");
}

// A parameter's column is read whole: its caption in the header's own font
// and margins, its values up to a width that leaves room for the others.
TEST_F(SelectClientFrameTest, AParametersColumnShowsItsCaptionAndItsValuesWhole) {
    // Three shapes of parameter: a caption longer than its value, a value longer than its caption,
    // and a value of 300 characters that has to hit the width limit.
    Client("VIN-A")->SetParams(QStringLiteral("Время записи"), QStringLiteral("0:00.000"));
    Client("VIN-B")->SetParams(QStringLiteral("Код"), QStringLiteral("0123456789 0123456789"));
    Client("VIN-B")->SetParams(QStringLiteral("Карта"), QStringLiteral("64 ").repeated(100));
    QTreeView* list = frame->lvClients();
    QFont bold = list->header()->font();
    // The enlarged bold header font differs from the list's own, so a width taken from the list's
    // font alone could cut the captions. It has to be set before UpdateAll, where the widths are
    // worked out.
    bold.setPointSize(bold.pointSize() + 4);
    bold.setBold(true);
    list->header()->setFont(bold);
    frame->UpdateAll();
    QHeaderView* header = list->header();
    ASSERT_EQ(Captions().mid(3), QStringList({"Марка", "Двигатель", "Время записи", "Код", "Карта"}));
    // Starts behind the three fixed columns, whose widths follow other rules.
    for (int column = 3; column < header->count(); ++column) {
        SCOPED_TRACE(Captions()[column].toStdString());
        const int cells = static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column);
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column));
        EXPECT_GE(header->sectionSize(column), std::min(cells, 300));
        // Only a caption may push a column past 300: cells 900 wide with a header hint of 120 must
        // end at max(100, 120, 300) = 300 or less.
        EXPECT_LE(header->sectionSize(column), std::max({100, header->sectionSizeHint(column), 300}));
    }
}

TEST_F(SelectClientFrameTest, PeriodLabelsFilterByCreateTimeAndKeepTheirChoiceInTheDesktop) {
    // The ages are picked around the labels: 8 days lies outside the week but inside the month, 40
    // days outside both. They are written in local time to stay in step with Now(), from which the
    // period is counted back.
    ASSERT_EQ(Db("UPDATE clients SET create_time = datetime('now', 'localtime', '-8 days') WHERE vin = 'VIN-B';"
                 "UPDATE clients SET create_time = datetime('now', 'localtime', '-40 days') WHERE vin = 'VIN-A';"),
              "");
    auto bold = [&](const char* aName) { return frame->PanelFilter()->findChild<TLinkLabel*>(aName)->font().bold(); };
    EXPECT_TRUE(bold("labf0"));
    struct Case {
        const char* label;
        QStringList vins;
    };
    const Case cases[] = {{"labf7", {}}, {"labf30", {"VIN-B"}}, {"labf0", {"VIN-A", "VIN-B"}}};
    for (const Case& c : cases) {
        ClickPeriod(c.label);
        QStringList vins;
        for (const auto& row : frame->Model()->Rows()) vins << row.Cells[0];
        EXPECT_EQ(vins, c.vins) << c.label;
        // Exactly one label is bold after a click, the clicked one.
        for (const char* name : {"labf0", "labf30", "labf7"})
            EXPECT_EQ(bold(name), QString::fromLatin1(name) == QString::fromLatin1(c.label)) << c.label << " " << name;
    }

    // A client the period hides cannot be selected; the selection stays.
    ClickPeriod("labf30");
    frame->SetSelectedClient(Client("VIN-B"));
    // VIN-A is 40 days old and not in the 30-day list, so its row is -1 and nothing is selected
    // anew.
    frame->SetSelectedClient(Client("VIN-A"));
    EXPECT_EQ(SelectedID(), "VIN-B");
    // A period that still lists the selected client keeps it selected.
    ClickPeriod("labf0");
    // VIN-B moved from row 0 to row 1 when VIN-A came back, so this holds only because the client
    // is found by its number.
    EXPECT_EQ(SelectedID(), "VIN-B");

    // The period in the desktop; loading takes effect at the next build.
    auto doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("xdsk"));
    const auto node = doc->Root()->ChildNodes()->GetItems(QStringLiteral("clientsf"));
    ClickPeriod("labf30");
    frame->DesktopSave(node);
    EXPECT_EQ(node->ChildNodes()->FindByNodeName("filter")->GetAttrs("date_period"), "30");
    // Built before loading, so it starts with period 0 and both clients. DesktopLoad changes only
    // the number of days, which is why two rows remain until UpdateAll applies the 30 days and
    // drops VIN-A.
    TSelectClientFrame other;
    other.DesktopLoad(node);
    EXPECT_EQ(other.DatePeriod(), 30);
    EXPECT_EQ(other.Model()->Rows().size(), 2u);
    other.UpdateAll();
    EXPECT_EQ(other.Model()->Rows().size(), 1u);
}

TEST_F(SelectClientFrameTest, SelectingARowShowsItsVisitsAndTheBlockLabelSelectsTheCurrentClient) {
    TRestorePointsFrame tree;
    frame->SetRestorePointsFrame(&tree);
    QStringList selections;
    frame->SetOnSelectClient([&](TSelectClientFrame* f) { selections << (f->SelectedClient() ? f->SelectedClient()->ClientID() : "-"); });
    frame->resize(700, 300);
    frame->show();

    ClickRow(1);
    EXPECT_EQ(selections, QStringList({"VIN-B"}));
    ASSERT_TRUE(tree.SelectedClient());
    EXPECT_EQ(tree.SelectedClient()->ClientID(), "VIN-B");
    EXPECT_EQ(tree.tvReps()->topLevelItemCount(), 1);

    TLinkLabel* label = frame->LabelFindBlock();
    EXPECT_EQ(label->text(), "Блок");
    EXPECT_FALSE(label->isEnabled());
    frame->SetCurrentClient(Client("VIN-A"));
    EXPECT_EQ(label->text(), "Блок: VIN-A");
    EXPECT_TRUE(label->isEnabled());
    MouseClick(label, QPoint(3, 3));
    EXPECT_EQ(SelectedID(), "VIN-A");
    EXPECT_EQ(tree.SelectedClient()->ClientID(), "VIN-A");
    EXPECT_EQ(tree.tvReps()->topLevelItemCount(), 3);

    // The refresh runs the selection handling too.
    frame->aRefresh()->trigger();
    // The second VIN-A comes from the refresh: the selected client is unchanged, yet the handling
    // runs again.
    EXPECT_EQ(selections, QStringList({"VIN-B", "VIN-A", "VIN-A"}));

    frame->SetCurrentClient(nullptr);
    EXPECT_EQ(label->text(), "Блок");
    EXPECT_FALSE(label->isEnabled());
    // A tree that is gone is forgotten.
    frame->SetRestorePointsFrame(nullptr);
    {
        TRestorePointsFrame shortLived;
        frame->SetRestorePointsFrame(&shortLived);
    }
    // Runs the selection handling after the tree's destruction. The frame's QPointer has become
    // null by then, so the tree step is skipped; a plain pointer would dangle here.
    ClickRow(1);
    EXPECT_EQ(frame->RestorePointsFrame(), nullptr);
}

TEST_F(SelectClientFrameTest, PictureShowsTheChosenPeriodPlainAndTheOthersAsLinks) {
    frame->SetCurrentClient(Client("VIN-A"));
    frame->SetSelectedClient(Client("VIN-A"));
    frame->resize(700, 240);
    frame->show();
    const QImage image = frame->grab().toImage().convertToFormat(QImage::Format_RGB32);
    SavePng(image, PicturePath(QStringLiteral("selectclientframe.png")));

    // Brings a label's rectangle into the frame's coordinates, which the grabbed image shares.
    auto labelRect = [&](QWidget* aLabel) { return QRect(aLabel->mapTo(frame.get(), QPoint(0, 0)), aLabel->size()); };
    auto linkColored = [](const QColor& c) { return c.rgb() == TLinkLabel::LinkColor().rgb(); };
    auto dark = [](const QColor& c) { return c.red() < 60 && c.green() < 60 && c.blue() < 60; };
    QWidget* all = frame->PeriodLabel(0);
    QWidget* month = frame->PeriodLabel(30);
    // A link's underline is one run of its colour under the whole caption.
    EXPECT_GT(CountPixels(image, labelRect(month), linkColored), month->fontMetrics().horizontalAdvance("За месяц") * 9 / 10);
    EXPECT_GT(CountPixels(image, labelRect(frame->LabelFindBlock()), linkColored), 40);
    // Period 0 is in effect from the start, so its label must show dark text and no link colour at
    // all.
    EXPECT_EQ(CountPixels(image, labelRect(all), linkColored), 0);
    EXPECT_GT(CountPixels(image, labelRect(all), dark), 20);
    // The selected row is highlighted across the list.
    QTreeView* list = frame->lvClients();
    // Column 3 is the first parameter column; a highlight there shows that the whole row is
    // selected and not just its first cell.
    const QRect row = list->visualRect(frame->Model()->index(0, 3)).translated(list->viewport()->mapTo(frame.get(), QPoint(0, 0)));
    const QColor highlight = list->palette().color(QPalette::Active, QPalette::Highlight);
    // The cell's text covers some of the highlight, so more than half of the pixels is enough.
    EXPECT_GT(CountPixels(image, row, [&](const QColor& c) { return c == highlight; }), row.width() * row.height() / 2);
}
