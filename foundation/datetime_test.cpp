#include "foundation/datetime.h"

#include "foundation/fileutils.h"
#include "foundation/isodatetime.h"
#include "testing/tzscope.h"

#include <QTemporaryFile>
#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <vector>

using namespace dunel;

namespace {

int64_t UnixMSecs(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond) {
    return DateTimeToMSecs(EncodeDateTime(aYear, aMonth, aDay, aHour, aMinute, aSecond, 0)) -
           DateTimeToMSecs(EncodeDate(1970, 1, 1));
}

} // namespace

// UTC and the local wall clock, both ways, in zones of the tz database: the
// seconds of the offsets before standard time, both daylight-saving changes,
// a wall-clock time that comes twice (the earlier moment) and one that never
// comes (the offset before the change).
TEST(LocalTime, ConvertsWithTheZonesRulesForTheDate) {
    const struct {
        const char* zone;
        int64_t utc;
        TDateTime local;
        int offset;
    } cases[] = {
        {"Europe/Moscow", UnixMSecs(1900, 1, 1, 0, 0, 0), EncodeDateTime(1900, 1, 1, 2, 30, 17, 0), 9017},
        {"America/New_York", UnixMSecs(1850, 6, 1, 12, 0, 0), EncodeDateTime(1850, 6, 1, 7, 3, 58, 0), -17762},
        {"America/New_York", UnixMSecs(2024, 7, 1, 12, 0, 0), EncodeDateTime(2024, 7, 1, 8, 0, 0, 0), -4 * 3600},
        {"America/New_York", UnixMSecs(2024, 11, 3, 5, 30, 0), EncodeDateTime(2024, 11, 3, 1, 30, 0, 0), -4 * 3600},
        {"Europe/Berlin", UnixMSecs(2024, 3, 31, 0, 30, 0), EncodeDateTime(2024, 3, 31, 1, 30, 0, 0), 3600},
        {"Australia/Lord_Howe", UnixMSecs(2024, 1, 1, 0, 0, 0), EncodeDateTime(2024, 1, 1, 11, 0, 0, 0), 11 * 3600},
        {"UTC", UnixMSecs(1, 1, 1, 0, 0, 0), kMinDateTime, 0},
    };
    for (const auto& c : cases) {
        TZScope tz(c.zone);
        EXPECT_EQ(DateTimeToMSecs(UnixMSecsToLocal(c.utc)), DateTimeToMSecs(c.local)) << c.zone;
        EXPECT_EQ(LocalUtcOffsetSecs(c.local), c.offset) << c.zone;
        EXPECT_EQ(LocalToUnixMSecs(c.local), c.utc) << c.zone;
        const QDateTime qt = LocalQDateTime(c.utc);
        EXPECT_EQ(qt.toMSecsSinceEpoch(), c.utc) << c.zone;
        EXPECT_EQ(DateTimeToMSecs(FromQDateTime(qt)), DateTimeToMSecs(c.local)) << c.zone;
    }
    TZScope tz("Europe/Berlin");
    // 02:30 on the spring day does not exist: the offset before the change.
    EXPECT_EQ(LocalUtcOffsetSecs(EncodeDateTime(2024, 3, 31, 2, 30, 0, 0)), 3600);
    // 02:30 on the autumn day comes twice: the first time, in summer time.
    EXPECT_EQ(LocalUtcOffsetSecs(EncodeDateTime(2024, 10, 27, 2, 30, 0, 0)), 7200);
}

// Local time is read on several threads at once: the C library's zone is
// touched only under the program's one lock, which the thread sanitizer sees
// (its own lock inside tzset it does not). With TZ unset the C library reads
// the zone afresh at every tzset, the case in which it frees and copies its
// zone name.
TEST(LocalTime, ReadOnSeveralThreadsAtOnce) {
    TZScope tz(nullptr);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    constexpr int kThreads = 4;
    std::latch start(kThreads);
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < 200; ++i) {
                const TDateTime now = Now();
                const TDateTime stamp = EncodeDateTime(1900 + i % 200, 1 + t, 1 + i % 28, i % 24, 30, 0, 0);
                mismatches[t] += Iso8601ToDateTimeDef(DateTimeToIso8601(stamp, true), 0) != stamp;
                mismatches[t] += DateTimeToMSecs(UnixMSecsToLocal(LocalToUnixMSecs(now))) != DateTimeToMSecs(now);
                mismatches[t] += !CurrentLocalQDateTime().isValid() || !FileLastModified(file.fileName()).isValid();
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << t;
}
