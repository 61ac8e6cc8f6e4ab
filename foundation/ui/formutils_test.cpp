/*
 * Checks the placement routines on a bare XML element with invented lists of screens, so the
 * results do not depend on the desktop; WindowRoundTrip alone saves and loads real widgets. The
 * message boxes are answered by a handler set in their place, and the row and parent routines run
 * on small widget trees. Widgets and real screens are used, so a QApplication must exist before
 * the tests start.
 */
#include "foundation/ui/formutils.h"

#include "foundation/xml/xmldocument.h"
#include "testing/qstringprint.h"
#include "testing/qtprint.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTreeWidget>
#include <QWidget>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

QString Xml(const ILyxXmlDocumentPtr& aDoc) {
    auto saver = std::make_shared<TStringSaver>(QStringLiteral("\n"), QStringLiteral("  "));
    aDoc->Save(saver);
    return saver->Str();
}

// googletest builds the fixture anew for each test, so every test starts from a document without a
// stored placement.
class Placement : public ::testing::Test {
protected:
    ILyxXmlNodePtr Node() { return fDoc->Root()->ChildNodes()->GetItems(QStringLiteral("main")); }
    std::shared_ptr<TLyxXmlDocument> fDoc = std::make_shared<TLyxXmlDocument>(QStringLiteral("xdsk"));
};

} // namespace

TEST_F(Placement, WrittenAttributes) {
    const ILyxXmlNodePtr node = Node();
    WriteFormPlacement(node, 0, QRect(2020, 100, 800, 600), TMonitorPlacement{1, QRect(1920, 0, 1280, 1024)});
    EXPECT_EQ(node->GetAttrs(QStringLiteral("ws")), QStringLiteral("0"));
    EXPECT_EQ(node->GetAttrs(QStringLiteral("x")), QStringLiteral("2020"));
    EXPECT_EQ(node->GetAttrs(QStringLiteral("h")), QStringLiteral("600"));
    const ILyxXmlNodePtr mon = node->ChildNodes()->FindByNodeName(QStringLiteral("mon"));
    ASSERT_NE(mon, nullptr);
    EXPECT_EQ(mon->GetAttrs(QStringLiteral("num")), QStringLiteral("1"));
    EXPECT_EQ(mon->GetAttrs(QStringLiteral("x")), QStringLiteral("1920"));
    EXPECT_EQ(mon->GetAttrs(QStringLiteral("w")), QStringLiteral("1280"));

    // Maximised: only the state; the rest stays from before.
    WriteFormPlacement(node, 2, QRect(0, 0, 10, 10), std::nullopt);
    EXPECT_EQ(node->GetAttrs(QStringLiteral("ws")), QStringLiteral("2"));
    EXPECT_EQ(node->GetAttrs(QStringLiteral("x")), QStringLiteral("2020"));
    EXPECT_TRUE(node->HasChildNode(QStringLiteral("mon")));

    // Normal on the primary screen removes the earlier "mon".
    WriteFormPlacement(node, 0, QRect(10, 20, 300, 200), std::nullopt);
    EXPECT_FALSE(node->HasChildNode(QStringLiteral("mon")));
    EXPECT_EQ(ReadWindowState(node), 0);
    EXPECT_EQ(ReadPlacementBounds(node, {{0, QRect(0, 0, 1920, 1080)}}), QRect(10, 20, 300, 200));
}

TEST_F(Placement, BoundsFollowTheScreenTheyWereOn) {
    const ILyxXmlNodePtr node = Node();
    // A fresh element has neither "ws" nor "x", which must read as nothing stored rather than as
    // state 0 or a rectangle of zeros.
    EXPECT_EQ(ReadWindowState(node), std::nullopt);
    EXPECT_EQ(ReadPlacementBounds(node, {}), std::nullopt);

    WriteFormPlacement(node, 0, QRect(2020, 100, 800, 600), TMonitorPlacement{1, QRect(1920, 0, 1280, 1024)});
    const TMonitorPlacement primary{0, QRect(0, 0, 1920, 1080)};
    // The second screen moved to the left of the first.
    EXPECT_EQ(ReadPlacementBounds(node, {primary, {1, QRect(-1280, 0, 1280, 1024)}}), QRect(-1180, 100, 800, 600));
    // The second screen is gone and the one left is smaller: the position
    // relative to the lost screen is kept on the desktop.
    EXPECT_EQ(ReadPlacementBounds(node, {{0, QRect(0, 0, 1366, 768)}}), QRect(100, 100, 800, 600));

    // A window, frame included, comes back only onto the screens there
    // are: inside their available area (a panel at the bottom takes 28
    // pixels of the small screen), on the screen it overlaps most.
    struct Case {
        const char* Name;
        QRect Stored;
        QRect Expected;
    };
    const QList<TMonitorPlacement> small{{0, QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 740)}};
    const TMonitorPlacement left{0, QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)};
    const TMonitorPlacement right{1, QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)};
    const QList<TMonitorPlacement> two{left, right};
    // On the small screen an 800 x 600 window can start at most at x 1366 - 800 = 566 and y 740 -
    // 600 = 140. Windows that stick out at the left or top come to 0 there, and the one of 2000 x
    // 1000 is cut down to the whole 1366 x 740.
    const Case cases[] = {
        {"wholly right", QRect(3000, 100, 800, 600), QRect(566, 100, 800, 600)},
        {"wholly below", QRect(100, 900, 800, 600), QRect(100, 140, 800, 600)},
        {"wholly left and above", QRect(-900, -700, 800, 600), QRect(0, 0, 800, 600)},
        {"past the bottom right corner", QRect(1000, 500, 800, 600), QRect(566, 140, 800, 600)},
        {"title bar above the screen", QRect(200, -53, 800, 600), QRect(200, 0, 800, 600)},
        {"a pixel left of the corner", QRect(-1, -20, 800, 600), QRect(0, 0, 800, 600)},
        {"at the edges", QRect(0, 0, 1366, 740), QRect(0, 0, 1366, 740)},
        {"larger than the screen", QRect(-10, -10, 2000, 1000), QRect(0, 0, 1366, 740)},
        {"inside", QRect(300, 200, 640, 480), QRect(300, 200, 640, 480)},
    };
    for (const Case& c : cases) {
        // Passing no monitor drops any "mon", so Stored is taken as desktop coordinates; each pass
        // overwrites the bounds of the one before.
        WriteFormPlacement(node, 0, c.Stored, std::nullopt);
        EXPECT_EQ(ReadPlacementBounds(node, small), c.Expected) << c.Name;
    }
    // The first window fits no single screen but lies wholly in the two together, so it stays. The
    // second overlaps the left area by 220 x 240 and the right by 580 x 224, so it goes right, to
    // y 1024 - 300 = 724. The last overlaps neither and goes to the nearer one, at x 3200 - 800 =
    // 2400.
    const Case twoScreens[] = {
        {"across both, wholly on them", QRect(1500, 100, 800, 600), QRect(1500, 100, 800, 600)},
        {"mostly on the right one, past its bottom", QRect(1700, 800, 800, 300), QRect(1920, 724, 800, 300)},
        {"under the left one's panel", QRect(100, 1000, 800, 600), QRect(100, 440, 800, 600)},
        {"right of both", QRect(4000, 100, 800, 600), QRect(2400, 100, 800, 600)},
    };
    for (const Case& c : twoScreens) {
        WriteFormPlacement(node, 0, c.Stored, std::nullopt);
        EXPECT_EQ(ReadPlacementBounds(node, two), c.Expected) << c.Name;
    }
}

// The frame around the window is kept with its bounds, so the window
// itself comes back exactly where it was, whatever a window manager makes
// of a frame's position.
TEST_F(Placement, FrameMarginsComeBack) {
    const ILyxXmlNodePtr node = Node();
    // The rectangle includes the frame; the window itself is 800 x 600 at (100, 54), as 95 + 5 and
    // 27 + 27 give.
    WriteFormPlacement(node, 0, QRect(95, 27, 810, 632), std::nullopt, QMargins(5, 27, 5, 5));
    EXPECT_EQ(ReadPlacementFrame(node), QMargins(5, 27, 5, 5));
    EXPECT_EQ(ReadPlacementBounds(node, {{0, QRect(0, 0, 1366, 768)}}), QRect(95, 27, 810, 632));
    // Stored by an earlier version: no frame.
    node->Attributes()->DeleteByName(QStringLiteral("ft"));
    // Each side is read on its own, so the three that remain keep their values and the missing one
    // is 0.
    EXPECT_EQ(ReadPlacementFrame(node), QMargins(5, 0, 5, 5));
}

TEST_F(Placement, WindowRoundTrip) {
    QWidget form;
    form.setGeometry(40, 50, 320, 240);
    form.show();
    const ILyxXmlNodePtr node = Node();
    SaveFormPlacement(&form, node);
    EXPECT_EQ(node->GetAttrs(QStringLiteral("ws")), QStringLiteral("0"));
    EXPECT_FALSE(node->HasChildNode(QStringLiteral("mon")));

    QWidget other;
    LoadFormPlacement(&other, node);
    other.show();
    EXPECT_EQ(other.geometry(), form.geometry());
    EXPECT_EQ(other.frameGeometry(), form.frameGeometry());

    // Stored off the screen (the title bar above it): back inside it.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The default margins are all 0 and overwrite the saved ones, so the stored rectangle is the
    // window itself and the expected geometry needs no frame.
    WriteFormPlacement(node, 0, QRect(screen.right() - 100, screen.top() - 60, 320, 240), std::nullopt);
    QWidget moved;
    LoadFormPlacement(&moved, node);
    // QRect::right() is the last pixel inside, hence the + 1 to get the edge from which the 320
    // pixels are counted back.
    EXPECT_EQ(moved.geometry(), QRect(screen.right() + 1 - 320, screen.top(), 320, 240));

    form.showMaximized();
    SaveFormPlacement(&form, node);
    EXPECT_EQ(node->GetAttrs(QStringLiteral("ws")), QStringLiteral("2"));
    EXPECT_EQ(node->GetAttrs(QStringLiteral("w")), QStringLiteral("320"));

    QWidget maximised;
    maximised.setGeometry(5, 6, 200, 100);
    LoadFormPlacement(&maximised, node);
    EXPECT_TRUE(maximised.windowState().testFlag(Qt::WindowMaximized));
    // The stored 320 x 240 is not applied, because loading stops at a state that is not normal;
    // the window will return to its own 200 x 100.
    EXPECT_EQ(maximised.normalGeometry().size(), QSize(200, 100));

    // A stored size of 0 keeps the window's own.
    const ILyxXmlNodePtr sizeless = fDoc->Root()->AddChild(QStringLiteral("form"));
    // No "ws" and no size: the state is left alone, and the missing width and height read as 0,
    // which makes LoadFormPlacement move the window without resizing it.
    sizeless->a(QStringLiteral("x"), 30)->a(QStringLiteral("y"), 40);
    QWidget kept;
    kept.resize(150, 90);
    LoadFormPlacement(&kept, sizeless);
    EXPECT_EQ(kept.pos(), QPoint(30, 40));
    EXPECT_EQ(kept.size(), QSize(150, 90));
    // Reading has added the empty w and h. "ws" and the frame's attributes are not there, as their
    // readers ask HasAttribute first.
    EXPECT_TRUE(Xml(fDoc).contains(QStringLiteral("<form x=\"30\" y=\"40\" w=\"\" h=\"\"/>"))) << Xml(fDoc).toStdString();
}

TEST(MessageBoxes, AnswersComeFromTheHandler) {
    std::vector<TMessageBoxRequest> asked;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    // The handler captures asked and answer by reference: changing answer below changes the next
    // reply, and the handler must be taken out before the two go out of scope.
    const TMessageBoxHandler previous = SetMessageBoxHandler([&](const TMessageBoxRequest& r) {
        asked.push_back(r);
        return answer;
    });
    EXPECT_TRUE(AskYesNo(QStringLiteral("Есть несохраненные изменения, сохранить?"), QStringLiteral("Вопрос")));
    answer = QMessageBox::No;
    EXPECT_FALSE(AskYesNo(QStringLiteral("Удалить?"), QStringLiteral("Вопрос")));
    ShowErrorBox(QStringLiteral("Файл не найден"), QStringLiteral("Ошибка"));
    SetMessageBoxHandler(previous);

    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].Icon, QMessageBox::Question);
    EXPECT_EQ(asked[0].Text, QStringLiteral("Есть несохраненные изменения, сохранить?"));
    EXPECT_EQ(asked[0].Caption, QStringLiteral("Вопрос"));
    EXPECT_EQ(asked[0].Buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(asked[2].Icon, QMessageBox::Critical);
    EXPECT_EQ(asked[2].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

TEST(ListRows, ExchangeMovesContentAndSelection) {
    QTreeWidget list;
    list.setColumnCount(2);
    for (int i = 0; i < 3; ++i) {
        auto* row = new QTreeWidgetItem(QStringList{QStringLiteral("r%1").arg(i), QStringLiteral("s%1").arg(i)});
        row->setData(0, Qt::UserRole, i);
        row->setCheckState(0, i == 1 ? Qt::Checked : Qt::Unchecked);
        list.addTopLevelItem(row);
    }
    QTreeWidgetItem* r0 = list.topLevelItem(0);
    QTreeWidgetItem* r1 = list.topLevelItem(1);
    int changes = 0;
    // Connected after the rows are filled, so their creation is not counted. Item assignment alone
    // sends no signal, so the count checked below depends on the notification for each swapped
    // row.
    QObject::connect(&list, &QTreeWidget::itemChanged, [&] { ++changes; });
    r1->setSelected(true);

    // The selected row 1 moves up.
    ExchangeListItems(&list, 1, 0);
    EXPECT_EQ(list.topLevelItem(0), r0); // the row objects stay
    EXPECT_EQ(r0->text(0), QStringLiteral("r1"));
    EXPECT_EQ(r0->text(1), QStringLiteral("s1"));
    EXPECT_EQ(r0->data(0, Qt::UserRole).toInt(), 1);
    EXPECT_EQ(r0->checkState(0), Qt::Checked);
    EXPECT_EQ(r1->text(0), QStringLiteral("r0"));
    EXPECT_EQ(r1->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(r0->isSelected());
    EXPECT_FALSE(r1->isSelected());
    EXPECT_GE(changes, 2);

    ExchangeListItems(&list, 2, 2);
    EXPECT_EQ(list.topLevelItem(2)->text(0), QStringLiteral("r2"));
    // 3 equals the row count and -1 lies before the first row; both calls must return without
    // touching a row.
    ExchangeListItems(&list, 0, 3);
    ExchangeListItems(&list, -1, 0);
    EXPECT_EQ(r0->text(0), QStringLiteral("r1"));
    EXPECT_EQ(r1->text(0), QStringLiteral("r0"));
}

TEST(Parents, VisibleChain) {
    QWidget top;
    QWidget* middle = new QWidget(&top);
    QWidget* leaf = new QWidget(middle);
    EXPECT_FALSE(ParentsVisible(leaf)); // the window is not shown yet
    top.show();
    EXPECT_TRUE(ParentsVisible(leaf));
    leaf->hide();
    EXPECT_TRUE(ParentsVisible(leaf)); // its own visibility does not count
    middle->hide();
    // The window itself is still shown, so a look at the topmost ancestor alone would miss the
    // hidden one between.
    EXPECT_FALSE(ParentsVisible(leaf));
    EXPECT_TRUE(ParentsVisible(&top));
}
