// Feeds arbitrary text to the ISO 8601 reader in zones with and without
// daylight saving. A value it reads is written back as text, which must
// read as the same moment. Any crash, sanitizer report or changed value is
// a fault; the default is the reader's normal answer to bad text.
#include "foundation/isodatetime.h"

#include <QByteArray>
#include <QtGlobal>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>

using namespace dunel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses the zone (POSIX rules, no time zone files
    // needed; two with offsets in seconds, as before standard time) and how
    // the rest becomes text.
    static const char* const kZones[] = {"UTC0", "ABC-14", "ABC12", "ABC3:30", "CET-1CEST,M3.5.0,M10.5.0/3",
                                         "AEST-10AEDT,M10.1.0,M4.1.0/3", "LMT-2:30:17", "LMT4:56:02"};
    const uint8_t mode = data[0];
    qputenv("TZ", kZones[mode % std::size(kZones)]);
    ReloadLocalZone();
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const qsizetype length = static_cast<qsizetype>(size - 1);
    const QString text = mode & 0x80 ? QString(reinterpret_cast<const QChar*>(bytes), length / 2)
                                     : QString::fromUtf8(bytes, length);

    const TDateTime none = std::numeric_limits<double>::quiet_NaN();
    const TDateTime value = Iso8601ToDateTimeDef(text, none);
    if (std::isnan(value)) return 0;
    // Whole seconds are counted down to the second before, as the text
    // writes them, also for moments before 1899 (negative counts).
    const auto seconds = [](int64_t aMSecs) { return aMSecs >= 0 ? aMSecs / 1000 : -((-aMSecs + 999) / 1000); };
    for (const bool withMilliseconds : {true, false}) {
        const QString written = DateTimeToIso8601(value, withMilliseconds);
        const TDateTime back = Iso8601ToDateTimeDef(written, none);
        const auto unit = [&](int64_t aMSecs) { return withMilliseconds ? aMSecs : seconds(aMSecs); };
        if (std::isnan(back) || unit(DateTimeToMSecs(back)) != unit(DateTimeToMSecs(value))) {
            std::fprintf(stderr, "read \"%s\", written \"%s\", which reads as another moment\n", text.toUtf8().constData(),
                         written.toUtf8().constData());
            std::abort();
        }
    }
    return 0;
}
