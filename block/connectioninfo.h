#pragma once
// The settings of one controller connection: thread-safe texts ("PortName",
// "PortSpeed", "RemoteURL", "CryptIndex") and whether a connection check
// asks the controller for its information.

#include "generics/collections/dictionaries.h"
#include "generics/collections/sync.h"

#include <QString>

namespace dunel {

class IConnectionInfo : public virtual IThreadDictionary<QString, QString> {
public:
    virtual bool RequestInfoOnCheckConnection() = 0;
    virtual void SetRequestInfoOnCheckConnection(bool aValue) = 0;
};

// The switch starts on.
class TBlockConnectionInfo : public TInterfacedThreadDictionary<QString, QString>, public virtual IConnectionInfo {
public:
    bool RequestInfoOnCheckConnection() override { return fRequestInfoOnCheckConnection.Value(); }
    void SetRequestInfoOnCheckConnection(bool aValue) override { fRequestInfoOnCheckConnection.SetValue(aValue); }

private:
    TSync<bool> fRequestInfoOnCheckConnection{true};
};

} // namespace dunel
