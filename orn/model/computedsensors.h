#pragma once
// Sensors whose bytes the computer makes instead of the controller: the
// clock, a random byte, and a counter that grows with every read. A read
// completes at once with the whole block; a write reports Done and its
// values stay the sensor's data until the next read. They have no settings
// of their own and take no data the controller pushes.
//
// Threads: as TSensor; the counter advances atomically, whichever threads
// read it.

#include "orn/model/sensor.h"

#include <atomic>

namespace dunel {

// 8 bytes: the local date-time as a little-endian IEEE 754 double of days
// since 1899-12-30.
class TCurrentTimeSensor final : public TSensor {
public:
    static const TSensorClass& Class();

    // The date-time held in up to 8 leading bytes (missing high-order bytes
    // read 0; no bytes give 1899-12-30 00:00).
    static TDateTime DataAsDateTime(const TBytes& aData);
    // "yyyy-mm-ddThh:nn:ss.zzz" taken as local time, then "Z" when the
    // local zone is at UTC at that moment, else its offset "+hh:mm".
    QString DataAsText(const TBytes& aData) const override;

protected:
    void DoCreate() override;
    TOperationResult DoReadData(const IReadDataRequestPtr& aRequest) override;

private:
    friend struct TSensorClass;
    TCurrentTimeSensor() = default;
};

// 1 byte, 0 to 254.
class TRandomSensor final : public TSensor {
public:
    static const TSensorClass& Class();

protected:
    void DoCreate() override;
    TOperationResult DoReadData(const IReadDataRequestPtr& aRequest) override;

private:
    friend struct TSensorClass;
    TRandomSensor() = default;
};

// 4 bytes: 0, 1, 2 … as unsigned little-endian, wrapping after 0xFFFFFFFF.
class TAutoIncrementSensor final : public TSensor {
public:
    static const TSensorClass& Class();

protected:
    void DoCreate() override;
    TOperationResult DoReadData(const IReadDataRequestPtr& aRequest) override;

private:
    friend struct TSensorClass;
    TAutoIncrementSensor() = default;

    // The next value to deliver; atomic, so two pollers reading at once
    // still get distinct values.
    std::atomic<uint32_t> fNum{0};
};

} // namespace dunel
