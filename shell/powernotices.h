#pragma once
// Logs when the computer goes to sleep and wakes up again, from the login
// manager's PrepareForSleep signal on the system bus. Where there is no
// system bus or no login manager, nothing is logged. Main thread.

#include <QObject>

namespace dunel {

class TPowerNotices : public QObject {
    Q_OBJECT
public:
    explicit TPowerNotices(QObject* aParent = nullptr);
    // Whether the signal is being listened to.
    bool Listening() const { return fListening; }

public slots:
    // aStart: true before the sleep, false after the wake-up.
    void PrepareForSleep(bool aStart);

private:
    bool fListening = false;
};

} // namespace dunel
