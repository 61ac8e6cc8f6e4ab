#include "foundation/isodatetime.h"

#include "testing/tzscope.h"

#include <gtest/gtest.h>

using namespace dunel;

namespace {

constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

} // namespace

TEST(Iso8601, WritesTheOffsetOfTheZone) {
    const struct {
        const char* tz;
        const char* zone;
    } cases[] = {{"ABC3:30", "-03:30"}, {"ABC0:30", "-00:30"}, {"ABC-5:45", "+05:45"}, {"UTC0", "+00:00"}};
    const TDateTime value = EncodeDateTime(2024, 3, 5, 14, 7, 9, 250);
    for (const auto& c : cases) {
        TZScope tz(c.tz);
        EXPECT_EQ(DateTimeToIso8601(value, false), QStringLiteral("2024-03-05T14:07:09") + c.zone) << c.tz;
        const QString withMs = DateTimeToIso8601(value, true);
        EXPECT_EQ(withMs, QStringLiteral("2024-03-05T14:07:09.250") + c.zone) << c.tz;
        EXPECT_EQ(DateTimeToMSecs(Iso8601ToDateTimeDef(withMs, 0)), DateTimeToMSecs(value)) << c.tz;
    }
}

TEST(Iso8601, StampsAcrossADaylightSavingChangeReadBackUnchanged) {
    TZScope tz(kCentralEurope);
    const TDateTime winter = EncodeDateTime(2024, 1, 15, 12, 0, 0, 0);
    const TDateTime summer = EncodeDateTime(2024, 7, 15, 12, 30, 5, 125);
    EXPECT_EQ(DateTimeToIso8601(winter, false), "2024-01-15T12:00:00+01:00");
    EXPECT_EQ(DateTimeToIso8601(summer, true), "2024-07-15T12:30:05.125+02:00");
    for (TDateTime v : {winter, summer})
        EXPECT_EQ(DateTimeToMSecs(Iso8601ToDateTimeDef(DateTimeToIso8601(v, true), 0)), DateTimeToMSecs(v));
    // A stamp written in winter for a summer time carries its own offset and
    // reads as the moment it names.
    EXPECT_EQ(DateTimeToMSecs(Iso8601ToDateTimeDef("2024-07-15T12:00:00+01:00", 0)),
              DateTimeToMSecs(EncodeDateTime(2024, 7, 15, 13, 0, 0, 0)));
    // The hour skipped in spring has the offset in force before the change.
    EXPECT_EQ(DateTimeToIso8601(EncodeDateTime(2024, 3, 31, 2, 30, 0, 0), false), "2024-03-31T02:30:00+01:00");
}

TEST(Iso8601, ReadsTolerantlyAndFallsBackToTheDefault) {
    TZScope tz("ABC-3"); // UTC+3 all year
    const TDateTime def = -1.5;
    const TDateTime local = EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    const struct {
        const char* text;
        TDateTime expected;
    } cases[] = {
        {"2024-03-05", EncodeDate(2024, 3, 5)}, // a date alone is not converted
        {" 2024-3-5 ", EncodeDate(2024, 3, 5)},
        {"2024-03-05T11:07:09Z", local},
        {"2024-03-05T11:07:09", local}, // no zone: UTC
        {"2024-03-05T14:07:09+03:00", local},
        {"2024-03-05T08:37:09-02:30", local},
        {"2024-03-05T14:07+03:00", EncodeDateTime(2024, 3, 5, 14, 7, 0, 0)},
        {"2024-03-05T14:07:09.250+03:00", EncodeDateTime(2024, 3, 5, 14, 7, 9, 250)},
        {"2024-03-05T14:07:09.5+03:00", EncodeDateTime(2024, 3, 5, 14, 7, 9, 500)},
        {"2024-03-05T14:07:09.25+03:00", EncodeDateTime(2024, 3, 5, 14, 7, 9, 250)},
        {"2024-03-05T14:07:09.0259+03:00", EncodeDateTime(2024, 3, 5, 14, 7, 9, 25)},
        {"2024-03-05T23:30:00-01:00", EncodeDateTime(2024, 3, 6, 3, 30, 0, 0)}, // the next local day
        {"", def},
        {"слово", def},
        {"2024-13-45T25:00:00", def},
        {"2024-02-30", def},
        {"24-03-05", def},
        {"2024-03-05T25:00:00Z", def},
        {"2024-03-05T14:60:00Z", def},
        {"2024-03-05T14:07:09+03", def}, // hours without minutes
        {"2024-03-05T14:07:09+03:60", def},
        {"2024-03-05T14:07:09Z+03:00", def},
        {"2024-03-05T14:07:09.+03:00", def},
        {"2024-03-05T14:07:09.2x+03:00", def},
        {"2024-03-05T", def},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateTimeToMSecs(Iso8601ToDateTimeDef(QString::fromUtf8(c.text), def)), DateTimeToMSecs(c.expected))
            << c.text;
}

// A moment outside the years 1 to 9999 in local time would be written back
// as text that no longer reads.
TEST(Iso8601, MomentsOutsideTheYearsOneTo9999AreNotValid) {
    const TDateTime kDefault = -1;
    const struct {
        const char* tz;
        const char* text;
        bool valid;
    } cases[] = {
        {"UTC0", "0001-01-01T00:00:00+14:00", false},
        {"UTC0", "9999-12-31T23:59:59.999-12:00", false},
        {"UTC0", "0001-01-01T00:00:00Z", true},
        {"UTC0", "9999-12-31T23:59:59.999Z", true},
        {"ABC12", "0001-01-01T05:00:00Z", false}, // UTC-12: the local time falls in year 0
        {"ABC-12", "9999-12-31T20:00:00Z", false},
        {"ABC-12", "0001-01-01T05:00:00Z", true},
    };
    for (const auto& c : cases) {
        TZScope tz(c.tz);
        const TDateTime value = Iso8601ToDateTimeDef(QString::fromLatin1(c.text), kDefault);
        EXPECT_EQ(value != kDefault, c.valid) << c.tz << ' ' << c.text;
        if (value == kDefault) continue;
        const QString written = DateTimeToIso8601(value, true);
        EXPECT_EQ(DateTimeToMSecs(Iso8601ToDateTimeDef(written, kDefault)), DateTimeToMSecs(value)) << written.toStdString();
    }
}

// The first and the last moment a date-time can hold, written in a zone far
// from UTC, name a UTC moment beyond those years; they still read back.
TEST(Iso8601, TheExtremesWrittenInAnyZoneReadBack) {
    const TDateTime kDefault = -1;
    for (const char* zone : {"ABC-3", "ABC-14", "ABC12", "ABC3:30", "UTC0"}) {
        TZScope tz(zone);
        for (const TDateTime value : {kMinDateTime, kMaxDateTime}) {
            for (const bool withMilliseconds : {true, false}) {
                const QString written = DateTimeToIso8601(value, withMilliseconds);
                const int64_t unit = withMilliseconds ? 1 : 1000;
                EXPECT_EQ(DateTimeToMSecs(Iso8601ToDateTimeDef(written, kDefault)) / unit, DateTimeToMSecs(value) / unit)
                    << zone << ' ' << written.toStdString();
            }
        }
    }
}

// What is written reads back unchanged in the zones of the world, also
// before standard time, when offsets had seconds that the text drops
// (Moscow +02:30:17 until 1919, New York -04:56:02 until 1883): the "no
// date" value 0, the first and last values, the hour skipped in spring and
// the one repeated in autumn. The text keeps the form older files have.
TEST(Iso8601, WhatIsWrittenReadsBackInEveryZone) {
    const TDateTime kDefault = -1;
    const TDateTime values[] = {0,
                                kMinDateTime,
                                kMaxDateTime,
                                EncodeDateTime(1850, 6, 1, 12, 0, 0, 0),
                                EncodeDateTime(1918, 6, 1, 23, 59, 59, 999),
                                EncodeDateTime(1919, 7, 1, 0, 0, 0, 1),
                                EncodeDateTime(2024, 3, 10, 2, 30, 0, 0),
                                EncodeDateTime(2024, 3, 31, 2, 30, 0, 0),
                                EncodeDateTime(2024, 10, 27, 2, 30, 0, 0),
                                EncodeDateTime(2024, 11, 3, 1, 30, 0, 0),
                                EncodeDateTime(2024, 7, 15, 12, 30, 5, 125)};
    for (const char* zone : {"America/New_York", "Europe/Moscow", "Asia/Yekaterinburg", "Europe/Samara", "Europe/Amsterdam",
                             "Asia/Kolkata", "Australia/Lord_Howe", "Pacific/Chatham", "Europe/Berlin", "UTC"}) {
        TZScope tz(zone);
        for (const TDateTime value : values)
            for (const bool withMilliseconds : {true, false}) {
                const QString written = DateTimeToIso8601(value, withMilliseconds);
                const int64_t unit = withMilliseconds ? 1 : 1000;
                const int64_t back = DateTimeToMSecs(Iso8601ToDateTimeDef(written, kDefault));
                EXPECT_EQ(back / unit, DateTimeToMSecs(value) / unit) << zone << ' ' << written.toStdString();
            }
    }
    TZScope moscow("Europe/Moscow");
    EXPECT_EQ(DateTimeToIso8601(0, true), "1899-12-30T00:00:00.000+02:30");
    EXPECT_EQ(Iso8601ToDateTimeDef("1899-12-30T00:00:00.000+02:30", kDefault), 0);
    // Another offset names a moment, seconds of the local offset included.
    EXPECT_EQ(DateTimeToMSecs(Iso8601ToDateTimeDef("1900-01-01T00:00:00Z", kDefault)),
              DateTimeToMSecs(EncodeDateTime(1900, 1, 1, 2, 30, 17, 0)));
    TZScope newYork("America/New_York");
    EXPECT_EQ(DateTimeToIso8601(kMinDateTime, true), "0001-01-01T00:00:00.000-04:56");
    EXPECT_EQ(Iso8601ToDateTimeDef("0001-01-01T00:00:00.000-04:56", kDefault), kMinDateTime);
}
