/*
 * Makes sensor data on the computer: the current time, a random byte and a running counter. On
 * creation each sensor runs the base step, then fixes its block size and asks for history. A read
 * builds a block of that size and hands it to Deliver, which completes the request before the read
 * returns.
 */
#include "orn/model/computedsensors.h"

#include "foundation/datetime.h"
#include "foundation/format.h"

#include <QtEndian>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace dunel {

namespace {

// Completes a read with the whole block.
TOperationResult Deliver(const IReadDataRequestPtr& aRequest, TBytes aBytes) {
    aRequest->Done({TDataPartValuePair(TDataPart::Empty(), std::move(aBytes))});
    return TOperationResult::Done;
}

} // namespace

// ---- TCurrentTimeSensor -----------------------------------------------------------

const TSensorClass& TCurrentTimeSensor::Class() {
    // Built once, on the first call, even when threads race; later calls return the same object.
    static const TSensorClass sensorClass =
        TSensorClass::Make<TCurrentTimeSensor>(QStringLiteral("TCurrentTimeSensor"), QStringLiteral("Текущее время"));
    return sensorClass;
}

void TCurrentTimeSensor::DoCreate() {
    TSensor::DoCreate();
    SetNeedHistory(true);
    SetDataSize(8);
}

TOperationResult TCurrentTimeSensor::DoReadData(const IReadDataRequestPtr& aRequest) {
    // Keeps the double's bit pattern instead of converting the number: 1.5 is stored as 00 00 00
    // 00 00 00 F8 3F on any host.
    const uint64_t bits = qToLittleEndian(std::bit_cast<uint64_t>(Now()));
    TBytes bytes(8);
    std::memcpy(bytes.data(), &bits, 8);
    return Deliver(aRequest, std::move(bytes));
}

TDateTime TCurrentTimeSensor::DataAsDateTime(const TBytes& aData) {
    uint64_t bits = 0;
    // An empty array may have a null data pointer, which memcpy must not get; the cap of 8 keeps
    // longer data from overrunning bits.
    if (!aData.empty()) std::memcpy(&bits, aData.data(), std::min<size_t>(aData.size(), 8));
    return std::bit_cast<double>(qFromLittleEndian(bits));
}

QString TCurrentTimeSensor::DataAsText(const TBytes& aData) const {
    const TDateTime value = DataAsDateTime(aData);
    int year, month, day, hour, minute, second, msec;
    DecodeDateTime(value, year, month, day, hour, minute, second, msec);
    QString text = Format(QStringLiteral("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3d"),
                          {year, month, day, hour, minute, second, msec});
    // Whole minutes, so -12600 seconds give -210 and the text ends in "-03:30". The sign is
    // written separately because -30 / 60 is 0 and would lose it.
    const int offset = LocalUtcOffsetSecs(value) / 60;
    if (offset == 0) return text + u'Z';
    return text + (offset > 0 ? u'+' : u'-') + Format(QStringLiteral("%.2d:%.2d"), {std::abs(offset) / 60, std::abs(offset) % 60});
}

// ---- TRandomSensor ----------------------------------------------------------------

const TSensorClass& TRandomSensor::Class() {
    static const TSensorClass sensorClass =
        TSensorClass::Make<TRandomSensor>(QStringLiteral("TRandomSensor"), QStringLiteral("Случайное число"));
    return sensorClass;
}

void TRandomSensor::DoCreate() {
    TSensor::DoCreate();
    ReseedSharedRandom();
    SetDataSize(1);
    SetNeedHistory(true);
}

TOperationResult TRandomSensor::DoReadData(const IReadDataRequestPtr& aRequest) {
    return Deliver(aRequest, {static_cast<uint8_t>(SharedRandom(255))});
}

// ---- TAutoIncrementSensor ---------------------------------------------------------

const TSensorClass& TAutoIncrementSensor::Class() {
    static const TSensorClass sensorClass = TSensorClass::Make<TAutoIncrementSensor>(
        QStringLiteral("TAutoIncrementSensor"), QStringLiteral("Автоувеличивающееся число"));
    return sensorClass;
}

void TAutoIncrementSensor::DoCreate() {
    TSensor::DoCreate();
    ReseedSharedRandom();
    fNum.store(0);
    SetDataSize(4);
    SetNeedHistory(true);
}

TOperationResult TAutoIncrementSensor::DoReadData(const IReadDataRequestPtr& aRequest) {
    TBytes bytes(4);
    // fetch_add returns the value before the increment, so the first read after creation delivers
    // 0; 258 goes out as 02 01 00 00.
    qToLittleEndian(fNum.fetch_add(1), bytes.data()); // wraps from 0xFFFFFFFF to 0
    return Deliver(aRequest, std::move(bytes));
}

} // namespace dunel
