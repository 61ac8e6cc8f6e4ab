/*
 * Gives the transports their shared line settings, the JSON form in which these travel, and an
 * estimate of how long a run of characters occupies the line. FromJSON takes each member through
 * RequiredJSONMember, so bad input ends in EConvertError before any settings are made.
 */
#include "block/comport.h"

#include "foundation/format.h"

#include <QJsonValue>
#include <algorithm>
#include <cmath>

namespace dunel {

QJsonValue RequiredJSONMember(const QJsonObject& aJSON, const QString& aName, QJsonValue::Type aType) {
    const QJsonValue value = aJSON.value(aName);
    // An absent member reads as Undefined, so this one comparison also catches a missing name.
    if (value.type() != aType)
        throw EConvertError(Format(QStringLiteral("JSON value \"%s\" is missing or of the wrong type!"), {aName}));
    return value;
}

QString PortStoppedText() { return QStringLiteral("Операция остановлена: подключение закрывается"); }

TComPortProps::TComPortProps(QString aPortName, uint32_t aPortSpeed, bool aMirrorMode)
    : PortName(std::move(aPortName)), PortSpeed(aPortSpeed), MirrorMode(aMirrorMode) {}

int32_t LineTimeMs(const TComPortProps& aProps, size_t aCount) {
    const uint64_t baud = aProps.PortSpeed > 0 ? aProps.PortSpeed : 9600;
    const uint64_t bits = 1 + uint64_t{aProps.ByteSize} + (aProps.Parity != 0 ? 1 : 0) + (aProps.StopBits != 0 ? 2 : 1);
    // Adding baud - 1 rounds up: 10 characters of 10 bits at 9600 baud give 109599 / 9600 = 11 ms.
    const uint64_t ms = (bits * aCount * 1000 + baud - 1) / baud;
    return static_cast<int32_t>(std::min<uint64_t>(ms, INT32_MAX));
}

QJsonObject TComPortProps::ToJSON() const {
    return QJsonObject{{QStringLiteral("name"), PortName},
                       {QStringLiteral("speed"), static_cast<double>(PortSpeed)},
                       {QStringLiteral("mirror"), MirrorMode}};
}

TComPortProps TComPortProps::FromJSON(const QJsonObject& aJSON) {
    const QString name = RequiredJSONMember(aJSON, QStringLiteral("name"), QJsonValue::String).toString();
    const double speed = RequiredJSONMember(aJSON, QStringLiteral("speed"), QJsonValue::Double).toDouble();
    const bool mirror = RequiredJSONMember(aJSON, QStringLiteral("mirror"), QJsonValue::Bool).toBool();
    // A JSON number is a double: fractions and values outside uint32_t are refused before the
    // cast, which is undefined for out-of-range values.
    if (!(speed >= 0 && speed <= 4294967295.0) || std::trunc(speed) != speed)
        throw EConvertError(Format(QStringLiteral("JSON value \"%s\" is missing or of the wrong type!"), {"speed"}));
    return TComPortProps(name, static_cast<uint32_t>(speed), mirror);
}

} // namespace dunel
