#pragma once
// The writes that follow a client's record as a restore point or a picked
// visit hands values to it: the values taken into the record in memory,
// its rows in the index, its INI file "data". Asked on the main thread
// once the program lets its files leave it (AllowCommitsAway), they run on
// a thread of their own, one after another in the order asked, each in
// those three steps: a point of thousands of values costs the main thread
// its values' checks, not their setting nor the files. Elsewhere (a tool, a
// test) a write runs where it is asked.
//
// Whatever reads what a step makes waits, on the main thread serving its
// queued calls, for that step of the writes asked before it
// (WaitForRecordWrites): the client's values for the first step only (a
// matter of milliseconds, unless the file of a write before it is still
// being synced: the writes run one after another), the index for the
// second, the client's file and the close for all of them; so what was
// asked is what is read. Each write announces its file while it runs
// (AnnounceFileWrite: the close says what it waits for). A file is
// replaced by a rename once synced, the index changes in one transaction;
// a kill meanwhile leaves the record on the disk as it was, and the
// visit's newest restore point hands its values to the client again when
// the visit is next picked.
//
// Any thread.

#include <QString>
#include <functional>

namespace dunel {

// The steps of a write, run in this order.
enum class TRecordStep : uint8_t { rsValues, rsIndex, rsFile };

struct TRecordWrite {
    std::function<void()> Values;
    std::function<void()> Index;
    std::function<void()> File;
};

// Whether a write asked now leaves the calling thread: the program allows
// it (AllowCommitsAway) and this is the main thread.
bool RecordWritesGoAway();
// Queues aWrite after the writes asked before, when writes leave the
// calling thread (RecordWritesGoAway), and answers true; false, and
// nothing done, when they do not. Its steps run on the writing thread and
// say what they could not do through SayAfterRecordWrite (what one raises
// is only logged).
bool RunRecordWriteAway(const QString& aFileName, TRecordWrite aWrite);
// From a write away: aSay runs on the main thread, before a wait for the
// writes' files ends.
void SayAfterRecordWrite(std::function<void()> aSay);
// Until every write asked before has run aStep (and, for their files, said
// what it could not do), those asked by the calls the main thread serves
// meanwhile included; at once on the writing thread.
void WaitForRecordWrites(TRecordStep aStep = TRecordStep::rsFile);
// Until no write of the records and no commit away (WaitForCommitsAway)
// is asked or under way. Each of the two waits serves the main thread's
// calls, which may ask more of the other: they take turns until neither
// has any.
void WaitForRecordWritesAndCommits();

} // namespace dunel
