// The packet-protocol sensor kinds against the simulated controller: each
// request runs at once on a session over a virtual line, so what the sensor
// asked for and what it merged are exact.

#include "testing/instantblock.h"
#include "block/newblocksensors.h"
#include "block/writefirmwarerequest.h"
#include "testing/exceptiontext.h"
#include "testing/modeltab.h"
#include "testing/qtprint.h"
#include "testing/testbytes.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

// Byte i is i * aStep + 3 cut to eight bits, so neighbours differ and a byte merged at the wrong
// place shows up. Ramp(40) reaches 255 at index 36 and wraps to 6 at index 37. Tests call it again
// with the same arguments to get the expected bytes.
TBytes Ramp(size_t aCount, int aStep = 7) {
    TBytes out(aCount);
    for (size_t i = 0; i < aCount; ++i) out[i] = static_cast<uint8_t>(i * aStep + 3);
    return out;
}

// The two leading bytes are the announced size, low byte first, and they count themselves: 0x000C
// is 2 + 10. A variable size sensor is expected to end up with the ten bytes behind them.
const TBytes kVarBlock = Cat({H("0C 00"), Ramp(10, 11)});

// Gives each test a fresh controller. The first two arguments of DefineBlock are the commands that
// start and continue a read, the ones the tests put into "r" and "rc". The EEPROM ramp starts at
// offset 0x10 of the area, which the sensors address as 0x1E10.
TSimController SensorController() {
    TSimController sim;
    sim.DefineBlock(0x20, 0x21, Ramp(40));
    sim.DefineBlock(0x22, 0x23, Ramp(8, 3));
    sim.DefineBlock(0x24, 0x25, kVarBlock);
    // Command 0x17 takes a two-byte address, low byte first, and then the bytes to store, so "10
    // 00 AB CD" puts AB CD at RAM offset 0x10.
    sim.DefineAddressed(0x17, TSimArea::smaRAM, TSimAccess::sacWrite);
    sim.WriteArea(TSimArea::smaEEPROM, 0x10, Ramp(16, 5));
    return sim;
}

// Reduces the received packets to their command bytes in order of arrival, so that one comparison
// checks both which commands were sent and how many.
std::vector<int> SentCommands(const TSimController& aSim) {
    std::vector<int> out;
    for (const TSimPacket& p : aSim.Received()) out.push_back(p.Command());
    return out;
}

// ---- programming and package stand-ins ------------------------------------------

class TProgrammingStandIn final : public TCustomRequest, public IWriteFirmwareRequest {
public:
    // Running the request does nothing. What the tests look at is what was put into its lists and
    // how often Start was called.
    void Execute(const std::shared_ptr<IBlockOperate>&) override {}
    QString ClassName() const override { return QStringLiteral("TProgrammingStandIn"); }
    std::shared_ptr<IList<IEEPROMData>> EEPROM() override { return fEEPROM; }
    std::shared_ptr<IList<IImageData>> ImageDataList() override { return fImages; }
    QString FirmwareID() override { return {}; }
    void SetFirmwareID(const QString&) override {}
    TWriteFirmwareID WriteFirmwareID() override { return wfNone; }
    void SetWriteFirmwareID(TWriteFirmwareID) override {}
    bool Start(const std::shared_ptr<TInterfaceContainer>& aInterfaceContainer) override {
        ++Starts;
        // Kept as a bare pointer because the tests merely compare it with the address of the tab's
        // registry.
        StartedWith = aInterfaceContainer.get();
        return StartResult;
    }

    int Starts = 0;
    TInterfaceContainer* StartedWith = nullptr;
    // What Start reports. The provider overwrites it when it creates the request, so a test
    // chooses the outcome through NextStartResult.
    bool StartResult = true;

private:
    // The sensor under test fills these two lists through the getters. The lists accept
    // duplicates, so an image added twice would show as two entries.
    std::shared_ptr<IList<IEEPROMData>> fEEPROM = std::make_shared<TInterfacedList<IEEPROMData>>(dupAccept);
    std::shared_ptr<IList<IImageData>> fImages = std::make_shared<TInterfacedList<IImageData>>(dupAccept);
};

// Plays the owner of the one programming request that may be open. Asking for the request creates
// it, asking whether it exists does not, and closing drops Held while Last still points to it, so
// a test can inspect a request that the sensor has already closed.
class TProgrammingProvider final : public IWriteFirmwareRequestProvider, public TInterfacedObject {
public:
    bool IsExistWriteFirmwareRequest() override { return Held != nullptr; }
    std::shared_ptr<IWriteFirmwareRequest> GetWriteFirmwareRequest() override {
        if (!Held) {
            Held = std::make_shared<TProgrammingStandIn>();
            // The outcome is copied at creation, so NextStartResult has to be set before the first
            // call that opens the request.
            Held->StartResult = NextStartResult;
            Last = Held;
        }
        return Held;
    }
    void CloseWriteFirmwareRequest() override {
        ++Closes;
        Held.reset();
    }

    std::shared_ptr<TProgrammingStandIn> Held;
    std::shared_ptr<TProgrammingStandIn> Last;
    int Closes = 0;
    bool NextStartResult = true;
};

// An image known by its ID alone. It has no bricks (DataBricks returns null), so code that needs
// image content can't be tested with it.
class TImageStandIn final : public IImageData, public TInterfacedObject {
public:
    explicit TImageStandIn(QString aID) : fID(std::move(aID)) {}
    QString ID() override { return fID; }
    void SetID(const QString& aValue) override { fID = aValue; }
    std::shared_ptr<IList<IImageDataBrick>> DataBricks() override { return nullptr; }
    TImageDataType DataType() override { return idtDefault; }
    void SetDataType(TImageDataType) override {}

private:
    QString fID;
};

class TImageFileStandIn final : public IImageDataFile, public TInterfacedObject {
public:
    explicit TImageFileStandIn(std::shared_ptr<IImageData> aImage) : fImage(std::move(aImage)) {}
    void SetFileName(const QString&) override {}
    // The file goes by the ID of its image, so the names used in the rule maps and the IDs passed
    // to AddImage have to be the same text, such as "main.hex".
    QString FileName() override { return fImage->ID(); }
    void SetFileTime(TDateTime) override {}
    TDateTime FileTime() override { return 0; }
    std::vector<RAddressInterval> ExcludeAddressIntervals() override { return {}; }
    void SetExcludeAddressIntervals(std::vector<RAddressInterval>) override {}
    std::shared_ptr<IImageData> ImageData() override { return fImage; }
    void Parse(const std::shared_ptr<IImageDataParser>&, const QString&) override {}

private:
    std::shared_ptr<IImageData> fImage;
};

// Maps the values of one data byte to image file names: aOffset says which byte, aMap says which
// value selects which file. A value without an entry selects nothing.
class TImageRuleStandIn final : public IImageRule, public TInterfacedObject {
public:
    TImageRuleStandIn(int32_t aOffset, std::initializer_list<std::pair<uint8_t, QString>> aMap) : fOffset(aOffset) {
        // fDict already exists here, since default member initializers run before the constructor
        // body.
        for (const auto& [value, id] : aMap) fDict->SetValue(value, id);
    }
    int32_t Offset() override { return fOffset; }
    void SetOffset(int32_t aValue) override { fOffset = aValue; }
    std::shared_ptr<IDictionary<uint8_t, QString>> ImageDataFilesDict() override { return fDict; }

private:
    int32_t fOffset;
    std::shared_ptr<IDictionary<uint8_t, QString>> fDict = std::make_shared<TInterfacedDictionary<uint8_t, QString>>();
};

class TMainImagesStandIn final : public IMainImageData, public TInterfacedObject {
public:
    void SetCodeTableFileName(const QString&) override {}
    QString CodeTableFileName() override { return {}; }
    ILyxXmlNodePtr ConfigXML() override { return nullptr; }
    // Returns the live list, not a copy, so tests add rules through this getter after the package
    // has been built.
    std::shared_ptr<IList<IImageRule>> ImageRules() override { return fRules; }
    std::shared_ptr<IList<IImageDataFile>> Files() override { return fFiles; }
    std::shared_ptr<IList<IEEPROMFile>> EEPROMFiles() override { return nullptr; }
    void Load(const std::shared_ptr<ILoader<IMainImageData>>&) override {}
    void Save(const std::shared_ptr<ISaver<IMainImageData>>&) override {}

private:
    std::shared_ptr<IList<IImageRule>> fRules = std::make_shared<TInterfacedList<IImageRule>>(dupAccept);
    std::shared_ptr<IList<IImageDataFile>> fFiles = std::make_shared<TInterfacedList<IImageDataFile>>(dupAccept);
};

// A package with image rules only.
class TPackageStandIn final : public IFirmware, public TInterfacedObject {
public:
    bool IsNewVersion() override { return true; }
    IFirmwarePropsPtr Props() override { return nullptr; }
    void SetProps(IFirmwarePropsPtr) override {}
    std::shared_ptr<IFirmwareLoader> Loader() override { return nullptr; }
    void SetLoader(std::shared_ptr<IFirmwareLoader>) override {}
    void Load() override {}
    bool IsLoaded() override { return true; }
    std::shared_ptr<ISaver<IFirmware>> Saver() override { return nullptr; }
    void SetSaver(std::shared_ptr<ISaver<IFirmware>>) override {}
    void Save() override {}
    std::shared_ptr<IMainImageData> Main() override { return Images; }
    ILyxXmlNodePtr StylesXML() override { return nullptr; }
    ILyxXmlNodePtr VisualXML() override { return nullptr; }
    ILyxXmlNodePtr WorkXML() override { return nullptr; }
    ILyxXmlNodePtr ConstsXML() override { return nullptr; }
    ILyxXmlDocumentPtr MainXMLDoc() override { return nullptr; }
    ILyxXmlDocumentPtr StylesXMLDoc() override { return nullptr; }
    ILyxXmlDocumentPtr VisualXMLDoc() override { return nullptr; }
    ILyxXmlDocumentPtr WorkXMLDoc() override { return nullptr; }
    ILyxXmlDocumentPtr ConstsXMLDoc() override { return nullptr; }
    std::shared_ptr<IModConsts> ModConsts() override { return nullptr; }
    std::shared_ptr<IMediaLib> MediaLib() override { return nullptr; }
    IOrnVarsPtr Variables() override { return nullptr; }

    std::shared_ptr<TMainImagesStandIn> Images = std::make_shared<TMainImagesStandIn>();
};

// Wires a model tab with sensors and firmware parts to an instant block over the simulated
// controller. A test makes its sensors with Make or Eeprom, drives them, and then looks at the
// packets the controller received, the sensor's copy of the data and the tab's log. The package is
// prepared but stays unused until UsePackage is called.
class NewBlockSensors : public ::testing::Test {
protected:
    NewBlockSensors() { RegisterDunelVersion(3); }

    // Refers to the session's own controller, so faults, memory writes and ClearReceived made
    // through it take effect on the next exchange.
    TSimController& Sim() { return Block->Session.Sim(); }

    template <typename T>
    std::shared_ptr<T> Make(std::initializer_list<std::pair<const char*, const char*>> aProps) {
        // The name comes from the count before adding, so the first sensor is S0 and the next S1.
        // Properties are set as text, just as they would be read from XML: "sz" and "bs" are
        // decimal, while "r", "rc", "w" and "a" are hexadecimal.
        auto sensor = Tab.Add<T>(QStringLiteral("S%1").arg(Tab.Sensors->Count()));
        for (const auto& [key, value] : aProps) sensor->Props().SetPropValue(QString::fromLatin1(key), QString::fromLatin1(value));
        return sensor;
    }

    // A window of 16 bytes moved in packets of 8, read with command 0A and written with 0B. The
    // default address 1E10 lies over the ramp that SensorController stored.
    std::shared_ptr<TNewBlockEEPROMSensor> Eeprom(const char* aAddr = "1E10") {
        return Make<TNewBlockEEPROMSensor>({{"sz", "16"}, {"bs", "8"}, {"r", "0A"}, {"w", "0B"}, {"a", aAddr}});
    }

    // Adds a rule: the byte at aOffset of the EEPROM sensor picks an image.
    std::shared_ptr<IImageData> AddImage(const QString& aID) {
        // Puts an image file into the package. The rule that selects it is added by the test
        // itself, so an image without a rule is never picked by a written byte.
        auto image = std::make_shared<TImageStandIn>(aID);
        Package->Images->Files()->Add(std::make_shared<TImageFileStandIn>(image));
        return image;
    }
    // Until this runs the tab has not been given this package, so its rules can't turn a write
    // into programming.
    void UsePackage() { Tab.Services->SetFirmware(Package); }

    // Block and Provider have to be declared before Tab, because members are initialized in
    // declaration order and Tab's initializer copies both pointers.
    const std::shared_ptr<TInstantBlock> Block = std::make_shared<TInstantBlock>(SensorController());
    const std::shared_ptr<TProgrammingProvider> Provider = std::make_shared<TProgrammingProvider>();
    const std::shared_ptr<TPackageStandIn> Package = std::make_shared<TPackageStandIn>();
    TModelTab Tab{{.Parts = {tpSensors, tpFirmware}, .Connection = Block, .WriteFirmwareProvider = Provider}};
};

} // namespace

TEST_F(NewBlockSensors, KindsRegisterInTheirPlaceAndLoadTheirSettings) {
    QStringList names;
    // The order matters as well as the set: joining the names makes a kind registered in another
    // place fail the comparison.
    for (const TSensorClass* item : SensorClassesList().Items()) names << item->ClassName;
    EXPECT_EQ(names.join(u' '),
              QStringLiteral("TBlockSensor TBlockVarSizeSensor TBlockFlashSensor TEEPROMSensor TEEPROMRingSensor "
                             "TNewBlockEEPROMSensor TNewBlockSensor TNewBlockCommandSensor TNewBlockReadFixedSensor "
                             "TNewBlockVarSizeSensor TCurrentTimeSensor TRandomSensor TAutoIncrementSensor"));
    EXPECT_EQ(TNewBlockReadFixedSensor::Class().ClassTitle, QStringLiteral("New Block: Простое чтение данных"));

    // The values are picked to show how oversized text is cut: "1FF" keeps the low byte FF, "300"
    // becomes 300 - 256 = 44, and "11E10" keeps the low 16 bits 1E10. The sensor without any
    // properties shows the defaults.
    Tab.Sensors->LoadFromXML(ParseXmlNode(QStringLiteral(
        "<Sensors>"
        "<s cn=\"TNewBlockSensor\" n=\"A\"><p><p n=\"sz\">12</p><p n=\"r\">1FF</p><p n=\"rc\">21</p></p></s>"
        "<s cn=\"TNewBlockEEPROMSensor\" n=\"E\"><p><p n=\"bs\">300</p><p n=\"a\">11E10</p><p n=\"w\">0b</p></p></s>"
        "<s cn=\"TNewBlockVarSizeSensor\" n=\"V\"><p><p n=\"sz\">64</p></p></s>"
        "<s cn=\"TNewBlockReadFixedSensor\" n=\"F\"><p><p n=\"r\">22</p><p n=\"sz\">8</p></p></s>"
        "<s cn=\"TNewBlockCommandSensor\" n=\"C\"/>"
        "</Sensors>")));
    // The casts also check that the class named in "cn" was the one created; a wrong class gives
    // null and stops the test at the assertion below, before anything is dereferenced.
    auto a = std::dynamic_pointer_cast<TNewBlockSensor>(Tab.Sensors->FindByName(QStringLiteral("A")));
    auto e = std::dynamic_pointer_cast<TNewBlockEEPROMSensor>(Tab.Sensors->FindByName(QStringLiteral("E")));
    auto v = std::dynamic_pointer_cast<TNewBlockVarSizeSensor>(Tab.Sensors->FindByName(QStringLiteral("V")));
    auto f = std::dynamic_pointer_cast<TNewBlockReadFixedSensor>(Tab.Sensors->FindByName(QStringLiteral("F")));
    auto c = std::dynamic_pointer_cast<TNewBlockCommandSensor>(Tab.Sensors->FindByName(QStringLiteral("C")));
    ASSERT_TRUE(a && e && v && f && c);
    EXPECT_EQ(a->DataSize(), 12);
    EXPECT_EQ(a->CMDRead(), 0xFF);
    EXPECT_EQ(a->CMDReadContinue(), 0x21);
    EXPECT_EQ(e->BufSize(), 44);
    EXPECT_EQ(e->Addr(), 0x1E10);
    EXPECT_EQ(e->CommandWrite(), 0x0B);
    // "r" was left out of the XML for this sensor, so its read command falls back to 0.
    EXPECT_EQ(e->CommandRead(), 0);
    // For this kind "sz" sets the packet size. The data size stays 0 until a reply has announced
    // it, and the history is therefore told to expect varying sizes.
    EXPECT_EQ(v->BufSize(), 64);
    EXPECT_EQ(v->DataSize(), 0);
    EXPECT_TRUE(v->History()->DataSizeVariable());
    EXPECT_EQ(f->Command(), 0x22);
    EXPECT_EQ(f->ExpectedSize(), 8);
    EXPECT_EQ(f->DataSize(), 8);
    // Both values are defaults, since the XML element has no properties.
    EXPECT_EQ(c->Command(), 0x17);
    EXPECT_EQ(c->CommandData(), H("00"));
    EXPECT_FALSE(c->NeedHistory());
    EXPECT_TRUE(a->NeedHistory() && e->NeedHistory() && f->NeedHistory());

    // The setters write back into the property texts in the form the XML uses, so a changed
    // command survives saving.
    c->SetCommandData(H("10 00 AB"));
    c->SetCommand(0x3C);
    EXPECT_EQ(c->Props().GetPropValue(QStringLiteral("d")), QStringLiteral("10 00 AB"));
    EXPECT_EQ(c->Props().GetPropValue(QStringLiteral("w")), QStringLiteral("3C"));
    const ILyxXmlNodePtr saved = ParseXmlNode(QStringLiteral("<s/>"));
    c->SaveToXML(saved);
    EXPECT_EQ(saved->GetAttrs(QStringLiteral("cn")), QStringLiteral("TNewBlockCommandSensor"));

    UnregisterBlockSensorClasses();
    EXPECT_EQ(SensorClassesList().FindClass(QStringLiteral("TNewBlockSensor")), nullptr);
    // The class list is reached through a global function and outlives the fixture, so the classes
    // are put back for tests that run later in the same process.
    RegisterBlockSensorClasses();
}

TEST_F(NewBlockSensors, BlockReadsTheWholeBlockAndRefusesWhatItCannotAsk) {
    auto sensor = Make<TNewBlockSensor>({{"sz", "40"}, {"r", "20"}, {"rc", "21"}});
    // Has to exist before the read, because it records the change notices the read causes.
    TSensorChanges changes(*sensor);
    // Parts asked for are not used: the whole block comes as one pair.
    IReadDataRequestPtr read = sensor->ReadData({TDataPart(4, 2)}, false);
    EXPECT_EQ(read->State(), TOperationResult::Done);
    EXPECT_EQ(sensor->Data(), Ramp(40));
    ASSERT_EQ(changes.Parts.size(), 1u);
    // The empty part stands for the whole block, so listeners learn that everything changed
    // although bytes 4 and 5 were asked for.
    EXPECT_EQ(changes.Parts[0], (TDataParts{TDataPart::Empty()}));
    ASSERT_EQ(Sim().Received().size(), 1u);
    // The second byte is the requested size, 0x28 = 40. The block fits one packet, so the continue
    // command 21 was not needed.
    EXPECT_EQ(Sim().Received()[0].Data, H("00 28"));

    // Nothing to ask for: no bytes, an empty block.
    auto empty = Make<TNewBlockSensor>({{"r", "20"}});
    Sim().ClearReceived();
    EXPECT_EQ(empty->ReadData({}, false)->State(), TOperationResult::Done);
    EXPECT_TRUE(Sim().Received().empty());

    // More than one byte can say is refused before anything is queued.
    auto large = Make<TNewBlockSensor>({{"sz", "65546"}, {"r", "20"}});
    EXPECT_EQ(large->ReadData({}, false)->State(), TOperationResult::Error);
    EXPECT_EQ(large->LastErrorMessage(), QStringLiteral("Размер запрашиваемых данных 65546 больше 255"));
    EXPECT_TRUE(Sim().Received().empty());

    // Not connected: cancelled quietly.
    Block->IsConnected = false;
    // Executed is compared rather than the packets, which shows that no request even got as far as
    // the block.
    const int executed = Block->Executed;
    EXPECT_EQ(sensor->ReadData({}, true)->State(), TOperationResult::Canceled);
    EXPECT_EQ(Block->Executed, executed);
}

TEST_F(NewBlockSensors, ControllerFailuresEndTheReadInError) {
    auto sensor = Make<TNewBlockSensor>({{"sz", "40"}, {"r", "20"}, {"rc", "21"}});
    // The fault answers command 0x20 with result code 7 three times over, so asking again a time
    // or two does not get past it.
    Sim().InjectFault({.Kind = TSimFaultKind::sfResultCode, .Command = 0x20, .Code = 7, .Count = 3});
    const IReadDataRequestPtr read = sensor->ReadData({}, false);
    EXPECT_EQ(read->State(), TOperationResult::Error);
    EXPECT_FALSE(sensor->LastErrorMessage().isEmpty());
    EXPECT_TRUE(Tab.Log->Contains(QStringLiteral("TReadDataRequest: ")));
    // A failed read merges nothing: the sensor still holds the 40 zero bytes it had before its
    // first read.
    EXPECT_EQ(sensor->Data(), TBytes(40, 0));
}

// A restart the link hears in the middle of a read is said once, at info
// level, where it is handled: the read it cut short ends cancelled, as one
// cut short by a stop, with no error line and no error kept by the sensor.
// A write it cut short did not take effect, and stays an error.
TEST_F(NewBlockSensors, AReadCutShortByAHeardRestartIsNoError) {
    // The sensor comes from a function so that it is created inside its own loop round, after the
    // restart of the round before has been dealt with.
    struct TCase {
        const char* Name;
        std::function<ISensorPtr()> Sensor;
        bool Write;
    };
    const TCase cases[] = {
        {"block", [&] { return Make<TNewBlockSensor>({{"sz", "40"}, {"r", "20"}, {"rc", "21"}}); }, false},
        {"fixed size", [&] { return Make<TNewBlockReadFixedSensor>({{"r", "22"}, {"sz", "8"}}); }, false},
        {"variable size", [&] { return Make<TNewBlockVarSizeSensor>({{"sz", "8"}, {"r", "24"}, {"rc", "25"}}); }, false},
        {"EEPROM", [&] { return Eeprom(); }, false},
        {"EEPROM write", [&] { return Eeprom(); }, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const ISensorPtr sensor = c.Sensor();
        // A first good exchange is needed, so that the restart below falls into a line already in
        // use and not into its opening.
        ASSERT_EQ(sensor->ReadData({}, true)->State(), TOperationResult::Done); // the line is open
        // The restart is caused here but heard by the next exchange. That is why the log can be
        // cleared right after it and still has to show the restart line further down.
        Block->Session.Line->Access([](TSimController& aSim) { aSim.Restart(27); });
        Tab.Log->Clear();
        if (c.Write) {
            sensor->WriteData(H("01 02"), TDataPart(0, 2));
        } else {
            EXPECT_EQ(sensor->ReadData({}, true)->State(), TOperationResult::Canceled);
        }
        // The sensor remembers an error exactly when the interrupted operation was a write.
        EXPECT_EQ(sensor->LastErrorMessage().isEmpty(), !c.Write);
        // 27 is 0x1B in the message. For a write there has to be exactly one error line, naming
        // the sensor; for a read there has to be none.
        EXPECT_EQ(Tab.Log->Texts(etError), c.Write ? QStringList{QStringLiteral("Датчик \"%1\": Блок рестартовал, код: 0x1B").arg(sensor->Name())}
                                                   : QStringList());
        // Compared as a whole list, so a restart reported twice would fail as well as one not
        // reported.
        EXPECT_EQ(Tab.Log->Texts(etInfo).filter(QStringLiteral("Блок рестартовал")),
                  QStringList{QStringLiteral("[block] [op] Блок рестартовал, код: 0x1B")});
    }
}

TEST_F(NewBlockSensors, FixedAndVariableSizeReads) {
    auto fixed = Make<TNewBlockReadFixedSensor>({{"r", "22"}, {"sz", "8"}});
    EXPECT_EQ(fixed->ReadData({}, false)->State(), TOperationResult::Done);
    EXPECT_EQ(fixed->Data(), Ramp(8, 3));
    // The fixed size read sends its command without data. The expected size stays on this side and
    // is compared with the reply.
    EXPECT_EQ(Sim().Received().back().Data, TBytes{});

    // A reply of another size than expected fails the read.
    auto wrong = Make<TNewBlockReadFixedSensor>({{"r", "22"}, {"sz", "6"}});
    EXPECT_EQ(wrong->ReadData({}, false)->State(), TOperationResult::Error);
    EXPECT_EQ(wrong->LastErrorMessage(), QStringLiteral("Размер полученных данных \"8\" отличается от ожидаемого \"6\""));

    // The controller announces the size; "sz" is the packet size only.
    auto var = Make<TNewBlockVarSizeSensor>({{"sz", "5"}, {"r", "24"}, {"rc", "25"}});
    EXPECT_EQ(var->DataSize(), 0);
    EXPECT_EQ(var->ReadData({}, false)->State(), TOperationResult::Done);
    EXPECT_EQ(var->DataSize(), 10);
    EXPECT_EQ(var->Data(), TBytes(kVarBlock.begin() + 2, kVarBlock.end()));
    EXPECT_EQ(Sim().CommandCount(0x25), 2); // 5 + 5 + 2 bytes

    // A packet size whose low byte is 0 is refused, nothing is sent.
    auto zero = Make<TNewBlockVarSizeSensor>({{"sz", "256"}, {"r", "24"}, {"rc", "25"}});
    Sim().ClearReceived();
    EXPECT_EQ(zero->ReadData({}, false)->State(), TOperationResult::Error);
    EXPECT_EQ(zero->LastErrorMessage(), QStringLiteral("Размер буфера обмена с блоком должен быть больше 0"));
    EXPECT_TRUE(Sim().Received().empty());

    // Not connected: cancelled, and the reader is told.
    Block->IsConnected = false;
    for (const ISensorPtr& sensor : std::vector<ISensorPtr>{fixed, var}) {
        // Unlike TNewBlockSensor, which returns a cancelled request here, these two kinds throw,
        // so a caller has to be ready for the exception.
        EXPECT_EQ(ExceptionText([&] { sensor->ReadData({}, true); }),
                  QStringLiteral("Exception:Соединение с блоком не установлено!"));
    }
}

// The sensor remembers the block's restart count from its last whole read and skips another whole
// read while the two counts agree. A skipped read returns null instead of a request, so callers
// have to check the pointer.
TEST_F(NewBlockSensors, EepromReadsWholeOnceAndAgainAfterARestart) {
    auto sensor = Eeprom();
    struct TCase {
        int32_t Seen;
        int32_t Count;
        TDataParts Parts;
        bool Reads;
        const char* Line;
    };
    // Any difference triggers a read, also a count that went down, as in 3 against 0. One empty
    // part counts as a whole read and is skipped like an empty list, while a real part such as (2,
    // 1) is read even when the counts agree.
    const TCase cases[] = {
        {3, 3, {}, false, "Перечитывание не требуется. Внутренний счётчик рестартов: 3, рестартов у блока: 3"},
        {3, 3, {TDataPart::Empty()}, false, "Перечитывание не требуется"},
        {3, 4, {}, true, "Внутренний счётчик рестартов: 3, рестартов у блока: 4"},
        {3, 0, {}, true, "Внутренний счётчик рестартов: 3, рестартов у блока: 0"},
        {3, 3, {TDataPart(2, 1)}, true, "Разрешить считывание части данных"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line);
        // A completed whole read notes the connection's count.
        Block->RestartCount = c.Seen;
        ASSERT_NE(sensor->ReadData({}, true), nullptr);
        ASSERT_EQ(sensor->BlockRestartCountSeen(), c.Seen);
        // Set after the forced read, so the sensor still holds the count in Seen while the
        // connection reports the one in Count.
        Block->RestartCount = c.Count;
        Tab.Log->Clear();
        const IReadDataRequestPtr read = sensor->ReadData(c.Parts, false);
        EXPECT_EQ(read != nullptr, c.Reads);
        EXPECT_TRUE(Tab.Log->Contains(QString::fromUtf8(c.Line)));
    }
}

TEST_F(NewBlockSensors, EepromReadsAndWritesPartsOfTheWindow) {
    auto sensor = Eeprom();
    EXPECT_EQ(sensor->ReadData({}, true)->State(), TOperationResult::Done);
    EXPECT_EQ(sensor->Data(), Ramp(16, 5));
    EXPECT_EQ(Sim().CommandCount(0x0A), 2); // 8 bytes a packet

    // A part is read at its own address.
    Sim().WriteArea(TSimArea::smaEEPROM, 0x14, H("AA BB"));
    Sim().ClearReceived();
    EXPECT_EQ(sensor->ReadData({TDataPart(4, 2)}, false)->State(), TOperationResult::Done);
    // 0x1E10 + 4 is 0x1E14, sent low byte first as 14 1E, followed by the number of bytes, 02.
    EXPECT_EQ(Sim().Received().at(0).Data, H("14 1E 02"));
    EXPECT_EQ(sensor->Data()[4], 0xAA);

    // Bytes and bits written land in the controller and in the copy.
    EXPECT_EQ(sensor->WriteData(H("01 02 03"), TDataPart(1, 3)), TOperationResult::Wait);
    TDataPart bits(8, 1);
    // The value holds the bits packed together in the order of this list: bit 0 of 03 goes to bit
    // 0 of the byte and bit 1 goes to bit 7. Byte 8 was 0x2B, so it becomes 0xAB and its other
    // bits stay.
    bits.Bits = {0, 7};
    EXPECT_EQ(sensor->WriteData(H("03"), bits), TOperationResult::Wait);
    const TBytes memory = Sim().ReadArea(TSimArea::smaEEPROM, 0x10, 16);
    EXPECT_EQ(TBytes(memory.begin() + 1, memory.begin() + 4), H("01 02 03"));
    EXPECT_EQ(memory[8], static_cast<uint8_t>(Ramp(16, 5)[8] | 0x81));
    // Compares all 16 bytes, which also catches a write that touched a neighbouring byte in either
    // place.
    EXPECT_EQ(sensor->Data(), memory);
    // Plain writes leave the provider alone, so there was no programming request to close.
    EXPECT_EQ(Provider->Closes, 0);
}

TEST_F(NewBlockSensors, WritesWithoutAConnectionFailAndChangeNothing) {
    auto eeprom = Eeprom();
    auto command = Make<TNewBlockCommandSensor>({{"w", "17"}, {"d", "10 00 AB"}});
    // Loads real bytes first, so that "unchanged" below means more than a copy that is still zero.
    ASSERT_EQ(eeprom->ReadData({}, true)->State(), TOperationResult::Done);
    Block->IsConnected = false;
    Sim().ClearReceived();
    for (const ISensorPtr& sensor : std::vector<ISensorPtr>{eeprom, command}) {
        const TBytes before = sensor->Data();
        // Without a connection the write fails at once with Error, and the sensor's copy is not
        // updated ahead of the controller.
        EXPECT_EQ(sensor->WriteData(H("55"), TDataPart(0, 1)), TOperationResult::Error);
        EXPECT_EQ(sensor->LastErrorMessage(), QStringLiteral("Соединение с блоком не установлено!"));
        EXPECT_EQ(sensor->Data(), before);
    }
    EXPECT_TRUE(Sim().Received().empty());

    // A packet size whose low byte is 0 is refused on a write too.
    Block->IsConnected = true;
    // 512 is 0x200, whose low byte is 0. The property is changed on a live sensor, so the size has
    // to be judged when the write happens.
    eeprom->Props().SetPropValue(QStringLiteral("bs"), QStringLiteral("512"));
    const TBytes before = eeprom->Data();
    // The refusal comes after the write has been accepted, so the result is still Wait and the
    // failure has to be taken from LastErrorMessage.
    EXPECT_EQ(eeprom->WriteData(H("55"), TDataPart(0, 1)), TOperationResult::Wait);
    EXPECT_EQ(eeprom->LastErrorMessage(), QStringLiteral("Размер буфера обмена с блоком должен быть больше 0"));
    EXPECT_EQ(eeprom->Data(), before);
    EXPECT_TRUE(Sim().Received().empty());
}

TEST_F(NewBlockSensors, CommandSensorSendsItsOwnCommand) {
    auto sensor = Make<TNewBlockCommandSensor>({{"w", "17"}, {"d", "10 00 AB CD"}});
    // It reads nothing, and a reader does not wait for it.
    EXPECT_EQ(sensor->ReadData({}, true)->State(), TOperationResult::Canceled);
    EXPECT_TRUE(Sim().Received().empty());
    // The bytes passed in are ignored. The write merely triggers the command, and what goes out is
    // the content of "d".
    EXPECT_EQ(sensor->WriteData(H("01 02"), TDataPart::Empty()), TOperationResult::Wait);
    ASSERT_EQ(SentCommands(Sim()), std::vector<int>{0x17});
    EXPECT_EQ(Sim().Received()[0].Data, H("10 00 AB CD"));
    EXPECT_EQ(Sim().ReadArea(TSimArea::smaRAM, 0x10, 2), H("AB CD"));
    EXPECT_TRUE(sensor->LastErrorMessage().isEmpty());
}

// A write that sets a byte named by an image rule to a value with a known image is not sent to the
// EEPROM. It goes into a programming request together with the images it selects, and the sensor
// starts and closes that request itself.
TEST_F(NewBlockSensors, ImageSelectingWritesGoToProgramming) {
    UsePackage();
    const auto main = AddImage(QStringLiteral("main.hex"));
    const auto spare = AddImage(QStringLiteral("spare.hex"));
    // Rule offsets count from the start of the sensor's data, not of the EEPROM: with the sensor
    // at 1E10, rule 5 looks at EEPROM offset 0x15. "gone.hex" is mapped here but has no file in
    // the package.
    Package->Images->ImageRules()->Add(std::make_shared<TImageRuleStandIn>(
        5, std::initializer_list<std::pair<uint8_t, QString>>{{1, QStringLiteral("main.hex")}, {2, QStringLiteral("gone.hex")}}));
    Package->Images->ImageRules()->Add(std::make_shared<TImageRuleStandIn>(
        6, std::initializer_list<std::pair<uint8_t, QString>>{{1, QStringLiteral("main.hex")}, {3, QStringLiteral("spare.hex")}}));

    struct TCase {
        const char* Addr;
        TDataPart Part;
        const char* Value;
        bool Programs;
        uint16_t EepromOffset;
        std::vector<std::shared_ptr<IImageData>> Images;
    };
    // In the first row bytes 4, 5 and 6 become 00 01 01, so the rules at 5 and 6 both select
    // main.hex, which has to be listed once. In the second row byte 6 is 03 and adds spare.hex.
    // The expected offset is the sensor's place in the EEPROM plus the part's start, 0x10 + 4 or
    // 0x00 + 4.
    const TCase cases[] = {
        {"1E10", TDataPart(4, 3), "00 01 01", true, 0x14, {main}},      // two rules, one image
        {"1E00", TDataPart(4, 3), "00 01 03", true, 0x04, {main, spare}},
        {"1E10", TDataPart(4, 2), "00 07", false, 0, {}},                 // a value no rule maps
        {"1E10", TDataPart(5, 1), "02", false, 0, {}},                    // an image the package lacks
        {"1E10", TDataPart(7, 2), "01 01", false, 0, {}},                 // outside the rules' bytes
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Value);
        auto sensor = Eeprom(c.Addr);
        const TBytes before = sensor->Data();
        // Cleared so that a null Last after the write proves that no request was opened in this
        // round.
        Provider->Last.reset();
        Sim().ClearReceived();
        const TOperationResult result = sensor->WriteData(H(c.Value), c.Part);
        if (!c.Programs) {
            // No image is selected, so the bytes take the ordinary way to the controller and no
            // programming request is created on the way.
            EXPECT_EQ(result, TOperationResult::Wait);
            EXPECT_EQ(Provider->Last, nullptr);
            EXPECT_FALSE(Sim().Received().empty());
            continue;
        }
        // None tells the caller that the write was passed on. No packet has been sent and the
        // sensor's copy keeps its old bytes, since it is programming that will change them.
        EXPECT_EQ(result, TOperationResult::None);
        EXPECT_TRUE(Sim().Received().empty());
        EXPECT_EQ(sensor->Data(), before);
        // Read through Last, because the sensor has closed the request by now and Held is null.
        const auto programming = Provider->Last;
        ASSERT_NE(programming, nullptr);
        EXPECT_EQ(programming->Starts, 1);
        EXPECT_EQ(programming->StartedWith, &Tab.Registry);
        EXPECT_EQ(Provider->Held, nullptr); // closed again
        ASSERT_EQ(programming->EEPROM()->Count(), 1);
        EXPECT_EQ(programming->EEPROM()->GetItems(0)->Address(), c.EepromOffset);
        EXPECT_EQ(programming->EEPROM()->GetItems(0)->Data(), H(c.Value));
        // The images are compared as pointers and in order, so they have to be the objects from
        // the package, listed in the order of the rules that selected them.
        EXPECT_EQ(programming->ImageDataList()->ToArray(), c.Images);
    }
}

TEST_F(NewBlockSensors, OpenProgrammingCollectsWritesAndFailedProgrammingIsAnError) {
    auto sensor = Eeprom();
    // Opened by someone else: every write adds to it, nothing is started.
    const std::shared_ptr<IWriteFirmwareRequest> open = Provider->GetWriteFirmwareRequest();
    EXPECT_EQ(sensor->WriteData(H("01"), TDataPart(0, 1)), TOperationResult::None);
    EXPECT_EQ(sensor->WriteData(H("02 03"), TDataPart(2, 2)), TOperationResult::None);
    // Whoever opened the request also starts and closes it. The sensor may do neither, or
    // programming would begin before all writes are in.
    EXPECT_EQ(Provider->Held->Starts, 0);
    EXPECT_EQ(Provider->Closes, 0);
    ASSERT_EQ(open->EEPROM()->Count(), 2);
    // One entry per write, in order: the second part starts at byte 2, so its address is 0x10 + 2.
    EXPECT_EQ(open->EEPROM()->GetItems(1)->Address(), 0x12);
    EXPECT_TRUE(Sim().Received().empty());
    // Closed here so that the next write finds no open request and has to go by the rules.
    Provider->CloseWriteFirmwareRequest();

    // Programming that fails ends the write in Error and is closed anyway.
    UsePackage();
    AddImage(QStringLiteral("main.hex"));
    Package->Images->ImageRules()->Add(
        std::make_shared<TImageRuleStandIn>(0, std::initializer_list<std::pair<uint8_t, QString>>{{9, QStringLiteral("main.hex")}}));
    // The close above was counted too, so the counter starts again from zero.
    Provider->Closes = 0;
    // Has to come before the write, because the provider copies the outcome into the request at
    // the moment the write opens it.
    Provider->NextStartResult = false;
    const TBytes before = sensor->Data();
    EXPECT_EQ(sensor->WriteData(H("09"), TDataPart(0, 1)), TOperationResult::Error);
    EXPECT_EQ(sensor->LastErrorMessage(), QStringLiteral("Ошибка программирования!"));
    EXPECT_EQ(Provider->Last->Starts, 1);
    EXPECT_EQ(Provider->Closes, 1);
    EXPECT_EQ(Provider->Held, nullptr);
    // The new byte must not appear in the sensor's copy, as a failed programming run did not store
    // it.
    EXPECT_EQ(sensor->Data(), before);
}

TEST_F(NewBlockSensors, PushedDataReachEverySensorThatTakesIt) {
    // The sensors differ in how they meet a push of three bytes for command 20: a block with room
    // to spare, a variable size, a command text that is not hexadecimal, another command, and a
    // block of two bytes that is too small.
    auto block = Make<TNewBlockSensor>({{"sz", "4"}, {"r", "20"}});
    auto var = Make<TNewBlockVarSizeSensor>({{"r", "20"}});
    auto bad = Make<TNewBlockReadFixedSensor>({{"r", "ZZ"}, {"sz", "4"}});
    auto fixed = Make<TNewBlockReadFixedSensor>({{"r", "21"}, {"sz", "4"}});
    auto tooShort = Make<TNewBlockSensor>({{"sz", "2"}, {"r", "20"}});
    auto subscription = RoutePushedData(*Block, Tab.Sensors);

    // Two rounds tell messages given once from messages given on each push.
    for (int round = 0; round < 2; ++round) {
        Block->Events()->Call(std::make_shared<TBlockReceivedDataEvent>(
            TUncounted<IBlock>::From(std::static_pointer_cast<IBlock>(Block)), 0x20, H("01 02 03")));
    }
    // A shorter push replaces the leading bytes and leaves the rest, here the fourth byte at 0.
    // The variable size sensor takes the size of the push instead.
    EXPECT_EQ(block->Data(), H("01 02 03 00"));
    EXPECT_EQ(var->Data(), H("01 02 03"));
    EXPECT_EQ(fixed->Data(), TBytes(4, 0));
    // Three bytes don't fit into two, so the push is refused as a whole and not cut down.
    EXPECT_EQ(tooShort->Data(), TBytes(2, 0));
    // A command text that can't be read is reported once and not on each push, which would flood
    // the log. The refused data below are reported in both rounds.
    EXPECT_EQ(Tab.Log->Count(QStringLiteral("команда \"ZZ\" не распознана")), 1);
    EXPECT_EQ(Tab.Log->Count(QStringLiteral("данные команды 20 не приняты")), 2);

    // The return value is the number of sensors that took the data, here the one sensor for
    // command 21.
    EXPECT_EQ(DeliverPushedData(*Tab.Sensors, 0x21, H("09 08 07 06")), 1);
    EXPECT_EQ(fixed->Data(), H("09 08 07 06"));
    // A new text for "r" is judged afresh.
    bad->Props().SetPropValue(QStringLiteral("r"), QStringLiteral("Z1"));
    DeliverPushedData(*Tab.Sensors, 0x21, H("09 08 07 06"));
    // One line for "ZZ" and one for "Z1". The push just before the change came while "ZZ" was
    // still set and added no further line.
    EXPECT_EQ(Tab.Log->Count(QStringLiteral("не распознана")), 2);
}

// The bytes of a sensor that carries a PIN stay out of every log line on
// their way to the controller and back (the session's lines included); a
// sensor without the mark is logged as before.
TEST_F(NewBlockSensors, SecretBytesStayOutOfEveryLogLine) {
    auto secret = Eeprom();
    auto plain = Eeprom("1E20");
    // Set before the first exchange, so the read is covered as well as the writes.
    secret->MaskDataInLog();
    const TBytes stored = Ramp(16, 5);
    // The first four stored bytes as the log would print them. The beginning is enough to find a
    // dump of the read data, whatever follows it.
    const QString read = HexDump(TBytes(stored.begin(), stored.begin() + 4));
    EXPECT_EQ(secret->ReadData({}, true)->State(), TOperationResult::Done);
    EXPECT_EQ(secret->WriteData(H("4B 7D"), TDataPart(2, 2)), TOperationResult::Wait);
    TDataPart bits(8, 1);
    bits.Bits = {0, 7};
    EXPECT_EQ(secret->WriteData(H("03"), bits), TOperationResult::Wait);
    // The masking concerns the log alone: the real bytes have to arrive in the controller.
    EXPECT_EQ(Sim().ReadArea(TSimArea::smaEEPROM, 0x12, 2), H("4B 7D"));
    for (const QString& line : Tab.Log->Texts()) {
        EXPECT_FALSE(line.contains(QStringLiteral("4B 7D"))) << line.toStdString();
        EXPECT_FALSE(line.contains(read)) << line.toStdString();
    }
    // Each hidden byte leaves one pair of stars, so a line still tells how many bytes were moved.
    EXPECT_TRUE(Tab.Log->Contains(QStringLiteral("data: ** **")));

    Tab.Log->Clear();
    // The same bytes through an unmarked sensor have to show up, which also proves that the search
    // above uses the form in which the log prints them.
    EXPECT_EQ(plain->WriteData(H("4B 7D"), TDataPart(2, 2)), TOperationResult::Wait);
    EXPECT_TRUE(Tab.Log->Contains(QStringLiteral("data: 4B 7D")));
}
