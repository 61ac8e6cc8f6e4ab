/*
 * Tests the base sensor inside a model tab: the merge of parts, the change step with its log,
 * history and event, the request hooks, lifetime, XML and merges from several threads. The base
 * sensor completes a write at once, while a link sensor parks its requests in a TLink until the
 * test calls Done or Cancel, so one thread can play both the caller and the controller.
 * TSensorChanges collects the parts of the changes published after its construction, so data
 * seeded before it is not counted.
 */
#include "orn/model/sensor.h"
#include "foundation/xml/xmlnodes.h"
#include "foundation/xml/xmltext.h"
#include "testing/exceptiontext.h"
#include "testing/modeltab.h"
#include "testing/qtprint.h"
#include "testing/testbytes.h"

#include <gtest/gtest.h>

#include <thread>

using namespace dunel;

namespace {

// The controller link's place: it holds the requests that link sensors
// hand on, so that the test completes them. It outlives the tab.
struct TLink {
    // These shared pointers keep a pending request alive. The sensor itself does not, so clearing
    // the list can end a request that was never completed.
    std::vector<IDataRequestPtr> Requests;
    // Makes CanReadData answer false, which stops only the reads that are not forced.
    bool RefuseReads = false;
    // Makes the write hook throw before the request is kept, so a failed write leaves nothing in
    // Requests.
    bool FailWrites = false;
};

// A sensor whose reads and writes complete later, through the link.
class TLinkSensor final : public TSensor {
public:
    static const TSensorClass& Class() {
        static const TSensorClass sensorClass = TSensorClass::Make<TLinkSensor>(QStringLiteral("TLinkSensor"), QString());
        return sensorClass;
    }

    // Opens the protected wait to the tests, so that its time limit can be a few milliseconds.
    void Wait(int aTimeoutMs) { WaitForRequests(aTimeoutMs); }

    // Not owned, and used by the hooks without a check. It is set right after creation, before the
    // first read or write, and each test declares its TLink before its TModelTab because locals
    // are destroyed in reverse order.
    TLink* Link = nullptr;

protected:
    TOperationResult DoReadData(const IReadDataRequestPtr& aRequest) override {
        // Answering Wait leaves the request open: it counts as pending until it is completed,
        // cancelled or released by its last holder.
        Link->Requests.push_back(aRequest);
        return TOperationResult::Wait;
    }
    TOperationResult DoWriteData(const IWriteDataRequestPtr& aRequest) override {
        if (Link->FailWrites) throw Exception(QStringLiteral("нет связи"));
        Link->Requests.push_back(aRequest);
        return TOperationResult::Wait;
    }
    bool CanReadData(const TDataParts&) override { return !Link->RefuseReads; }

private:
    // The constructor is private, so a sensor is made only through the class reference, whose
    // NewOf calls it as a friend.
    friend struct dunel::TSensorClass;
    TLinkSensor() = default;
};

std::shared_ptr<TLinkSensor> AddLinkSensor(TModelTab& aTab, TLink& aLink, int32_t aSize) {
    auto sensor = aTab.Add<TLinkSensor>(QStringLiteral("L"));
    sensor->Link = &aLink;
    sensor->SetDataSize(aSize);
    return sensor;
}

std::shared_ptr<TSensor> NewSensor(TModelTab& aTab, int32_t aSize, const QString& aName = QStringLiteral("S")) {
    auto sensor = TSensor::Class().Create(aTab.Sensors, aName);
    sensor->SetDataSize(aSize);
    return sensor;
}

// Keeps the order and the repeats of the pairs, because a change lists one part for each merged
// pair.
TDataParts PartsOf(const TDataPartValuePairs& aPairs) {
    TDataParts parts;
    for (const auto& pair : aPairs) parts.push_back(pair.DataPart);
    return parts;
}


} // namespace

TEST(Sensor, MergesPartsByBytesAndBits) {
    TModelTab tab;
    struct Case {
        const char* Name;
        const char* Before;
        TDataPartValuePairs Pairs;
        const char* After;
    };
    // Bits count from the first byte of the part, lowest bit first. With bits 3 and 9 listed, bit
    // 3 clears 08 in the first byte (FF to F7), and bit 9 is bit 1 of the second, clearing 02 (FF
    // to FD). The value here holds each bit at its own place in the bytes, unlike the packed value
    // of a write.
    const Case cases[] = {
        {"bytes", "00 00 00 00 00", {{TDataPart(2, 2), H("0A 0B")}}, "00 00 0A 0B 00"},
        {"bytes of a longer value", "00 00 00", {{TDataPart(1, 1), H("0A 0B")}}, "00 0A 00"},
        {"a shorter value keeps the rest", "11 22 33", {{TDataPart(0, 3), H("0A")}}, "0A 22 33"},
        {"bytes past the end are dropped", "00 00 00", {{TDataPart(2, 4), H("0A 0B 0C 0D")}}, "00 00 0A"},
        {"listed bits take the bits of the range", "00 00", {{TDataPart(1, 1, {0, 7}), H("81")}}, "00 81"},
        {"unlisted bits of the value are not taken", "00 00", {{TDataPart(1, 1, {0, 7}), H("01")}}, "00 01"},
        {"bits clear as well", "FF FF", {{TDataPart(0, 2, {3, 9}), H("00 00")}}, "F7 FD"},
        {"the whole data", "00 00 00", {{TDataPart::Empty(), H("01 02 03")}}, "01 02 03"},
        {"the whole data from a shorter value", "11 22 33", {{TDataPart::Empty(), H("01")}}, "01 22 33"},
        {"an empty value changes nothing", "11 22", {{TDataPart(0, 2), {}}}, "11 22"},
        {"pairs in order", "00 00", {{TDataPart(0, 2), H("01 02")}, {TDataPart(1, 1), H("0F")}}, "01 0F"},
        {"no data at all", "", {{TDataPart(0, 2), H("01 02")}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TBytes before = H(c.Before);
        auto sensor = NewSensor(tab, static_cast<int32_t>(before.size()));
        // Seeds the bytes before the recorder exists, so that exactly one change is expected
        // below.
        sensor->UpdateDataPart({{TDataPart::Empty(), before}});
        TSensorChanges changes(*sensor);
        sensor->UpdateDataPart(c.Pairs);
        EXPECT_EQ(sensor->Data(), H(c.After));
        // Every pair is reported, also one that changed nothing.
        ASSERT_EQ(changes.Parts.size(), 1u);
        EXPECT_EQ(changes.Parts[0], PartsOf(c.Pairs));
    }
}

TEST(Sensor, AWriteMergesPackedBitValuesAtTheirBitsAndTheControllersBytesUnchanged) {
    TLink link;
    TModelTab tab;
    // Bit i of a written value belongs to the i-th listed bit.
    const TDataPart part(1, 1, {2, 3, 7});
    auto written = NewSensor(tab, 2);
    // 05 has bits 0 and 2 set, which belong to the first and third listed bits, 2 and 7: 04 + 80 =
    // 84. Its bit 1 is clear, so bit 3 stays clear.
    EXPECT_EQ(written->WriteData(H("05"), part), TOperationResult::Done);
    EXPECT_EQ(written->Data(), H("00 84"));

    // What the controller returns for the same part is the byte itself.
    auto sensor = AddLinkSensor(tab, link, 2);
    EXPECT_EQ(sensor->WriteData(H("05"), part), TOperationResult::Wait);
    // 8C already has bits 2, 3 and 7 in place and is merged as it stands. Unpacked like a written
    // value, its low three bits (100) would give 80 instead.
    link.Requests.back()->Done({{part, H("8C")}});
    EXPECT_EQ(sensor->Data(), H("00 8C"));
    // Completed with no pairs, the link's write merges its own packed value.
    EXPECT_EQ(sensor->WriteData(H("02"), part), TOperationResult::Wait);
    // 02 sets only the second listed bit, bit 3, and clears the other two, so 8C becomes 08.
    link.Requests.back()->Done({});
    EXPECT_EQ(sensor->Data(), H("00 08"));
}

TEST(Sensor, ChangeStepLogsTheChangedBytesRecordsAndPublishes) {
    TModelTab tab;
    tab.HistoryEnabled->SetValue(true);
    // After two appends the tab's data index is 1, the index expected below in the log and in the
    // history.
    tab.DataIndex->BeginAppend();
    tab.DataIndex->BeginAppend();
    auto sensor = NewSensor(tab, 300, QStringLiteral("Давление"));
    sensor->SetNeedHistory(true);
    TSensorChanges changes(*sensor);

    tab.Log->Clear();
    const TDataPart part(2, 2);
    // Both pairs cover the same bytes. The later one wins, and since the log text is made from the
    // merged data, 0C 0D appears twice and 0A 0B not at all.
    sensor->UpdateDataPart({{part, H("0A 0B")}, {part, H("0C 0D")}});
    EXPECT_EQ(changes.Parts.back(), (TDataParts{part, part}));
    const QStringList traced = tab.Log->Texts(etTrace);
    EXPECT_TRUE(traced.contains(QStringLiteral("Датчик \"Давление\" - изменились данные: 0C 0D 0C 0D (2 (2); 2 (2))")))
        << traced.join(u'\n').toStdString();
    EXPECT_TRUE(traced.contains(QStringLiteral("Датчик \"Давление\" - итог: 0C 0D 0C 0D (2 (2); 2 (2))")))
        << traced.join(u'\n').toStdString();
    EXPECT_TRUE(tab.Log->Texts(etDebug).contains(
        QStringLiteral("[Давление] [History] [Append] Индекс для добавления датчика в историю: 1")));
    int32_t index = -1;
    TBytes recorded;
    ASSERT_TRUE(sensor->History()->ReadLast(index, recorded));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(recorded, sensor->Data());
    EXPECT_EQ(sensor->HistoryDataIndex(), 1);

    // From 256 changed bytes on, only the first 256 are written.
    tab.Log->Clear();
    sensor->UpdateDataPart({{TDataPart(0, 256), TBytes(256, 0xAB)}});
    const QString first256 = BytesToHexStr(TBytes(256, 0xAB), QStringLiteral(" "));
    EXPECT_TRUE(tab.Log->Texts(etTrace).contains(
        QStringLiteral("Датчик \"Давление\" - изменились данные (256): ") + first256 + QStringLiteral("... (0 (256))")));

    // The bytes of a sensor that holds a PIN never reach the log.
    sensor->MaskDataInLog();
    tab.Log->Clear();
    // Masking keeps the number of bytes visible, one pair of asterisks for each byte, and leaves
    // the merge itself unchanged.
    sensor->UpdateDataPart({{part, H("12 34")}});
    EXPECT_TRUE(tab.Log->Texts(etTrace).contains(QStringLiteral("Датчик \"Давление\" - изменились данные: ** ** (2 (2))")));
    EXPECT_FALSE(tab.Log->Contains(QStringLiteral("12 34")));
}

TEST(Sensor, RecordsOnlyWhileTheTabRecordsAndWritesNothingInViewMode) {
    TModelTab tab;
    tab.DataIndex->BeginAppend();
    auto sensor = NewSensor(tab, 2);
    sensor->SetNeedHistory(true);
    TSensorChanges changes(*sensor);

    // The switch is off: merged and published, not recorded.
    EXPECT_EQ(sensor->WriteData(H("01"), TDataPart(0, 1)), TOperationResult::Done);
    EXPECT_EQ(sensor->Data(), H("01 00"));
    EXPECT_EQ(changes.Parts, (std::vector<TDataParts>{{TDataPart(0, 1)}}));
    EXPECT_EQ(sensor->History()->Count(), 0);

    tab.HistoryEnabled->SetValue(true);
    EXPECT_EQ(sensor->WriteData({{TDataPart(1, 1), H("02")}}), TOperationResult::Done);
    EXPECT_EQ(sensor->History()->Count(), 1);

    tab.WorkMode->SetCurrent(wmView);
    tab.Log->Clear();
    // In view mode a write still answers Done, but it merges, publishes, records and logs nothing.
    // The two changes counted below come from the earlier writes.
    EXPECT_EQ(sensor->WriteData(H("FF FF"), TDataPart::Empty()), TOperationResult::Done);
    EXPECT_EQ(sensor->WriteData({{TDataPart(0, 1), H("FF")}}), TOperationResult::Done);
    sensor->HistoryAppend();
    EXPECT_EQ(sensor->Data(), H("01 02"));
    EXPECT_EQ(changes.Parts.size(), 2u);
    EXPECT_EQ(sensor->History()->Count(), 1);
    EXPECT_TRUE(tab.Log->Texts().isEmpty());

    // Off and on again: a new, empty history.
    sensor->SetNeedHistory(false);
    // Switching the history off drops the object with its records, and asking for it then throws
    // instead of answering null.
    EXPECT_EQ(ExceptionText([&] { sensor->History(); }), QStringLiteral("Exception:History not assigned!"));
    sensor->SetNeedHistory(true);
    EXPECT_EQ(sensor->History()->Count(), 0);
}

TEST(Sensor, ReadsAndWritesThroughTheHooks) {
    TLink link;
    TModelTab tab;
    auto base = NewSensor(tab, 1);
    // The base answers Done without completing: the request stays Wait and
    // is not kept.
    IReadDataRequestPtr read = base->ReadData({}, false);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->DataParts(), TDataParts{TDataPart::Empty()});
    EXPECT_EQ(read->State(), TOperationResult::Wait);
    EXPECT_EQ(base->WaitingRequestsCount(), 0);
    EXPECT_EQ(tab.Log->Texts(etInfo), QStringList{QStringLiteral("Датчик \"S\" (часть: all): чтение данных")});

    auto sensor = AddLinkSensor(tab, link, 1);
    link.RefuseReads = true;
    EXPECT_FALSE(sensor->ReadData({TDataPart(0, 1)}, false));
    EXPECT_TRUE(tab.Log->Contains(QStringLiteral("Чтение датчика не требуется")));
    // A forced read does not depend on CanReadData: RefuseReads is still set, yet a request is
    // made.
    read = sensor->ReadData({TDataPart(0, 1)}, true);
    ASSERT_TRUE(read);
    EXPECT_EQ(sensor->WaitingRequestsCount(), 1);
    EXPECT_EQ(sensor->WriteData(H("01"), TDataPart(0, 1)), TOperationResult::Wait);
    EXPECT_EQ(sensor->WaitingRequestsCount(), 2);
    // Cancelling takes the request off the count at once, although the link still holds a pointer
    // to it.
    read->Cancel();
    EXPECT_EQ(sensor->WaitingRequestsCount(), 1);

    link.FailWrites = true;
    tab.Log->Clear();
    // The hook's exception does not reach the writer: the answer is Error and the text becomes the
    // last error. Two log entries follow, one for the failed write and one from
    // SetLastErrorMessage.
    EXPECT_EQ(sensor->WriteData(H("01"), TDataPart(0, 1)), TOperationResult::Error);
    EXPECT_EQ(sensor->LastErrorMessage(), QStringLiteral("нет связи"));
    EXPECT_EQ(tab.Log->Texts(etError),
              (QStringList{QStringLiteral("Датчик \"L\" (часть: ): ошибка записи данных: нет связи"),
                           QStringLiteral("Датчик \"L\": нет связи")}));
}

TEST(Sensor, WaitsForPendingRequestsForALimitedTime) {
    TLink link;
    TModelTab tab;
    auto sensor = AddLinkSensor(tab, link, 0);
    sensor->Wait(5);
    EXPECT_TRUE(tab.Log->Texts(etError).isEmpty());

    // The returned pointer is dropped, so the link's list is what keeps the request alive. The
    // wait then runs out and reports this in the log without throwing.
    sensor->ReadData({}, true);
    sensor->Wait(5);
    EXPECT_EQ(tab.Log->Texts(etError),
              QStringList{QStringLiteral("TLinkSensor: L - истекло время ожидания завершения запросов")});

    // A request that nobody holds any more is not waited for.
    link.Requests.clear();
    EXPECT_EQ(sensor->WaitingRequestsCount(), 0);
}

TEST(Sensor, ASensorReleasedByItsListLivesOnlyAsLongAsItsPendingRequest) {
    std::weak_ptr<ISensor> watch;
    // Declared outside the block, so that the request outlives both the link and the tab.
    IDataRequestPtr request;
    {
        TLink link;
        TModelTab tab;
        auto sensor = AddLinkSensor(tab, link, 2);
        sensor->ReadData({}, true);
        request = link.Requests.back();
        // Leaves the variable above as the holder of the request, so that resetting it at the end
        // also ends the sensor.
        link.Requests.clear();
        watch = sensor;
        sensor.reset();

        tab.Sensors->Clear();
        ASSERT_FALSE(watch.expired());
        EXPECT_EQ(watch.lock()->WaitingRequestsCount(), 1);
        // Its list goes as well: the request still completes into it.
        tab.Sensors.reset();
        // The registry refers to the list as well. Only when both references are gone does the
        // list end and Owner answer null.
        Unreg<ISensorsList>(tab.Registry);
        request->Done({{TDataPart::Empty(), H("0A 0B")}});
        EXPECT_EQ(watch.lock()->Data(), H("0A 0B"));
        EXPECT_FALSE(watch.lock()->Owner());
    }
    // The link is gone by now, so the sensor may only be released here: a read or write would
    // reach its hooks through a dangling Link.
    ASSERT_FALSE(watch.expired());
    request.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(Sensor, ReplacesItsDataWithPushedBytes) {
    TModelTab tab;
    auto sensor = NewSensor(tab, 3);
    EXPECT_EQ(ExceptionText([&] { sensor->UpdateData(H("01")); }), QStringLiteral("Exception:History not assigned!"));
    sensor->SetNeedHistory(true);
    sensor->UpdateDataPart({{TDataPart::Empty(), H("11 22 33")}});
    TSensorChanges changes(*sensor);

    // The size is fixed at 3, so a shorter push replaces the first two bytes and 33 stays. The
    // change is published with an empty list of parts.
    sensor->UpdateData(H("01 02"));
    EXPECT_EQ(sensor->Data(), H("01 02 33"));
    EXPECT_EQ(changes.Parts, std::vector<TDataParts>{TDataParts{}});
    // Four bytes exceed the size of 3, and the push is refused before anything is stored or
    // published.
    EXPECT_EQ(ExceptionText([&] { sensor->UpdateData(H("01 02 03 04")); }),
              QStringLiteral("Exception:Размер данных меньше выделенной памяти для хранения"));
    EXPECT_EQ(sensor->Data(), H("01 02 33"));
    EXPECT_EQ(changes.Parts.size(), 1u);

    // Records of variable size: the data takes the pushed length.
    auto variable = NewSensor(tab, 3, QStringLiteral("V"));
    variable->SetNeedHistory(true);
    variable->History()->SetDataSizeVariable(true);
    variable->UpdateData(H("01 02 03 04"));
    EXPECT_EQ(variable->Data(), H("01 02 03 04"));
    variable->UpdateData(H("05"));
    EXPECT_EQ(variable->Data(), H("05"));

    EXPECT_EQ(ExceptionText([&] { sensor->SetDataSize(-1); }),
              QStringLiteral("EArgumentOutOfRangeException:Data size must not be negative!"));
    // Init clears the whole store, also the bytes beyond the current size.
    variable->SetCachedHistoryData(4, H("01"));
    variable->Init(true);
    // Growing back to 4 exposes stored bytes past the size of 1. Had Init cleared only the current
    // size, 02 03 04 from the earlier push would show again.
    variable->SetDataSize(4);
    EXPECT_EQ(variable->Data(), H("00 00 00 00"));
    EXPECT_EQ(variable->CachedHistoryDataIndex(), -1);
    EXPECT_TRUE(variable->CachedHistoryData().empty());
}

TEST(Sensor, XmlWithTheCurrentAndTheOlderNames) {
    TModelTab tab;
    auto sensor = NewSensor(tab, 0);
    sensor->SetName(QStringLiteral("Ток"));
    ILyxXmlNodePtr node = std::make_shared<TLyxXmlNode>(QStringLiteral("s"));
    node->SetAttrs(QStringLiteral("stale"), QStringLiteral("1"));
    // Saving replaces what the node held: the stale attribute goes, and the second save below does
    // not repeat the p element. An empty group and default restore settings are not written.
    sensor->SaveToXML(node);
    EXPECT_EQ(OneLineXml(node), QStringLiteral("<s cn=\"TSensor\" n=\"Ток\"><p/></s>"));

    sensor->SetGroup(QStringLiteral("Г"));
    TRestoreInfo info = TRestoreInfo::Create(true);
    info.Caption = QStringLiteral("Ток двигателя");
    sensor->SetRestoreInfo(info);
    sensor->SaveToXML(node);
    EXPECT_EQ(OneLineXml(node),
              QStringLiteral("<s cn=\"TSensor\" n=\"Ток\" g=\"Г\"><p/><r a=\"1\" c=\"Ток двигателя\"/></s>"));

    auto loaded = NewSensor(tab, 0, QStringLiteral("другой"));
    // With both spellings present, the longer names Name and Group win over n and g. An r element
    // without the attribute a loads as false.
    LoadNodeFromXmlText(node, QStringLiteral("<s Name=\"старое\" n=\"новое\" Group=\"G1\" g=\"g2\"><r c=\"x\"/></s>"), true);
    loaded->LoadFromXML(node);
    EXPECT_EQ(loaded->Name(), QStringLiteral("старое"));
    EXPECT_EQ(loaded->Group(), QStringLiteral("G1"));
    EXPECT_EQ(loaded->RestoreInfo(), (TRestoreInfo{false, QStringLiteral("x"), {}, {}}));
    // Reading never adds the attributes it looked for.
    EXPECT_FALSE(node->HasAttribute(QStringLiteral("cn")));
}

TEST(Sensor, MergesFromSeveralThreadsLoseNothing) {
    TModelTab tab;
    tab.HistoryEnabled->SetValue(true);
    auto sensor = NewSensor(tab, 4);
    sensor->SetNeedHistory(true);
    TSensorChanges changes(*sensor);
    constexpr int kRounds = 100;
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 4; ++t)
        threads.emplace_back([&sensor, t] {
            // Each thread writes only its own byte, so each must end at 100. If a merge gave up
            // the lock between its snapshot and its write-back, it could restore old values of the
            // other threads' bytes.
            for (int i = 1; i <= kRounds; ++i) sensor->UpdateDataPart({{TDataPart(t, 1), {static_cast<uint8_t>(i)}}});
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(sensor->Data(), TBytes(4, kRounds));
    // Each merge publishes and records once, with none joined together: 4 threads of 100 rounds
    // give 400 changes and 400 records.
    EXPECT_EQ(changes.Parts.size(), 4u * kRounds);
    EXPECT_EQ(sensor->History()->Count(), 4 * kRounds);
}
