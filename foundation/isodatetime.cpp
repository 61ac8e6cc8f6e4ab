#include "foundation/isodatetime.h"

#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"

#include <cstdlib>

namespace dunel {

namespace {

// Unsigned decimal of minDigits..maxDigits ASCII digits.
bool ParseDigits(QStringView aS, int aMinDigits, int aMaxDigits, int& aValue) {
    if (aS.size() < aMinDigits || aS.size() > aMaxDigits) return false;
    aValue = 0;
    for (QChar c : aS) {
        if (c < u'0' || c > u'9') return false;
        aValue = aValue * 10 + (c.unicode() - u'0');
    }
    return true;
}

// "yyyy-m-d" (one or two digits for month and day).
bool ParseDate(QStringView aS, TDateTime& aDate) {
    const QList<QStringView> parts = aS.split(u'-');
    int y, m, d;
    return parts.size() == 3 && ParseDigits(parts[0], 4, 4, y) && ParseDigits(parts[1], 1, 2, m) &&
           ParseDigits(parts[2], 1, 2, d) && TryEncodeDate(y, m, d, aDate);
}

// "h:n:s" or "h:n" (one or two digits each); milliseconds of the day.
bool ParseTime(QStringView aS, int64_t& aMsecs) {
    const QList<QStringView> parts = aS.split(u':');
    int h, n, sec = 0;
    if (parts.size() < 2 || parts.size() > 3 || !ParseDigits(parts[0], 1, 2, h) || !ParseDigits(parts[1], 1, 2, n) ||
        (parts.size() == 3 && !ParseDigits(parts[2], 1, 2, sec)))
        return false;
    if (h > 23 || n > 59 || sec > 59) return false;
    aMsecs = ((h * 60 + n) * 60 + sec) * int64_t{1000};
    return true;
}

// The digits after the point, scaled by their count (".5" is 500 ms);
// digits beyond milliseconds are cut.
bool ParseFraction(QStringView aS, int64_t& aMsecs) {
    if (aS.isEmpty()) return false;
    aMsecs = 0;
    for (qsizetype i = 0; i < aS.size(); ++i) {
        if (aS[i] < u'0' || aS[i] > u'9') return false;
        if (i < 3) aMsecs += (aS[i].unicode() - u'0') * (i == 0 ? 100 : i == 1 ? 10 : 1);
    }
    return true;
}

// "Z" or "+hh:mm" / "-hh:mm"; the offset in milliseconds east of UTC.
bool ParseZone(QStringView aS, int64_t& aOffsetMSecs) {
    if (aS == u"Z") {
        aOffsetMSecs = 0;
        return true;
    }
    int h, m;
    if (aS.size() != 6 || aS[3] != u':' || !ParseDigits(aS.mid(1, 2), 2, 2, h) || !ParseDigits(aS.mid(4, 2), 2, 2, m) ||
        h > 23 || m > 59)
        return false;
    aOffsetMSecs = (h * 60 + m) * int64_t{60000} * (aS[0] == u'-' ? -1 : 1);
    return true;
}

// The offset as the text carries it: whole minutes, the seconds that zones
// had before standard time (Moscow +02:30:17 until 1919) dropped.
int WrittenOffsetMinutes(int aOffsetSecs) { return aOffsetSecs / 60; }

bool InStoredRange(int64_t aMSecs) {
    static const int64_t kFirst = DateTimeToMSecs(EncodeDate(1, 1, 1));
    static const int64_t kLast = DateTimeToMSecs(EncodeDateTime(9999, 12, 31, 23, 59, 59, 999));
    return aMSecs >= kFirst && aMSecs <= kLast;
}

} // namespace

QString DateTimeToIso8601(TDateTime aValue, bool aWithMilliseconds) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(aValue, y, m, d, h, n, s, z);
    QString text = Format(QStringLiteral("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d"), {y, m, d, h, n, s}, FixedFormatSettings());
    if (aWithMilliseconds) text += Format(QStringLiteral(".%.3d"), {z}, FixedFormatSettings());
    const int offset = LocalUtcOffsetSecs(aValue);
    const int minutes = WrittenOffsetMinutes(offset);
    text += Format(QStringLiteral("%s%.2d:%.2d"), {offset < 0 ? u'-' : u'+', std::abs(minutes) / 60, std::abs(minutes) % 60},
                   FixedFormatSettings());
    return text;
}

TDateTime Iso8601ToDateTimeDef(const QString& aText, TDateTime aDefault) {
    const QString s = Trim(aText);
    const qsizetype t = s.indexOf(u'T');
    TDateTime date;
    if (t < 0) return ParseDate(s, date) ? date : aDefault;
    if (!ParseDate(QStringView(s).left(t), date)) return aDefault;

    QStringView time = QStringView(s).mid(t + 1);
    qsizetype zoneAt = time.indexOf(u'Z');
    if (zoneAt < 0) zoneAt = time.indexOf(u'+');
    if (zoneAt < 0) zoneAt = time.indexOf(u'-');
    int64_t offset = 0;
    if (zoneAt >= 0) {
        if (!ParseZone(time.mid(zoneAt), offset)) return aDefault;
        time = time.left(zoneAt);
    }
    int64_t fraction = 0;
    const qsizetype point = time.indexOf(u'.');
    if (point >= 0) {
        if (!ParseFraction(time.mid(point + 1), fraction)) return aDefault;
        time = time.left(point);
    }
    int64_t timeOfDay;
    if (!ParseTime(time, timeOfDay)) return aDefault;

    // A text that carries the local zone's own offset at its wall-clock time
    // is that local time: so a date from before standard time, whose offset
    // had seconds that the text cannot hold, reads back as it was written.
    // Any other text names a moment (the fields are UTC once the offset is
    // taken off), shown in local time with the zone's rules for that date.
    // Only the local time has to lie in the years 1 to 9999, as only it is
    // written back: the first moment written east of UTC is in the year 0.
    const int64_t wall = DateTimeToMSecs(date) + timeOfDay + fraction;
    const TDateTime asWritten = MSecsToDateTime(wall);
    TDateTime result = asWritten;
    if (zoneAt < 0 || WrittenOffsetMinutes(LocalUtcOffsetSecs(asWritten)) * int64_t{60000} != offset)
        result = UnixMSecsToLocal(wall - offset - DateTimeToMSecs(EncodeDate(1970, 1, 1)));
    return InStoredRange(DateTimeToMSecs(result)) ? result : aDefault;
}

} // namespace dunel
