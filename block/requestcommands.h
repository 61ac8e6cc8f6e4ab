#pragma once
// The command requests that sensors and the work tab build: reads and writes
// of data blocks and flash, and single commands. Each is made by its Create,
// which gives it a callback around the requester's procedure.
//
// They live in their own namespace: the data model has request classes of
// the same names (TReadDataRequest), and a sensor uses both kinds.

#include "block/request.h"

namespace dunel::commands {

// A block read asks for its size in one byte: EArgumentOutOfRangeException
// "Размер запрашиваемых данных %d больше 255" for more (or a negative size).
void CheckReadDataSize(int32_t aNeedSize);

// A data block in chunks (RequestData). The request keeps its need size in
// one byte: more than 255 is refused through the callback.
class TReadDataRequest : public TCustomRequest {
public:
    static std::shared_ptr<TReadDataRequest> Create(uint8_t aCommand, uint8_t aCommandContinue, uint16_t aNeedSize,
                                                    TResponseProc aProc);
    TReadDataRequest(uint8_t aCommand, uint8_t aCommandContinue, uint16_t aNeedSize)
        : fCommand(aCommand), fCommandContinue(aCommandContinue), fNeedSize(aNeedSize) {}
    void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) override;
    QString ClassName() const override { return QStringLiteral("TReadDataRequest"); }

private:
    uint8_t fCommand;
    uint8_t fCommandContinue;
    uint16_t fNeedSize;
};

// A block that tells its own length (RequestVarSizeData).
class TReadVarSizeDataRequest : public TCustomRequest {
public:
    static std::shared_ptr<TReadVarSizeDataRequest> Create(uint8_t aCommand, uint8_t aCommandContinue, uint8_t aBufSize,
                                                           TResponseProc aProc);
    TReadVarSizeDataRequest(uint8_t aCommand, uint8_t aCommandContinue, uint8_t aBufSize)
        : fCommand(aCommand), fCommandContinue(aCommandContinue), fBufSize(aBufSize) {}
    void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) override;
    QString ClassName() const override { return QStringLiteral("TReadVarSizeDataRequest"); }

private:
    uint8_t fCommand;
    uint8_t fCommandContinue;
    uint8_t fBufSize;
};

// One reply of a known size (RequestFixedData).
class TReadFixedDataRequest : public TCustomRequest {
public:
    static std::shared_ptr<TReadFixedDataRequest> Create(uint8_t aCommand, uint16_t aExpectedSize, TResponseProc aProc);
    TReadFixedDataRequest(uint8_t aCommand, uint16_t aExpectedSize) : fCommand(aCommand), fExpectedSize(aExpectedSize) {}
    void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) override;
    QString ClassName() const override { return QStringLiteral("TReadFixedDataRequest"); }

private:
    uint8_t fCommand;
    uint16_t fExpectedSize;
};

// One command with its data (SendCommand); no result data.
class TSendCommandRequest : public TCustomRequest {
public:
    static std::shared_ptr<TSendCommandRequest> Create(uint8_t aCommand, const TBytes& aData, TResponseProc aProc);
    TSendCommandRequest(uint8_t aCommand, TBytes aData) : fData(std::move(aData)), fCommand(aCommand) {}
    void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) override;
    QString ClassName() const override { return QStringLiteral("TSendCommandRequest"); }

private:
    TBytes fData;
    uint8_t fCommand;
};

// Flash by address, whole or by data parts (ReadFlashData); the result goes
// to the data-parts callback.
class TReadFlashDataRequest : public TCustomRequest {
public:
    static std::shared_ptr<TReadFlashDataRequest> Create(uint16_t aAddr, uint16_t aNeedSize, const TDataParts& aDataParts,
                                                         uint8_t aCommand, uint8_t aBufSize, TResponseProc aProc);
    TReadFlashDataRequest(uint16_t aAddr, uint16_t aNeedSize, TDataParts aDataParts, uint8_t aCommand, uint8_t aBufSize)
        : fCommand(aCommand), fBufSize(aBufSize), fNeedSize(aNeedSize), fAddr(aAddr), fDataParts(std::move(aDataParts)) {}
    // Raises, before any exchange, when the callback is not a data-parts callback.
    void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) override;
    QString ClassName() const override { return QStringLiteral("TReadFlashDataRequest"); }

private:
    uint8_t fCommand;
    uint8_t fBufSize;
    uint16_t fNeedSize;
    uint16_t fAddr;
    TDataParts fDataParts;
};

// Flash by data parts, bits included (WriteFlashData); the pairs written (or,
// for bits, read back) go to the data-parts callback.
class TWriteFlashDataRequest : public TCustomRequest {
public:
    static std::shared_ptr<TWriteFlashDataRequest> Create(uint16_t aAddr, const TDataPartValuePairs& aDataParts,
                                                          uint8_t aCommandRead, uint8_t aCommandWrite, uint8_t aBufSize,
                                                          TResponseProc aProc);
    TWriteFlashDataRequest(uint16_t aAddr, TDataPartValuePairs aDataParts, uint8_t aCommandRead, uint8_t aCommandWrite,
                           uint8_t aBufSize)
        : fCommandRead(aCommandRead), fCommandWrite(aCommandWrite), fBufSize(aBufSize), fAddr(aAddr),
          fDataParts(std::move(aDataParts)) {}
    // Raises, before any exchange, when the callback is not a data-parts callback.
    void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) override;
    QString ClassName() const override { return QStringLiteral("TWriteFlashDataRequest"); }

private:
    uint8_t fCommandRead;
    uint8_t fCommandWrite;
    uint8_t fBufSize;
    uint16_t fAddr;
    TDataPartValuePairs fDataParts;
};

// A packet sent without waiting for a reply; no callback, errors raise.
class TSendRequest : public TCustomRequest {
public:
    TSendRequest(uint8_t aCmd, TBytes aData) : fCmd(aCmd), fData(std::move(aData)) {}
    void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) override;
    QString ClassName() const override { return QStringLiteral("TSendRequest"); }

private:
    uint8_t fCmd;
    TBytes fData;
};

} // namespace dunel::commands
