// The archive window over a client folder with a real SQLite index.

#include "clients/ui/selectclientform.h"

#include "testing/clientsuitesting.h"
#include "clients/ui/restorepointsframe.h"
#include "clients/ui/selectclientframe.h"
#include "foundation/xml/xmldocument.h"
#include "foundation/xml/xmltext.h"
#include "testing/pump.h"
#include "testing/widgetinput.h"

#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QTreeView>

using namespace dunel;

namespace {

// Gives each test a form bound to a desktop node of its own XML document, so a test can put layout
// state into `desktop` before Execute and read back what the form stored. The form exists only
// between the base class's SetUp and TearDown, because it works on the client folder that the base
// provides.
class SelectClientFormTest : public ClientsUiFixture {
protected:
    void SetUp() override {
        ClientsUiFixture::SetUp();
        form = std::make_unique<TSelectClientForm>();
        form->SetDesktopNode(desktop);
    }
    void TearDown() override {
        form.reset();
        ClientsUiFixture::TearDown();
    }

    QTreeWidget* Tree() { return form->RestorePointsFrame()->tvReps(); }
    // Returns the first item in tree order whose first column contains the text, so a short text
    // must not occur in an item above its target. Without a match the result is nullptr, which
    // Choose hands on unchecked.
    QTreeWidgetItem* NodeByText(const QString& aText) {
        for (QTreeWidgetItemIterator it(Tree()); *it; ++it)
            if ((*it)->text(0).contains(aText)) return *it;
        return nullptr;
    }
    void Choose(const QString& aText) { Tree()->setCurrentItem(NodeByText(aText)); }

    std::shared_ptr<TLyxXmlDocument> doc = std::make_shared<TLyxXmlDocument>(QStringLiteral("xdsk"));
    // Initialised from doc, so it has to stay declared after it.
    ILyxXmlNodePtr desktop = doc->Root()->ChildNodes()->GetItems(QStringLiteral("SelectClientForm"));
    std::unique_ptr<TSelectClientForm> form;
};

} // namespace

TEST_F(SelectClientFormTest, ModalChoiceRefusesVisitsAndMissingPackagesAndKeepsItsLayoutState) {
    // At 40 days old VIN-B falls outside the stored period of 30 days, which leaves one row for
    // the check of the list below.
    ASSERT_EQ(Db("UPDATE clients SET create_time = datetime('now', 'localtime', '-40 days') WHERE vin = 'VIN-B';"), "");
    LoadNodeFromXmlText(desktop,
                        "<SelectClientForm><clientsf><filter date_period=\"30\"/></clientsf>"
                        "<repsf><filter need_counts=\"0\"/><sort up=\"1\"/></repsf></SelectClientForm>",
                        true);
    // Queued before Execute because a modal Execute returns only after the window has closed; the
    // checks and clicks on the open window therefore have to run from this handler.
    fAnswers.QueueDialog([&](QDialog&) {
        EXPECT_EQ(form->windowTitle(), "Архив");
        // The stored period and count hold for the lists it opens with.
        EXPECT_EQ(form->SelectClientFrame()->Model()->Rows().size(), 1u);
        EXPECT_EQ(Tree()->topLevelItemCount(), 5);
        EXPECT_EQ(form->gbReps()->title(), " Посещения клиента: VIN-A ");

        struct Step {
            const char* node;
            const char* error; // "" for a choice that closes the window
        };
        // The order matters: the three refused choices need the window open, and the accepted one
        // closes it, so it comes last.
        const Step steps[] = {{"15 ", "Ничего не выбрано!"},
                              {"Т3", "Прошивка \"FW-GONE\" отсутствует!"},
                              {"0002", "Прошивка \"FW-OLD\" отсутствует!"},
                              {"Т2", ""}};
        for (const Step& s : steps) {
            fAnswers.Clear();
            // A step starting with '1' takes the text of the fourth top-level item, and its own
            // text serves only as a label in failure messages. The others are searched as written:
            // "0002" starts with '0', so it goes to NodeByText.
            Choose(s.node[0] == '1' ? Tree()->topLevelItem(3)->text(0) : QString::fromUtf8(s.node));
            form->btnSelect()->click();
            if (*s.error) {
                EXPECT_EQ(Errors(), QStringList({QString::fromUtf8(s.error)})) << s.node;
                EXPECT_TRUE(form->isVisible()) << s.node;
            }
        }
    });
    EXPECT_TRUE(form->Execute(Client("VIN-A"), true));
    EXPECT_EQ(form->RestorePointsFrame()->SelectedRestorePoint(), Point(3, 1));

    // Closing wrote the state back.
    fAnswers.QueueDialog([&](QDialog&) {
        // Turning the sort round and then cancelling shows that the state is stored on Cancel too:
        // the up="1" loaded above comes back as a bare sort node, while period and counts stay as
        // they were.
        form->RestorePointsFrame()->aSortDown()->trigger();
        form->btnCancel()->click();
    });
    EXPECT_FALSE(form->Execute(Client("VIN-A"), true));
    EXPECT_EQ(NodeToXmlText(desktop, -1, {}, {}),
              "<SelectClientForm><clientsf><filter date_period=\"30\"/></clientsf>"
              "<repsf><filter need_counts=\"0\"/><sort/></repsf></SelectClientForm>");
}

TEST_F(SelectClientFormTest, ToolWindowReportsTheChoiceAndClosesWhenItLosesTheFocus) {
    int selected = 0;
    form->SetOnSelect([&](TSelectClientForm* f) {
        ++selected;
        EXPECT_EQ(f->RestorePointsFrame()->SelectedDataFile(), File(0));
    });
    EXPECT_TRUE(form->Execute(Client("VIN-A"), false));
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->ModalMode());
    EXPECT_TRUE(form->windowFlags().testFlag(Qt::Tool));

    // A double-click on a data file is the choice.
    QTreeWidgetItem* file = NodeByText("Разгон");
    // The click position is in viewport coordinates, so the row has to be scrolled into view
    // before its rectangle is taken.
    Tree()->scrollToItem(file);
    MouseDoubleClick(Tree()->viewport(), QPoint(80, Tree()->visualItemRect(file).center().y()));
    EXPECT_EQ(selected, 1);
    EXPECT_FALSE(form->isVisible());

    // Another window taking the focus closes it; its own error box does not.
    form->Execute(Client("VIN-A"), false);
    // Activation arrives through the event loop; the window can lose the focus below only after it
    // has had it.
    ASSERT_TRUE(PumpUntil([&] { return form->isActiveWindow(); }));
    Choose(Tree()->topLevelItem(0)->text(0));
    form->btnSelect()->click();
    EXPECT_EQ(Errors(), QStringList({"Ничего не выбрано!"}));
    EXPECT_TRUE(form->isVisible());
    QWidget other;
    other.show();
    other.activateWindow();
    EXPECT_TRUE(PumpUntil([&] { return !form->isVisible(); }));
    // Still 1 from the double-click: neither the refused choice nor the closing by focus loss
    // reports a selection.
    EXPECT_EQ(selected, 1);
}

TEST_F(SelectClientFormTest, PictureAtTheDefaultSize) {
    fAnswers.QueueDialog([&](QDialog&) {
        EXPECT_EQ(form->size(), QSize(900, 600));
        const QImage image = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
        SavePng(image, PicturePath(QStringLiteral("selectclientform.png")));
        auto rectOf = [&](QWidget* w) { return QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size()); };
        // The list above the visits, the buttons below both, nothing outside the window.
        const QRect list = rectOf(form->SelectClientFrame()), visits = rectOf(form->gbReps());
        const QRect select = rectOf(form->btnSelect()), cancel = rectOf(form->btnCancel());
        EXPECT_LT(list.bottom(), visits.top());
        EXPECT_LT(visits.bottom(), select.top());
        EXPECT_LT(select.right(), cancel.left());
        for (const QRect& r : {list, visits, select, cancel}) EXPECT_TRUE(form->rect().contains(r));
        EXPECT_GE(list.height(), 100);
        EXPECT_GE(visits.height(), 100);
        // The chosen client and its newest point are highlighted in their lists.
        const QColor highlight = Tree()->palette().color(QPalette::Active, QPalette::Highlight);
        auto highlighted = [&](const QRect& r) { return CountPixels(image, r, [&](const QColor& c) { return c == highlight; }); };
        QTreeView* clients = form->SelectClientFrame()->lvClients();
        const QRect clientRow = clients->visualRect(form->SelectClientFrame()->Model()->index(0, 1))
                                    .translated(clients->viewport()->mapTo(form.get(), QPoint(0, 0)));
        EXPECT_GT(highlighted(clientRow), clientRow.width() * clientRow.height() / 2);
        const QRect pointRow =
            Tree()->visualItemRect(Tree()->currentItem()).translated(Tree()->viewport()->mapTo(form.get(), QPoint(0, 0)));
        // The bound is four pixel rows of the item's width: an item 300 wide needs more than 1200
        // highlighted pixels.
        EXPECT_GT(highlighted(pointRow), pointRow.width() * 4);
        form->btnCancel()->click();
    });
    form->Execute(Client("VIN-A"), true);
}
