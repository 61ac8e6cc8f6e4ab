#pragma once
// ISO 8601 date-time text with the local offset from UTC, as the client
// records keep their time stamps ("2024-03-05T14:07:09.250+03:00").

#include "foundation/datetime.h"

#include <QString>

namespace dunel {

// Local date-time as text with the offset in force at that date-time, so a
// stamp on the other side of a daylight-saving change reads back unchanged.
// The offset is written in whole minutes (seconds of it dropped); a zone at
// UTC writes "+00:00", never "Z".
QString DateTimeToIso8601(TDateTime aValue, bool aWithMilliseconds);

// Reads such text back as local time: what DateTimeToIso8601 wrote reads
// back unchanged in every zone, also before standard time, when offsets had
// seconds. A text with another offset names a moment, shown in local time;
// a date alone is that date at midnight, a date-time without a zone is taken
// as UTC. Never raises: a bad date, time, fraction or offset gives aDefault.
TDateTime Iso8601ToDateTimeDef(const QString& aText, TDateTime aDefault);

} // namespace dunel
