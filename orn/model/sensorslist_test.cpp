/*
 * Tests the registry of sensor classes and the list that builds sensors from it. The class test
 * registers kinds out of order and compares the resulting captions. The list tests load sections,
 * save them as text and compare, and collect the event codes to see how far a load got. The last
 * test covers lookup, counting and the order in which a list is taken down, where the registry's
 * reference matters as much as the test's own.
 */
#include "orn/model/sensorslist.h"
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmltext.h"
#include "orn/model/computedsensors.h"
#include "orn/model/legacysensors.h"
#include "orn/model/modelregistration.h"
#include "testing/exceptiontext.h"
#include "testing/modeltab.h"
#include "testing/qtprint.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Saves into a new section node and renders it indented. Two lists can then be compared by their
// text, settings included.
QString SectionText(ISensorsList& aList) {
    auto section = std::make_shared<TLyxXmlNode>(QStringLiteral("Sensors"));
    aList.SaveToXML(section);
    return NodeToXmlText(section, 0, QStringLiteral("\n"), QStringLiteral("  "));
}

// Names in list order, with duplicates kept, so a test can check positions as well as content.
QStringList Names(ISensorsList& aList) {
    QStringList names;
    for (const ISensorPtr& sensor : aList.ToArray()) names << sensor->Name();
    return names;
}

} // namespace

// The place of a class in the registry must depend on its name and not on when it was registered,
// since the kinds come from more than one module.
TEST(SensorClasses, KeepTheirFixedOrderWhateverOrderTheyRegisterIn) {
    const TRegisteredLibraries model({{"orn_model", &RegisterOrnModel, &UnregisterOrnModel}});
    // Registers the model's classes for this test, which gives the eight captions expected below.
    const auto captions = [] {
        QStringList out;
        for (const TSensorClass* item : SensorClassesList().Items()) out << item->ClassName + u'=' + item->ClassTitle;
        return out;
    };
    const QStringList own{
        QStringLiteral("TBlockSensor=БЛОК: Чтение (основной режим)"),
        QStringLiteral("TBlockVarSizeSensor=Чтение данных переменного размера"),
        QStringLiteral("TBlockFlashSensor=БЛОК: Чтение/запись (основной режим)"),
        QStringLiteral("TEEPROMSensor=Чтение и запись EEPROM"),
        QStringLiteral("TEEPROMRingSensor=Чтение и запись EEPROM (кольцо)"),
        QStringLiteral("TCurrentTimeSensor=Текущее время"),
        QStringLiteral("TRandomSensor=Случайное число"),
        QStringLiteral("TAutoIncrementSensor=Автоувеличивающееся число"),
    };
    EXPECT_EQ(captions(), own);

    // The controller link registers its kinds later; they take their places
    // between, and a kind outside the known order goes last.
    const TSensorClass command = TSensorClass::Make<TSensor>(QStringLiteral("TNewBlockCommandSensor"), QStringLiteral("C"));
    const TSensorClass eeprom = TSensorClass::Make<TSensor>(QStringLiteral("TNewBlockEEPROMSensor"), QStringLiteral("E"));
    const TSensorClass other = TSensorClass::Make<TSensor>(QStringLiteral("TOtherSensor"), QStringLiteral("O"));
    // Registered in the wrong order on purpose, and one of them twice; the repeat must not add a
    // second entry.
    for (const TSensorClass* item : {&other, &command, &eeprom, &command}) SensorClassesList().Register(*item);
    QStringList expected = own;
    // Index 5 is just after the EEPROM ring sensor. The next insert counts from the list already
    // grown by one, so the current time sensor ends up at 7.
    expected.insert(5, QStringLiteral("TNewBlockEEPROMSensor=E"));
    expected.insert(6, QStringLiteral("TNewBlockCommandSensor=C"));
    expected << QStringLiteral("TOtherSensor=O");
    EXPECT_EQ(captions(), expected);
    // The very same object comes back: the registry refers to the class it was given and makes no
    // copy.
    EXPECT_EQ(SensorClassesList().FindClass(QStringLiteral("TNewBlockCommandSensor")), &command);
    // Class names are matched with their case.
    EXPECT_FALSE(SensorClassesList().FindClass(QStringLiteral("tnewblockcommandsensor")));
    // The three classes are locals of this test, so they must leave the registry before they are
    // destroyed. One call is enough for the class registered twice.
    for (const TSensorClass* item : {&other, &command, &eeprom}) SensorClassesList().Unregister(*item);
    EXPECT_EQ(captions(), own);
}

// Loads a section with one sensor of each of the model's eight classes, saves it, loads that text
// into a second list and saves again. Both texts must agree, and without indentation they must
// equal the text at the start.
TEST(SensorsList, SavedSectionLoadsBackToTheSameSection) {
    TModelTab tab;
    TCodesOf<ISensorsList> codes(tab.Sensors->Events());
    // Every setting with a value is written, defaults included.
    const QString text = QStringLiteral(
        "<Sensors>"
        "<s cn=\"TBlockSensor\" n=\"Блок\" g=\"Основные\"><p><p n=\"sz\">16</p><p n=\"r\">0A</p><p n=\"rc\">0B</p></p>"
        "<r a=\"1\" c=\"Блок целиком\" i=\"0-2,0x80-0x81\" e=\"3\"/></s>"
        "<s cn=\"TBlockVarSizeSensor\" n=\"Пер\"><p><p n=\"bs\">64</p><p n=\"r\">00</p><p n=\"rc\">00</p></p></s>"
        "<s cn=\"TBlockFlashSensor\" n=\"Флеш\"><p><p n=\"sz\">8</p><p n=\"r\">00</p><p n=\"rc\">00</p>"
        "<p n=\"w\">1C</p><p n=\"wc\">00</p><p n=\"d\">Привет</p></p></s>"
        "<s cn=\"TEEPROMSensor\" n=\"ЕЕ\"><p><p n=\"o\">1E10</p><p n=\"sz\">4</p><p n=\"bs\">32</p>"
        "<p n=\"r\">00</p><p n=\"w\">00</p></p></s>"
        "<s cn=\"TEEPROMRingSensor\" n=\"Кольцо\"><p><p n=\"o\">0000</p><p n=\"sz\">0</p><p n=\"bs\">16</p>"
        "<p n=\"r\">00</p><p n=\"w\">00</p></p></s>"
        "<s cn=\"TCurrentTimeSensor\" n=\"Время\"><p/></s>"
        "<s cn=\"TRandomSensor\" n=\"Случай\" g=\"Прочие\"><p/></s>"
        "<s cn=\"TAutoIncrementSensor\" n=\"Счёт\"><p/><r c=\"счётчик\"/></s>"
        "</Sensors>");
    tab.Sensors->LoadFromXML(ParseXmlNode(text));
    // One change from clearing the old list, one from the end of the load.
    EXPECT_EQ(codes.Codes, (std::vector<int32_t>{EVENT_CODE_CHANGE, EVENT_CODE_CHANGE}));
    const QString saved = SectionText(*tab.Sensors);

    // Uses the same registry without being registered in it, so the tab's list stays the one
    // others find.
    auto other = std::make_shared<TSensorsList>(&tab.Registry);
    other->LoadFromXML(ParseXmlNode(saved));
    EXPECT_EQ(SectionText(*other), saved);
    EXPECT_EQ(OneLineXml(ParseXmlNode(saved)), text);
    ASSERT_EQ(other->Count(), 8);
    // Text alone could match without being understood; this shows that the sz setting really
    // reached the sensor.
    EXPECT_EQ(other->GetItems(0)->DataSize(), 16);
    EXPECT_EQ(std::dynamic_pointer_cast<TSensor>(other->GetItems(7))->ClassName(), QStringLiteral("TAutoIncrementSensor"));

    // An empty section leaves an empty list.
    codes.Codes.clear();
    tab.Sensors->LoadFromXML(ParseXmlNode(QStringLiteral("<Sensors/>")));
    EXPECT_EQ(tab.Sensors->Count(), 0);
    EXPECT_EQ(codes.Codes, (std::vector<int32_t>{EVENT_CODE_CHANGE, EVENT_CODE_CHANGE}));
}

// The first sensor uses the older names and carries both settings elements. The second has both
// class attributes, and cn wins, giving a TRandomSensor. The third has an unknown cn and must stop
// the load, even though its ClassName is a registered one. The fourth is therefore never made.
TEST(SensorsList, LoadsOlderNamesPassesOverCommentsAndStopsAtAnUnknownClass) {
    TModelTab tab;
    TCodesOf<ISensorsList> codes(tab.Sensors->Events());
    const QString text = QStringLiteral(
        "<Sensors>"
        "<s ClassName=\"TBlockSensor\" Name=\"Старый\" Group=\"Г\"><Props><p Name=\"BufSize\">5</p><p n=\"r\">7</p></Props>"
        "<p><p n=\"sz\">9</p></p></s>"
        "<!-- a comment between the sensors describes none -->"
        "<s cn=\"TRandomSensor\" ClassName=\"TBlockSensor\" n=\"Оба\"/>"
        "<s cn=\"TFooSensor\" n=\"x&amp;y\" ClassName=\"TBlockSensor\"/>"
        "<s cn=\"TRandomSensor\" n=\"после\"/>"
        "</Sensors>");
    EXPECT_EQ(ExceptionText([&] { tab.Sensors->LoadFromXML(ParseXmlNode(text)); }),
              QStringLiteral("Exception:Sensor class not found - cn=\"TFooSensor\" n=\"x&amp;y\" ClassName=\"TBlockSensor\""));
    // The sensors made before stay; the final notification is not sent.
    EXPECT_EQ(Names(*tab.Sensors), (QStringList{QStringLiteral("Старый"), QStringLiteral("Оба")}));
    // The single change comes from clearing the list at the start.
    EXPECT_EQ(codes.Codes, std::vector<int32_t>{EVENT_CODE_CHANGE});
    auto old = std::dynamic_pointer_cast<TBlockSensor>(tab.Sensors->GetItems(0));
    ASSERT_TRUE(old);
    EXPECT_EQ(old->Group(), QStringLiteral("Г"));
    EXPECT_EQ(old->DataSize(), 5); // only the older settings element is read
    EXPECT_EQ(old->CMDRead(), 7);
    EXPECT_TRUE(std::dynamic_pointer_cast<TRandomSensor>(tab.Sensors->GetItems(1)));

    // With no class attribute at all the load fails in the same way, and the message shows what
    // attributes there are.
    EXPECT_EQ(ExceptionText([&] { tab.Sensors->LoadFromXML(ParseXmlNode(QStringLiteral("<Sensors><s n=\"z\"/></Sensors>"))); }),
              QStringLiteral("Exception:Sensor class not found - n=\"z\""));
}

// Goes through the list's life with sensors made directly: refused construction, lookup, counting,
// clearing and destruction.
TEST(SensorsList, FindsCountsAndPublishes) {
    EXPECT_EQ(ExceptionText([] { TSensorsList list(nullptr); }),
              QStringLiteral("ENotAssigned:TSensorsList: \"aInterfaceContainer\" not assigned!"));
    TModelTab tab;
    EXPECT_EQ(ExceptionText([] { TBlockSensor::Class().Create(nullptr, QStringLiteral("x")); }),
              QStringLiteral("ENotAssigned:TBlockSensor: \"aOwner\" not assigned!"));
    EXPECT_EQ(tab.Sensors->GetHistoryPresentCount(), 0);
    auto a = tab.Add<TBlockVarSizeSensor>(QStringLiteral("A"));
    auto b = tab.Add<TRandomSensor>(QStringLiteral("B"));
    // Inserted at index 1 under a name already taken. The list accepts it, and FindByName must
    // still give the first of the two.
    TBlockSensor::Class().Create(tab.Sensors, QStringLiteral("A"), 1);
    EXPECT_EQ(Names(*tab.Sensors), (QStringList{QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(tab.Sensors->FindByName(QStringLiteral("A")), a);
    EXPECT_FALSE(tab.Sensors->FindByName(QStringLiteral("b")));
    // Two of the three sensors want history without having been told to.
    EXPECT_EQ(tab.Sensors->GetHistoryPresentCount(), 2);
    EXPECT_EQ(tab.Sensors->DataIndex(), tab.DataIndex);
    EXPECT_EQ(a->Owner(), tab.Sensors);
    EXPECT_EQ(a->InterfaceContainer(), &tab.Registry);

    TCodesOf<ISensorsList> codes(tab.Sensors->Events());
    // Nothing pending: no wait and no log.
    tab.Log->Clear();
    // With no request pending the call returns before its first log line.
    tab.Sensors->WaitingForAllRequestsToComplete();
    EXPECT_TRUE(tab.Log->Texts().isEmpty());
    tab.Sensors->Clear();
    EXPECT_EQ(tab.Sensors->Count(), 0);
    tab.Sensors.reset();
    // The registry also holds the list. Only when this reference goes too is the list destroyed
    // and its destroy event published.
    Unreg<ISensorsList>(tab.Registry);
    EXPECT_EQ(codes.Codes, (std::vector<int32_t>{EVENT_CODE_CHANGE, EVENT_CODE_DESTROY}));
    // The test's own pointer keeps the sensor alive past its list, and its owner then reads as
    // null.
    EXPECT_FALSE(b->Owner());

    Unreg<IDataIndexProvider>(tab.Registry);
    // Making the list succeeds without the data index service; the missing interface is noticed
    // only when DataIndex looks it up.
    TSensorsList list(&tab.Registry);
    EXPECT_EQ(ExceptionText([&] { list.DataIndex(); }),
              QStringLiteral("EInterfaceNotFound:Interface \"IDataIndexProvider\" not found!"));
}
