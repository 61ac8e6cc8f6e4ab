#include "testing/indicatortesting.h"

#include "controls/lyxgridpanel.h"
#include "orn/model/showevents.h"
#include "testing/exceptiontext.h"
#include "testing/firmwarefixture.h"
#include "testing/gridcells.h"
#include "testing/qstringprint.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

using namespace dunel;

namespace {

class TNoticeStandIn final : public IShowEvents {
public:
    void Info(const QString&) override {}
};

// The names of the indicators directly under aParent, in order.
QStringList ChildNames(QWidget* aParent) {
    QStringList names;
    for (QObject* child : aParent->children())
        if (auto* indicator = dynamic_cast<IIndicator*>(child)) names << indicator->IndicatorName();
    return names;
}

} // namespace

TEST(IndicatorsContainer, FillsTheTabsPlacesInTheTabsOrder) {
    QWidget host;
    const auto container = TIndicatorsContainer::Make(&host);
    TTabOptions options{.Parts = {tpSensors, tpParameters, tpRules}};
    QStringList ran;
    options.Places.Styles = [&](TMainTabServices&) { ran << "styles before"; };
    container->FillPlaces(options.Places, std::make_shared<TNoticeStandIn>());
    EXPECT_EQ(ExceptionText([&] { container->InterfaceContainer(); }),
              "Exception:TIndicatorsContainer: InterfaceContainer not assigned!");
    const TMainTabServices services(std::move(options));
    EXPECT_EQ(services.Order(), (QStringList{"IIndicatorsContainer", "IIndicatorsList", "IDataIndexProvider", "IHistoryEnabled",
                                             "IDevMode", "IFirmwareModified", "IWorkMode", "ISysVars", "IIndicatorStylesHolder",
                                             "ISensorsList", "IParametersList", "IShowEvents", "IRules"}));
    EXPECT_EQ(ran, QStringList{"styles before"});
    auto& registry = const_cast<TMainTabServices&>(services).Registry();
    EXPECT_EQ(Get<IIndicatorsContainer>(registry), container);
    EXPECT_EQ(Get<IIndicatorsList>(registry), container->IndicatorsList());
    EXPECT_EQ(Get<IIndicatorStylesHolder>(registry), container->StylesHolder());
    EXPECT_EQ(&container->InterfaceContainer(), &registry);
    EXPECT_FALSE(container->CanDevelop());
    EXPECT_EQ(ExceptionText([&] { container->Develop(); }), "Exception:Функции разработчика не доступны!");
}

TEST(IndicatorsContainer, AnUnknownKindIsLeftOutAndTheRestLoads) {
    TIndicatorTestTab tab;
    const TScopedIndicatorKind kind(nullptr, TTextValueIndicator::Class(), QStringLiteral("Тест"), QStringLiteral("ttv"));
    tab.Log->Clear();
    const IIndicatorPtr top = tab.Container->AddControl(tab.Host.get(), TTextValueIndicator::Class(), ParseXmlNode(QStringLiteral(
        R"(<c n="top"><Controls>)"
        R"(<c cn="ttv" n="a"/><c cn="gauge2000" n="lost" x="1"/><c ClassName="TTextValueIndicator" n="b"/>)"
        R"(<c cn="ttv" ClassName="TOther" n="c"><Controls><c cn="ttv" n="inner"/></Controls></c>)"
        R"(</Controls></c>)")));
    EXPECT_EQ(ChildNames(top->GetControl()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(tab.List()->Count(), 5);
    EXPECT_EQ(tab.List()->FindByName("inner")->ParentControl(), tab.List()->FindByName("c")->GetControl());
    EXPECT_EQ(tab.Log->Texts(TLogEventType::etError), QStringList{"Class not found: cn=\"gauge2000\" n=\"lost\" x=\"1\""});

    // Loading again replaces the children.
    top->Load();
    tab.Container->LoadControlProps(top);
    EXPECT_EQ(ChildNames(top->GetControl()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(tab.List()->Count(), 5);
}

TEST(IndicatorsContainer, GridChildrenTakeTheirCells) {
    TIndicatorTestTab tab;
    const TScopedIndicatorKind kind(nullptr, TTextValueIndicator::Class(), QStringLiteral("Тест"), QStringLiteral("ttv"));
    auto* grid = new TLyxGridPanel(tab.Host.get());
    grid->setGeometry(0, 0, 240, 120);
    grid->SetColCount(6);
    grid->SetRowCount(4);
    grid->show();
    const auto add = [&](const char* aElement) {
        return tab.Container->AddControl(grid, TTextValueIndicator::Class(), ParseXmlNode(QString::fromUtf8(aElement)));
    };
    // A block running past the grid moves back in; its span stays.
    const IIndicatorPtr wide = add(R"(<c n="wide" x="5" xw="3" y="3" yh="2"/>)");
    EXPECT_EQ(grid->FindControlGridCell(wide->GetControl())->Bounds(), (TGridCell{.Col = 3, .Row = 2, .ColSize = 3, .RowSize = 2}));
    EXPECT_EQ(wide->GetControl()->geometry(), QRect(120, 60, 120, 60));
    // One asked for without a place is refused (placed before it is
    // loaded, it is named by its class then).
    EXPECT_TRUE(ExceptionText([&] { add(R"(<c n="nowhere"/>)"); }).startsWith("Exception:Нет места для индикатора: #TTextValueIndicator"));
    EXPECT_EQ(tab.List()->FindByName("nowhere"), nullptr);

    // A new element is placed on the first free cells and names its kind.
    const ILyxXmlNodePtr controls = ParseXmlNode(QStringLiteral("<Controls/>"));
    const IIndicatorPtr made = tab.Container->NewControl(grid, TTextValueIndicator::Class(), controls);
    EXPECT_EQ(OneLineXml(controls), R"(<Controls><c x="0" y="0" xw="1" yh="1" cn="ttv"/></Controls>)");
    EXPECT_EQ(grid->FindControlGridCell(made->GetControl())->Bounds(), (TGridCell{.Col = 0, .Row = 0, .ColSize = 1, .RowSize = 1}));
    EXPECT_EQ(ExceptionText([&] { tab.Container->NewControl(grid, TTextValueIndicator::Class(), nullptr); }),
              "Exception:AControlsXMLNode not assigned!");
}

// Cells are outside input: what lies outside the grid or over a cell placed
// before it goes to the first free block of its size, or is left out when
// there is none; the rest of the dashboard loads either way.
TEST(IndicatorsContainer, CellsOutsideTheGridOrOverAnotherMoveToAFreeOne) {
    TIndicatorTestTab tab;
    const TScopedIndicatorKind kind(nullptr, TTextValueIndicator::Class(), QStringLiteral("Тест"), QStringLiteral("ttv"));
    const auto cell = [](const char* aName, int aX, int aY, int aW, int aH) {
        return QStringLiteral(R"(<c cn="ttv" n="%1" x="%2" y="%3" xw="%4" yh="%5"/>)").arg(QString::fromUtf8(aName)).arg(aX).arg(aY).arg(aW).arg(aH);
    };
    tab.Log->Clear();
    const IIndicatorPtr root = tab.Container->BuildRootPanel(
        tab.Host.get(), ParseXmlNode(QStringLiteral(R"(<RootPanel><prs><p n="grid"><p n="c"><v>6</v></p><p n="r"><v>4</v></p></p></prs><Controls>)") +
                                     cell("a", 0, 0, 2, 2) + cell("over", 1, 1, 2, 2) + cell("neg", -1, 0, 1, 1) + cell("zero", 2, 2, 0, 1) +
                                     cell("wide", 0, 0, 9, 1) + cell("past", 5, 3, 3, 1) + cell("full", 0, 3, 4, 1) + cell("last", 0, 3, 1, 1) +
                                     QStringLiteral("</Controls></RootPanel>")));
    auto* grid = dynamic_cast<TLyxGridPanel*>(root->GetControl());
    const auto placed = [&](const char* aName) {
        const IIndicatorPtr indicator = tab.List()->FindByName(QString::fromUtf8(aName));
        return indicator ? grid->FindControlGridCell(indicator->GetControl())->Bounds() : TGridCell{-1, -1, 0, 0};
    };
    for (const auto& [name, block] : std::vector<std::pair<const char*, TGridCell>>{
             {"a", {.Col = 0, .Row = 0, .ColSize = 2, .RowSize = 2}},
             {"over", {.Col = 2, .Row = 0, .ColSize = 2, .RowSize = 2}},
             {"neg", {.Col = 4, .Row = 0, .ColSize = 1, .RowSize = 1}},
             {"zero", {.Col = 5, .Row = 0, .ColSize = 1, .RowSize = 1}},
             {"wide", {.Col = 0, .Row = 2, .ColSize = 6, .RowSize = 1}},
             {"past", {.Col = 3, .Row = 3, .ColSize = 3, .RowSize = 1}},
             {"full", {.Col = -1, .Row = -1, .ColSize = 0, .RowSize = 0}},
             {"last", {.Col = 0, .Row = 3, .ColSize = 1, .RowSize = 1}}})
        EXPECT_EQ(placed(name), block) << name;
    EXPECT_EQ(tab.Log->Texts(TLogEventType::etWarning),
              (QStringList{"Индикатор \"over\": ячейка (столбец 1, строка 1, 2 x 2) занята другим индикатором; индикатор помещён в ячейку (столбец 2, строка 0, 2 x 2)",
                           "Индикатор \"neg\": ячейка (столбец -1, строка 0, 1 x 1) вне сетки панели; индикатор помещён в ячейку (столбец 4, строка 0, 1 x 1)",
                           "Индикатор \"zero\": ячейка (столбец 2, строка 2, 0 x 1) вне сетки панели; индикатор помещён в ячейку (столбец 5, строка 0, 1 x 1)",
                           "Индикатор \"wide\": ячейка (столбец -3, строка 0, 9 x 1) вне сетки панели; индикатор помещён в ячейку (столбец 0, строка 2, 6 x 1)",
                           "Индикатор \"full\": ячейка (столбец 0, строка 3, 4 x 1) занята другим индикатором, свободной ячейки нет; индикатор пропущен"}));
    // The element left out stays in the document.
    EXPECT_TRUE(OneLineXml(root->XML()).contains(R"(n="full")"));
}

namespace {

// Dashboards as package files bring them: the root panel's element written
// by the program's saver and read back, then built into a tab.
class PackageDashboard : public ::testing::Test {
protected:
    TIndicatorTestTab tab;
    TScopedIndicatorKind kind{nullptr, TTextValueIndicator::Class(), QStringLiteral("Тест"), QStringLiteral("ttv")};
    QTemporaryDir folder;

    // A root panel of aCols x aRows (texts as the package holds them)
    // around aControls.
    static QString RootPanel(const QString& aCols, const QString& aRows, const QString& aControls = QString()) {
        return QStringLiteral(R"(<RootPanel n="root"><prs><p n="grid"><p n="c"><v>%1</v></p><p n="r"><v>%2</v></p></p></prs>)"
                              R"(<Controls>%3</Controls></RootPanel>)")
            .arg(aCols, aRows, aControls);
    }
    static QString Cell(const char* aName, int64_t aX, int64_t aY, int64_t aW, int64_t aH) {
        return QStringLiteral(R"(<c cn="ttv" n="%1" x="%2" y="%3" xw="%4" yh="%5"/>)")
            .arg(QString::fromUtf8(aName)).arg(aX).arg(aY).arg(aW).arg(aH);
    }
    IIndicatorPtr Build(const QString& aRootPanel) {
        auto firmware = std::make_shared<TFirmware>();
        firmware->Props()->SetID(QStringLiteral("HOSTILE"));
        SetFixtureSection(firmware->VisualXML(), QStringLiteral("RootPanel"), aRootPanel);
        const IFirmwarePtr loaded = SavedAndLoadedFirmware(firmware, folder.path());
        tab.Log->Clear();
        return tab.Container->BuildRootPanel(tab.Host.get(),
                                             loaded->VisualXML()->ChildNodes()->GetItems(QStringLiteral("RootPanel")));
    }
    // Where the indicator of that name stands; none when it was left out.
    TGridCell Placed(const char* aName) {
        const IIndicatorPtr indicator = tab.List()->FindByName(QString::fromUtf8(aName));
        if (!indicator) return TGridCell{-1, -1, 0, 0};
        auto* grid = dynamic_cast<TLyxGridPanel*>(indicator->GetControl()->parentWidget());
        return grid->FindControlGridCell(indicator->GetControl())->Bounds();
    }
};

} // namespace

// More columns or rows than a screen has pixels cannot be shown: such a
// panel, the root one or one inside it, stops the load with its name
// instead of the process growing until the system ends it.
TEST_F(PackageDashboard, GridSizesBeyondWhatAScreenShowsAreRefused) {
    const QString inner = QStringLiteral(R"(<c cn="TDunelGridPanel" n="inner" x="0" y="0" xw="2" yh="2">)"
                                         R"(<prs><p n="grid"><p n="c"><v>100000</v></p><p n="r"><v>2</v></p></p></prs></c>)");
    const struct {
        QString Panel;
        QString Error;
    } cases[] = {
        {RootPanel("2000000000", "2000000000"), R"(Exception:Панель "root": столбцов 2000000000, больше допустимых 8192)"},
        {RootPanel("100000000", "4"), R"(Exception:Панель "root": столбцов 100000000, больше допустимых 8192)"},
        {RootPanel("4", "8193"), R"(Exception:Панель "root": строк 8193, больше допустимых 8192)"},
        {RootPanel("4", "4", inner), R"(Exception:Панель "inner": столбцов 100000, больше допустимых 8192)"},
        {RootPanel("8192", "8192", Cell("v", 8191, 8191, 1, 1)), "no exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Panel.toStdString());
        EXPECT_EQ(ExceptionText([&] { Build(c.Panel); }), c.Error);
    }
    auto* grid = dynamic_cast<TLyxGridPanel*>(tab.Container->RootPanel()->GetControl());
    EXPECT_EQ(grid->ColCount(), 8192);
    EXPECT_EQ(grid->RowCount(), 8192);
    EXPECT_EQ(Placed("v"), (TGridCell{.Col = 8191, .Row = 8191, .ColSize = 1, .RowSize = 1}));
}

// Cells at the ends of the integers: a start past the grid moves back in,
// a span that cannot fit or is not positive goes to the first free block
// of what the grid can hold, or is left out; nothing overflows.
TEST_F(PackageDashboard, CellsAtTheEndsOfTheIntegersStayInTheGrid) {
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    Build(RootPanel("6", "4",
                    Cell("far", kMax, 0, 1, 1) + Cell("down", 0, kMax, 1, 1) + Cell("wide", 1, 0, kMax, 1) +
                        Cell("low", kMin, kMin, 1, 1) + Cell("neg", 2, 2, kMin, kMin) + Cell("tall", 0, 0, 1, kMax)));
    for (const auto& [name, block] : std::vector<std::pair<const char*, TGridCell>>{
             {"far", {.Col = 5, .Row = 0, .ColSize = 1, .RowSize = 1}},
             {"down", {.Col = 0, .Row = 3, .ColSize = 1, .RowSize = 1}},
             {"wide", {.Col = 0, .Row = 1, .ColSize = 6, .RowSize = 1}},
             {"low", {.Col = 0, .Row = 0, .ColSize = 1, .RowSize = 1}},
             {"neg", {.Col = 1, .Row = 0, .ColSize = 1, .RowSize = 1}},
             {"tall", {.Col = -1, .Row = -1, .ColSize = 0, .RowSize = 0}}})
        EXPECT_EQ(Placed(name), block) << name;
    EXPECT_EQ(tab.Log->Texts(TLogEventType::etWarning),
              (QStringList{"Индикатор \"far\": ячейка (столбец 2147483647, строка 0, 1 x 1) вне сетки панели; "
                           "индикатор помещён в ячейку (столбец 5, строка 0, 1 x 1)",
                           "Индикатор \"down\": ячейка (столбец 0, строка 2147483647, 1 x 1) вне сетки панели; "
                           "индикатор помещён в ячейку (столбец 0, строка 3, 1 x 1)",
                           "Индикатор \"wide\": ячейка (столбец -2147483641, строка 0, 2147483647 x 1) вне сетки панели; "
                           "индикатор помещён в ячейку (столбец 0, строка 1, 6 x 1)",
                           "Индикатор \"low\": ячейка (столбец -2147483648, строка -2147483648, 1 x 1) вне сетки панели; "
                           "индикатор помещён в ячейку (столбец 0, строка 0, 1 x 1)",
                           "Индикатор \"neg\": ячейка (столбец 2, строка 2, -2147483648 x -2147483648) вне сетки панели; "
                           "индикатор помещён в ячейку (столбец 1, строка 0, 1 x 1)",
                           "Индикатор \"tall\": ячейка (столбец 0, строка -2147483643, 1 x 2147483647) вне сетки панели, "
                           "свободной ячейки нет; индикатор пропущен"}));
}

// A grid of no or fewer than one column or row is shown with one, and the
// log says so once for each.
TEST_F(PackageDashboard, GridSizesBelowOneAreTakenAsOneAndSaid) {
    const IIndicatorPtr root = Build(RootPanel("-5", "-2147483647", Cell("a", 0, 0, 1, 1)));
    auto* grid = dynamic_cast<TLyxGridPanel*>(root->GetControl());
    EXPECT_EQ(grid->ColCount(), 1);
    EXPECT_EQ(grid->RowCount(), 1);
    EXPECT_EQ(Placed("a"), (TGridCell{.Col = 0, .Row = 0, .ColSize = 1, .RowSize = 1}));
    EXPECT_EQ(tab.Log->Texts(TLogEventType::etWarning),
              (QStringList{"Панель \"root\": столбцов -5, меньше 1; взято 1", "Панель \"root\": строк -2147483647, меньше 1; взято 1"}));
    Build(RootPanel("0", "4"));
    EXPECT_EQ(tab.Log->Texts(TLogEventType::etWarning), QStringList{"Панель \"root\": столбцов 0, меньше 1; взято 1"});
}

// An element without a place is left out like any other that cannot be
// placed: once in the log with its name, the rest loads, and the element
// stays in the document.
TEST_F(PackageDashboard, AnElementWithoutAPlaceIsLeftOutAndTheRestLoads) {
    const IIndicatorPtr root =
        Build(RootPanel("6", "4", Cell("a", 0, 0, 1, 1) + QStringLiteral(R"(<c cn="ttv" n="noplace" y="1"/>)") + Cell("b", 1, 0, 1, 1)));
    EXPECT_EQ(ChildNames(root->GetControl()), (QStringList{"a", "b"}));
    EXPECT_EQ(tab.Log->Texts(TLogEventType::etWarning),
              QStringList{"Индикатор \"noplace\": не найдены данные позиции; индикатор пропущен"});
    EXPECT_TRUE(tab.Log->Texts(TLogEventType::etError).isEmpty());
    EXPECT_TRUE(OneLineXml(root->XML()).contains(R"(<c cn="ttv" n="noplace" y="1"/>)"));
}

// Loaded indicators take their tab order from their settings one after
// the other, each where it asks among those before it (0 when it asks
// nothing), and the stored orders of the others follow the renumbering.
TEST_F(PackageDashboard, IndicatorsTakeTheirTabOrderInTheOrderTheyLoad) {
    const auto cell = [](const char* aName, int aX, const char* aTabOrder) {
        const QString order = aTabOrder ? QStringLiteral(R"(<prs><p n="c"><p n="to"><v>%1</v></p></p></prs>)").arg(QString::fromUtf8(aTabOrder))
                                        : QString();
        return QStringLiteral(R"(<c cn="ttv" n="%1" x="%2" y="0">%3</c>)").arg(QString::fromUtf8(aName)).arg(aX).arg(order);
    };
    Build(RootPanel("6", "1", cell("a", 0, "5") + cell("b", 1, nullptr) + cell("c", 2, "1") + cell("d", 3, "9")));
    const auto indicator = [&](const QString& aName) {
        return dynamic_cast<TIndicatorCustomControl*>(tab.List()->FindByName(aName)->GetControl());
    };
    const QStringList order{"b", "c", "a", "d"};
    for (int i = 0; i < order.size(); ++i) EXPECT_EQ(indicator(order[i])->TabOrder(), i) << order[i].toStdString();
    const auto stored = [&](const char* aName) {
        return indicator(QString::fromUtf8(aName))->Props()->FindPropertyByFullName(QStringLiteral("c\\TabOrder"))->Value();
    };
    EXPECT_EQ(stored("a"), "2");
    EXPECT_EQ(stored("b"), "");
    EXPECT_EQ(stored("c"), "1");
    EXPECT_EQ(stored("d"), "9") << "the last one keeps what it asked";

    // Many, asking all over: the order is that of inserting one after the
    // other into a list.
    QString many;
    QStringList expected;
    for (int i = 0; i < 60; ++i) {
        const int asked = (i * 7) % 23;
        const QString name = QStringLiteral("m%1").arg(i);
        many += cell(name.toUtf8().constData(), i, QByteArray::number(asked).constData());
        expected.insert(std::min<qsizetype>(asked, expected.size()), name);
    }
    Build(RootPanel("60", "1", many));
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(indicator(expected[i])->TabOrder(), i) << expected[i].toStdString();
}
