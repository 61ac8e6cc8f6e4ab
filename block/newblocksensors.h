#pragma once
// The sensor kinds whose bytes live in the controller and travel over the
// packet protocol. A read or write builds one controller request, pushes it
// through the connection (IBlock) of the sensor's tab and returns Wait; the
// connection thread runs the request later, and the request's completion
// completes the sensor's pending read or write, which merges the bytes.
//
//   TNewBlockSensor          a block read with a start and a continuation command
//   TNewBlockReadFixedSensor a block of a known size read with one command
//   TNewBlockVarSizeSensor   a block whose size the controller announces
//   TNewBlockEEPROMSensor    an addressed range of controller memory, read and
//                            written part by part; a write that selects a
//                            program image goes to programming instead
//   TNewBlockCommandSensor   sends a configured command when written
//
// Refusals: a write while the controller is not connected ends in Error
// ("Соединение с блоком не установлено!") and leaves the sensor's bytes as
// they were, so no value that never reached the controller is shown as
// written. A block read of more than 255 bytes is refused before anything
// is queued; a packet size whose low byte is 0 is refused by the session.
//
// Threads: settings on the main thread; DoReadData on the reader's thread,
// DoWriteData on the writer's; completions on the connection thread. Byte
// fields are written while settings change (main thread) and read by
// readers; the restart count seen by the EEPROM kind is an atomic.

#include "block/blockintf.h"
#include "orn/model/sensor.h"

#include <atomic>

namespace dunel {

class ISensorsList;

// What the five kinds share: the connection and the completions.
class TNewBlockCustomSensor : public TSensor {
public:
    // The IBlock of the sensor's registry; EInterfaceNotFound when the tab
    // has none (the archive tab).
    IBlockPtr Block();

protected:
    TNewBlockCustomSensor() = default;

    // Cancels the request and raises "Соединение с блоком не установлено!"
    // unless the controller is connected.
    void RequireConnected(IBlock& aBlock, const IDataRequestPtr& aRequest);
    // The completion of a controller request for aRequest: cancels while
    // the sensor is being destroyed, ends in Error with the request's error,
    // else calls aDeliver. What aDeliver raises is logged as "%s: %s" (the
    // controller request's class, the message) and ends aRequest in Error.
    TResponseProc Completion(IDataRequestPtr aRequest,
                             std::function<void(IResponseCallback&)> aDeliver);
    // A completion that delivers the callback's bytes as the whole block.
    TResponseProc WholeBlockCompletion(IReadDataRequestPtr aRequest);
    // Queues a controller request of this sensor; the bytes of a sensor
    // that carries a PIN stay masked in every log line on its way.
    void Push(IBlock& aBlock, const std::shared_ptr<TCustomRequest>& aRequest);
};

class TNewBlockSensor final : public TNewBlockCustomSensor {
public:
    static const TSensorClass& Class();
    static std::unique_ptr<TProps> CreateProps();
    uint8_t CMDRead() const { return fCMDRead; }
    uint8_t CMDReadContinue() const { return fCMDReadContinue; }
    bool CheckCommand(uint8_t aCommand) override { return aCommand == fCMDRead; }

protected:
    void DoCreate() override;
    void DoPropChange(TProp& aProp) override;
    // Not connected: cancelled, Done, no exception.
    TOperationResult DoReadData(const IReadDataRequestPtr& aRequest) override;

private:
    friend struct TSensorClass;
    TNewBlockSensor() = default;

    std::atomic<uint8_t> fCMDRead{0};
    std::atomic<uint8_t> fCMDReadContinue{0};
};

class TNewBlockReadFixedSensor final : public TNewBlockCustomSensor {
public:
    static const TSensorClass& Class();
    static std::unique_ptr<TProps> CreateProps();
    // "r" as hexadecimal (EConvertError when it does not convert); written
    // as two upper-case hex digits.
    uint8_t Command();
    void SetCommand(uint8_t aValue);
    // "sz" as decimal.
    uint16_t ExpectedSize();
    void SetExpectedSize(uint16_t aValue);
    // The low byte of "r". A text that does not convert answers false and
    // is logged once per value, so pushed data still reach other sensors.
    bool CheckCommand(uint8_t aCommand) override;

protected:
    void DoCreate() override;
    void DoPropChange(TProp& aProp) override;
    TOperationResult DoReadData(const IReadDataRequestPtr& aRequest) override;

private:
    friend struct TSensorClass;
    TNewBlockReadFixedSensor() = default;

    std::atomic<bool> fBadCommandLogged{false};
};

class TNewBlockVarSizeSensor final : public TNewBlockCustomSensor {
public:
    static const TSensorClass& Class();
    static std::unique_ptr<TProps> CreateProps();
    uint8_t CMDRead() const { return fCMDRead; }
    uint8_t CMDReadContinue() const { return fCMDReadContinue; }
    uint8_t BufSize() const { return fBufSize; }
    bool CheckCommand(uint8_t aCommand) override { return aCommand == fCMDRead; }

protected:
    void DoCreate() override;
    void DoPropChange(TProp& aProp) override;
    TOperationResult DoReadData(const IReadDataRequestPtr& aRequest) override;

private:
    friend struct TSensorClass;
    TNewBlockVarSizeSensor() = default;

    std::atomic<uint8_t> fCMDRead{0};
    std::atomic<uint8_t> fCMDReadContinue{0};
    std::atomic<uint8_t> fBufSize{128};
};

class TNewBlockEEPROMSensor final : public TNewBlockCustomSensor {
public:
    static const TSensorClass& Class();
    static std::unique_ptr<TProps> CreateProps();
    // "r" / "w" as hexadecimal, 0 when they do not convert; written "%.2X".
    uint8_t CommandRead();
    void SetCommandRead(uint8_t aValue);
    uint8_t CommandWrite();
    void SetCommandWrite(uint8_t aValue);
    uint8_t BufSize() const { return fBufSize; }
    uint16_t Addr() const { return fAddr; }
    // The connection's restart count at the last completed read; 0: none yet.
    int32_t BlockRestartCountSeen() const { return fBlockRestartCount; }
    bool CheckCommand(uint8_t aCommand) override { return aCommand == fCMDRead; }

protected:
    void DoCreate() override;
    void DoPropChange(TProp& aProp) override;
    // A partial read always; a whole read once, and again after the
    // controller restarted or the sensor was started anew (Init).
    bool CanReadData(const TDataParts& aParts) override;
    void DoInit() override { fBlockRestartCount = 0; }
    TOperationResult DoReadData(const IReadDataRequestPtr& aRequest) override;
    TOperationResult DoWriteData(const IWriteDataRequestPtr& aRequest) override;

private:
    friend struct TSensorClass;
    TNewBlockEEPROMSensor() = default;

    // Whether a pair changes a byte by which the package picks a program image.
    bool IsNeedWriteFirmwareRequest(const IWriteDataRequestPtr& aRequest);
    // Adds the pairs to the tab's programming request and, when this write
    // opened it, runs it. None: the write is neither completed nor kept.
    TOperationResult DoWriteDataWithWriteFirmwareRequest(const IWriteDataRequestPtr& aRequest);

    std::atomic<int32_t> fBlockRestartCount{0};
    std::atomic<uint8_t> fCMDRead{0};
    std::atomic<uint8_t> fCMDWrite{0};
    std::atomic<uint8_t> fBufSize{250};
    std::atomic<uint16_t> fAddr{0};
};

// Holds no data of its own; a write sends the configured command.
class TNewBlockCommandSensor final : public TNewBlockCustomSensor {
public:
    static const TSensorClass& Class();
    static std::unique_ptr<TProps> CreateProps();
    // "w" as hexadecimal, 0 when it does not convert; written "%.2X".
    uint8_t Command();
    void SetCommand(uint8_t aValue);
    // "d": two hex digits per byte, separated by " ".
    TBytes CommandData();
    void SetCommandData(const TBytes& aValue);

protected:
    void DoCreate() override;
    TOperationResult DoReadData(const IReadDataRequestPtr& aRequest) override;
    TOperationResult DoWriteData(const IWriteDataRequestPtr& aRequest) override;

private:
    friend struct TSensorClass;
    TNewBlockCommandSensor() = default;
};

// Registers (and removes again) the five kinds in the sensor class registry.
void RegisterBlockSensorClasses();
void UnregisterBlockSensorClasses();

// Hands a packet the controller sent by itself to every sensor of the list
// whose CheckCommand accepts its command, as its whole data. A sensor that
// fails is logged and skipped; the others still get the packet. Returns
// how many sensors took it.
int32_t DeliverPushedData(ISensorsList& aSensors, uint8_t aCommand, const TBytes& aData);
// Delivers the connection's pushed data (code 0x1105, in the connection
// thread) to the list for as long as the list lives.
ISubscriptionPtr<IBlock> RoutePushedData(IBlock& aBlock, const std::shared_ptr<ISensorsList>& aSensors);

} // namespace dunel
