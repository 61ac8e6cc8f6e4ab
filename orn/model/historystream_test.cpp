/*
 * Checks the history mainly by comparing its whole stream with hand-written hex, so a change to
 * the saved format shows up as a byte difference. Small helpers make a history of either kind,
 * load bytes into it and read records or indexes back; the tests use them for recording,
 * searching, loading, damaged input and following the tail. Expected exceptions are compared as
 * one text of class name and message. The tests build their own histories, and only the provider
 * test touches the global registry, removing its entry again.
 */
#include "orn/model/historystream.h"
#include "foundation/dataparts.h"
#include "foundation/interfacecontainer.h"
#include "generics/collections/registrylookup.h"
#include "testing/exceptiontext.h"
#include "testing/qtprint.h"

#include <functional>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// The kind is set while the history is still empty, the state in which a change is accepted.
std::shared_ptr<THistoryStream> NewHistory(bool aVariable) {
    auto history = std::make_shared<THistoryStream>();
    history->SetDataSizeVariable(aVariable);
    return history;
}

TBytes StreamBytes(IHistory& aHistory) { return aHistory.GetStream()->Bytes(); }

void Load(IHistory& aHistory, const TBytes& aBytes) {
    TMemoryStream source(aBytes);
    source.SetPosition(static_cast<int64_t>(aBytes.size())); // read from the beginning wherever it stands
    aHistory.LoadFromStream(source);
}

// Lock returns the indexes but leaves the history locked, so Unlock must follow at once or this
// thread would go on holding it.
std::vector<int32_t> DataIndexes(IHistory& aHistory) {
    std::vector<int32_t> result = aHistory.Lock();
    aHistory.Unlock();
    return result;
}

struct TRecord {
    bool Found = false;
    // No test records under -7, so finding it afterwards shows that a call left the argument
    // untouched.
    int32_t DataIndex = -7;
    TBytes Data;
};

TRecord ReadAt(IHistory& aHistory, int32_t aPosition) {
    TRecord r;
    r.Found = aHistory.Read(aPosition, r.DataIndex, r.Data);
    return r;
}

// Hex bytes with wider gaps between the fields of the stream.
TBytes HS(const char* aHex) { return HexStrToBytes(QString::fromLatin1(aHex).simplified()); }

// The part shared by the loader's refusals, with the class name in front as ExceptionText gives
// it; the tests add the specific reason.
const QString kDamaged = QStringLiteral("Exception:Архивные данные содержат ошибку: ");

} // namespace

// Follows one fixed-size history from empty through two records to Clear and a new start, with the
// exact bytes at each stage.
TEST(HistoryStream, FixedSizeRecordsByteForByte) {
    auto history = NewHistory(false);
    EXPECT_EQ(history->Count(), 0);
    // Starts at a value that is neither a result nor -1, to show that Find resets the position
    // even when it fails.
    int32_t pos = 5;
    EXPECT_FALSE(history->Find(0, pos));
    EXPECT_EQ(pos, -1);
    TRecord last;
    // Filled beforehand to show that ReadLast empties the data on failure while it leaves the
    // DataIndex alone.
    last.Data = HS("01");
    EXPECT_FALSE(history->ReadLast(last.DataIndex, last.Data));
    EXPECT_EQ(last.DataIndex, -7);
    EXPECT_TRUE(last.Data.empty());

    history->Append(0, HS("01 02 03 04 05 06 07 08"));
    // Six header bytes (empty name, flag 0, size 8), then the DataIndex in four bytes, then the
    // data without a size of its own.
    EXPECT_EQ(StreamBytes(*history), HS("00 00 08 00 00 00  00 00 00 00  01 02 03 04 05 06 07 08"));
    EXPECT_EQ(ExceptionText([&] { history->Append(1, HS("01 02 03 04 05 06 07")); }),
              QStringLiteral("EHistoryStreamError:Размер данных сохранённых в истории (8) не совпадает с запрашиваемым (7)!"));
    // The refused record must not have reached the index.
    EXPECT_EQ(history->Count(), 1);
    // Four different bytes make the byte order visible: the index must be stored as 04 03 02 01.
    // It is above 0, so Write appends.
    history->Write(0x01020304, HS("F1 F2 F3 F4 F5 F6 F7 F8"));
    EXPECT_EQ(StreamBytes(*history), HS("00 00 08 00 00 00  00 00 00 00  01 02 03 04 05 06 07 08"
                                       "  04 03 02 01  F1 F2 F3 F4 F5 F6 F7 F8"));
    TRecord r = ReadAt(*history, 1);
    EXPECT_TRUE(r.Found);
    EXPECT_EQ(r.DataIndex, 0x01020304);
    EXPECT_EQ(r.Data, HS("F1 F2 F3 F4 F5 F6 F7 F8"));
    EXPECT_FALSE(ReadAt(*history, 2).Found);
    EXPECT_EQ(ExceptionText([&] { history->GetDataIndex(2); }), QStringLiteral("EArgumentOutOfRangeException:Argument out of range"));

    // Clear starts a new stream at offset 0, with the new record size.
    history->Clear();
    EXPECT_EQ(history->Count(), 0);
    // A negative DataIndex is stored like any other, as FF FF FF FF, and the 2-byte data shows
    // that the old size of 8 no longer binds.
    history->Append(-1, HS("AA BB"));
    EXPECT_EQ(StreamBytes(*history), HS("00 00 02 00 00 00  FF FF FF FF  AA BB"));
}

// The header keeps 3, the length of the first record, while the later records of 0 and 1 bytes
// carry their own sizes.
TEST(HistoryStream, VariableSizeRecordsByteForByte) {
    auto history = NewHistory(true);
    history->Append(1, HS("0A 0B 0C"));
    history->Append(2, {});
    history->Write(3, HS("0D"));
    EXPECT_EQ(StreamBytes(*history), HS("00 01 03 00 00 00"
                                       "  01 00 00 00  03 00 00 00  0A 0B 0C"
                                       "  02 00 00 00  00 00 00 00"
                                       "  03 00 00 00  01 00 00 00  0D"));
    // An empty record is still a record: Read answers True with no data, unlike a position outside
    // the range.
    const TRecord empty = ReadAt(*history, 1);
    EXPECT_TRUE(empty.Found);
    EXPECT_TRUE(empty.Data.empty());
    TRecord last;
    EXPECT_TRUE(history->ReadLast(last.DataIndex, last.Data));
    EXPECT_EQ(last.DataIndex, 3);
    EXPECT_EQ(last.Data, HS("0D"));
    // An older index cannot be rewritten in a stream of varying sizes.
    EXPECT_EQ(ExceptionText([&] { history->Write(1, HS("01")); }),
              QStringLiteral("Exception:Обновление данных для индекса переменного размера невозможно!"));
    EXPECT_EQ(history->Count(), 3);
    // Only the class is compared, by the ten characters of "Exception:", so the wording of this
    // message may change.
    EXPECT_EQ(ExceptionText([&] { history->SetDataSizeVariable(false); }).left(10), QStringLiteral("Exception:"));
    // Clear removes the header, and with it the reason to refuse a change of kind.
    history->Clear();
    history->SetDataSizeVariable(false);
    EXPECT_FALSE(history->DataSizeVariable());
}

// An empty first record fixes the size at 0, so from then on only empty records are taken.
TEST(HistoryStream, AFixedSizeHistoryKeepsTheSizeOfItsFirstRecord) {
    auto history = NewHistory(false);
    history->Append(0, {});
    EXPECT_EQ(StreamBytes(*history), HS("00 00 00 00 00 00  00 00 00 00"));
    EXPECT_EQ(ExceptionText([&] { history->Write(1, HS("01")); }),
              QStringLiteral("EHistoryStreamError:Размер данных сохранённых в истории (0) не совпадает с запрашиваемым (1)!"));
    history->Write(1, {});
    EXPECT_EQ(history->Count(), 2);

    // An older index of a fixed-size stream is rewritten in place.
    auto fixed = NewHistory(false);
    // Each record holds its own index as its data byte, so 10 reads back as 0A and a write to the
    // wrong record would show.
    for (int32_t i : {10, 20, 30}) fixed->Write(i, TBytes{static_cast<uint8_t>(i)});
    fixed->Write(20, HS("EE"));
    // Find answers 15 with the record of 10; if Write did not compare the index, record 0 would
    // now hold DD.
    fixed->Write(15, HS("DD")); // no record of that index: nothing
    EXPECT_EQ(DataIndexes(*fixed), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(ReadAt(*fixed, 1).Data, HS("EE"));
    EXPECT_EQ(ReadAt(*fixed, 0).Data, HS("0A"));
}

// Covers keys on a record, between two, past the last and before the first, then repeated indexes
// at the end and in the middle.
TEST(HistoryStream, FindAnswersTheLastRecordNotAfterTheKey) {
    auto history = NewHistory(false);
    for (int32_t i : {10, 20, 30}) history->Write(i, HS("00"));
    struct Case {
        int32_t Key, Position;
    };
    // 25 and 29 lie between 20 and 30 and give position 1; 5 and -1 lie before the first record
    // and give 0; 99 lies past the last and gives 2.
    const Case cases[] = {{25, 1}, {30, 2}, {99, 2}, {5, 0}, {20, 1}, {10, 0}, {-1, 0}, {29, 1}};
    for (const Case& c : cases) {
        int32_t pos = -1;
        EXPECT_TRUE(history->Find(c.Key, pos)) << c.Key;
        EXPECT_EQ(pos, c.Position) << c.Key;
    }
    // Repeated writes of the latest index add records; Find takes the last.
    history->Write(30, HS("01"));
    // An index equal to the last is appended, not overwritten, so 30 now stands at positions 2, 3
    // and 4.
    history->Write(30, HS("02"));
    EXPECT_EQ(history->Count(), 5);
    int32_t pos = -1;
    EXPECT_TRUE(history->Find(30, pos));
    EXPECT_EQ(pos, 4);
    EXPECT_EQ(history->GetDataIndex(pos), 30);

    // Several records of one index in the middle: the last of them.
    auto repeated = NewHistory(false);
    for (int32_t i : {10, 20, 20, 30}) repeated->Append(i, HS("00"));
    // These keys are below the last index 30, so they go through the binary search and not the
    // shortcut for the latest record.
    for (const Case& c : {Case{20, 2}, Case{25, 2}, Case{15, 0}}) {
        EXPECT_TRUE(repeated->Find(c.Key, pos)) << c.Key;
        EXPECT_EQ(pos, c.Position) << c.Key;
    }
}

TEST(HistoryStream, ALoadedStreamReadsBackAndGoesOnInTheSameStream) {
    // Both kinds must survive saving and loading, and the trace names the kind that failed.
    for (bool variable : {false, true}) {
        SCOPED_TRACE(variable);
        auto history = NewHistory(variable);
        history->Write(3, HS("01 02"));
        history->Write(4, HS("03 04"));
        const TBytes bytes = StreamBytes(*history);

        auto loaded = NewHistory(variable);
        Load(*loaded, bytes);
        EXPECT_EQ(DataIndexes(*loaded), (std::vector<int32_t>{3, 4}));
        EXPECT_EQ(ReadAt(*loaded, 0).Data, HS("01 02"));
        EXPECT_EQ(StreamBytes(*loaded), bytes);

        // Recording on continues the loaded stream: one header only.
        loaded->Write(5, HS("05 06"));
        // The same record goes into the history that was never saved; equal bytes afterwards prove
        // that loading left nothing behind that changes later recording.
        history->Write(5, HS("05 06"));
        EXPECT_EQ(StreamBytes(*loaded), StreamBytes(*history));
        if (!variable) {
            // The record size of 2 came from the loaded header, so a 1-byte record is refused
            // although an empty history would have taken it.
            EXPECT_THROW(loaded->Write(6, HS("07")), EHistoryStreamError);
        }
    }

    auto empty = NewHistory(false);
    // An empty stream is a valid empty history and not a damaged one; the first record then writes
    // the header as usual.
    Load(*empty, {});
    EXPECT_EQ(empty->Count(), 0);
    empty->Append(1, HS("09"));
    EXPECT_EQ(StreamBytes(*empty), HS("00 00 01 00 00 00  01 00 00 00  09"));
}

TEST(HistoryStream, AVariableSizeHistoryReadsFixedSizeStreams) {
    // Texts were once recorded in fixed-size streams; such a stream reads
    // into a history of either kind, and one that takes each length goes on
    // in its own form.
    const TBytes fixed = HS("00 00 02 00 00 00  01 00 00 00 0A 0B  02 00 00 00 0C 0D");
    // The history is variable-size and the stream carries flag 0, so loading has to convert it.
    auto history = NewHistory(true);
    Load(*history, fixed);
    EXPECT_TRUE(history->DataSizeVariable());
    EXPECT_EQ(DataIndexes(*history), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(ReadAt(*history, 1).Data, HS("0C 0D"));
    // One byte, where the loaded header says 2: it is accepted because the history kept its own
    // kind.
    history->Write(3, HS("0E"));
    EXPECT_EQ(ReadAt(*history, 2).Data, HS("0E"));
    // Flag 1 replaces 0 and each record gains its size field; the 2 in the header is carried over
    // from the fixed-size stream.
    EXPECT_EQ(StreamBytes(*history), HS("00 01 02 00 00 00  01 00 00 00  02 00 00 00  0A 0B  02 00 00 00  02 00 00 00  0C 0D"
                                        "  03 00 00 00  01 00 00 00  0E"));

    // A damaged tail is dropped as in a stream of its own kind.
    Load(*history, HS("00 00 02 00 00 00  01 00 00 00 0A 0B  02 00 00 00 0C"));
    EXPECT_EQ(DataIndexes(*history), std::vector<int32_t>{1});
    // The header asks for 4 bytes per record but only one follows the index, so no whole record
    // remains and the header goes as well.
    Load(*history, HS("00 00 04 00 00 00  6D 00 00 00  3A"));
    EXPECT_EQ(history->Count(), 0);
    EXPECT_TRUE(StreamBytes(*history).empty());
}

// Neither a later record nor the end of another copy may affect a snapshot taken earlier.
TEST(HistoryStream, SnapshotsBelongToTheirCaller) {
    auto history = NewHistory(false);
    history->Append(0, HS("01"));
    auto first = history->GetStream();
    auto second = history->GetStream();
    history->Append(1, HS("02"));
    second.reset();
    EXPECT_EQ(first->Bytes(), HS("00 00 01 00 00 00  00 00 00 00  01"));
}

// The cases break one header field after another, and the last gives a negative size to a record.
TEST(HistoryStream, DamagedStreamsAreRefusedAndLeaveTheHistoryAsItWas) {
    struct Case {
        const char* Bytes;
        bool Variable;
        const char* Error;
    };
    // F8 FF FF FF reads as -8 and FE FF FF FF as -2. FF FF FF 7F is positive, but far more than
    // the 5 bytes left after the header.
    const Case cases[] = {
        {"00", false, "не удалось прочитать тип данных!"},
        {"03 41 42", false, "не удалось прочитать тип данных!"},            // name cut short
        {"00 00 08 00", false, "не удалось прочитать размер!"},
        {"00 01 01 00 00 00  00 00 00 00  01 00 00 00  01", false, "неверный тип данных!"}, // variable into fixed
        {"00 02 01 00 00 00  00 00 00 00  01", false, "неверный тип данных!"},
        {"00 02 01 00 00 00  00 00 00 00  01", true, "неверный тип данных!"},
        {"00 00 F8 FF FF FF  00 00 00 00", false, "не удалось прочитать размер!"},       // negative
        {"00 00 FF FF FF 7F  00 00 00 00  01", false, "не удалось прочитать размер!"},   // huge
        {"00 01 01 00 00 00  00 00 00 00  FE FF FF FF  01", true, "не удалось прочитать размер!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Bytes);
        auto history = NewHistory(c.Variable);
        // Something must be there to lose: a refusal has to keep both these bytes and the index 7.
        history->Append(7, HS("AA"));
        const TBytes before = StreamBytes(*history);
        EXPECT_EQ(ExceptionText([&] { Load(*history, HS(c.Bytes)); }), kDamaged + QString::fromUtf8(c.Error));
        EXPECT_EQ(StreamBytes(*history), before);
        EXPECT_EQ(DataIndexes(*history), std::vector<int32_t>{7});
    }
}

// Unlike a bad header, a cut record is no error: the load succeeds and keeps what came before it.
TEST(HistoryStream, ARecordThatRunsPastTheEndIsDropped) {
    struct Case {
        const char* Bytes;
        bool Variable;
        std::vector<int32_t> DataIndexes;
        const char* Kept;
    };
    // The cut falls in the data, in the DataIndex or in the size field. A record claiming
    // 0x7FFFFFFF bytes with one left counts as cut, while the same number in a variable-size
    // header does no harm.
    const Case cases[] = {
        {"00 00 02 00 00 00  01 00 00 00 0A 0B  02 00 00 00 0C", false, {1}, "00 00 02 00 00 00  01 00 00 00 0A 0B"},
        {"00 00 02 00 00 00  01 00 00 00 0A 0B  02 00", false, {1}, "00 00 02 00 00 00  01 00 00 00 0A 0B"},
        {"00 01 01 00 00 00  01 00 00 00  01 00 00 00  0A  02 00 00 00  FF FF FF 7F  0B", true, {1},
         "00 01 01 00 00 00  01 00 00 00  01 00 00 00  0A"},
        // Without a whole record the history is empty.
        {"00 01 01 00 00 00  01 00 00 00  01 00", true, {}, ""},
        {"00 00 04 00 00 00  6D 00 00 00  3A", false, {}, ""},
        // A variable-size stream does not read the size in its header.
        {"00 01 FF FF FF 7F  01 00 00 00  01 00 00 00  0A", true, {1}, "00 01 FF FF FF 7F  01 00 00 00  01 00 00 00  0A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Bytes);
        auto history = NewHistory(c.Variable);
        Load(*history, HS(c.Bytes));
        EXPECT_EQ(DataIndexes(*history), c.DataIndexes);
        // Read gives False for a record with missing bytes, so this proves that each kept record
        // is whole.
        for (int32_t i = 0; i < history->Count(); ++i) EXPECT_TRUE(ReadAt(*history, i).Found);
        // The stream must be cut as well as the index, or the next record would follow the
        // leftover bytes.
        EXPECT_EQ(StreamBytes(*history), HS(c.Kept));
    }
}

// A reader that follows the stream gets what was added after its place,
// and sees by the generation when bytes before the end changed.
TEST(HistoryStream, ItsTailFollowsTheStreamAndItsGenerationItsRewrites) {
    const auto history = NewHistory(false);
    TBytes tail;
    // A value that the first ReadTail must replace.
    uint64_t generation = 7;
    ASSERT_TRUE(history->ReadTail(0, tail, generation));
    EXPECT_TRUE(tail.empty());
    const uint64_t start = generation;

    history->Append(0, {1, 2});
    history->Append(1, {3, 4});
    ASSERT_TRUE(history->ReadTail(0, tail, generation));
    EXPECT_EQ(tail, StreamBytes(*history));
    // 12 bytes, so a read from there starts exactly at the second record's DataIndex.
    const int64_t first = 6 + 4 + 2; // the header and one record
    ASSERT_TRUE(history->ReadTail(first, tail, generation));
    EXPECT_EQ(tail, (TBytes{1, 0, 0, 0, 3, 4}));
    EXPECT_EQ(generation, start) << "appending changes nothing before the end";
    // The stream holds 18 bytes, so 100 lies past its end.
    EXPECT_FALSE(history->ReadTail(100, tail, generation));
    EXPECT_TRUE(tail.empty());

    // The order matters: the overwrite needs both records, because index 0 is replaced in place
    // only while a later one follows it. The load then puts an empty stream into a cleared
    // history, and even that must count as a change.
    const struct {
        const char* What;
        std::function<void()> Change;
    } rewrites[] = {
        {"a record overwritten in place", [&] { history->Write(0, {9, 9}); }},
        {"cleared", [&] { history->Clear(); }},
        {"loaded", [&] { Load(*history, StreamBytes(*NewHistory(false))); }},
    };
    for (const auto& rewrite : rewrites) {
        uint64_t before = 0;
        // Takes the generation just before each change, so each change has to raise it by itself.
        history->ReadTail(0, tail, before);
        rewrite.Change();
        history->ReadTail(0, tail, generation);
        EXPECT_NE(generation, before) << rewrite.What;
    }
}

TEST(HistoryStream, TheProviderMakesNewHistories) {
    RegisterHistoryProvider();
    // Fetched before the entry is removed; the provider must still make histories afterwards.
    const auto provider = Get<IHistoryProvider>(GlobalInterfaceContainer());
    UnregisterHistoryProvider();
    ASSERT_NE(provider, nullptr);
    // This is the registry's lookup and not the history's Find; it gives null once the entry is
    // gone.
    EXPECT_EQ(Find<IHistoryProvider>(GlobalInterfaceContainer()), nullptr);
    const IHistoryPtr a = provider->CreateHistory();
    const IHistoryPtr b = provider->CreateHistory();
    // Two calls must give two objects, since a shared one would mix the records of two items.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->Count(), 0);
    EXPECT_FALSE(a->DataSizeVariable());
}
