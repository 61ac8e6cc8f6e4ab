#pragma once
// The requests the connection builds itself: the mode switch and the writes
// of the client identifier and the firmware name. They have no callback;
// their errors reach the connection thread, which reports them.

#include "block/request.h"

namespace dunel {

// bmLoader: GoToLoader; bmWork: GoToWork; bmUnknown: nothing.
class TBlockModeRequest : public TCustomRequest {
public:
    explicit TBlockModeRequest(TBlockMode aBlockMode) : fBlockMode(aBlockMode) {}
    void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) override;
    QString ClassName() const override { return QStringLiteral("TBlockModeRequest"); }

private:
    TBlockMode fBlockMode;
};

// Writes the identifier, starts a session and reads the information again;
// the controller's identity changed, so the connection announces it. A
// restart of the controller after the write is how it takes the identifier,
// no failure.
class TWriteClientIDRequest : public TCustomRequest {
public:
    explicit TWriteClientIDRequest(QString aClientID) : fClientID(std::move(aClientID)) {}
    void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) override;
    QString ClassName() const override { return QStringLiteral("TWriteClientIDRequest"); }

private:
    QString fClientID;
};

// Writes the firmware name, starts a session and reads the information again.
class TWriteFirmwareIDRequest : public TCustomRequest {
public:
    explicit TWriteFirmwareIDRequest(QString aFirmwareID) : fFirmwareID(std::move(aFirmwareID)) {}
    void Execute(const std::shared_ptr<IBlockOperate>& aBlockOp) override;
    QString ClassName() const override { return QStringLiteral("TWriteFirmwareIDRequest"); }

private:
    QString fFirmwareID;
};

} // namespace dunel
