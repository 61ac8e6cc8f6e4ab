#pragma once
// What happened to the entries of one folder, as the kernel reports it
// (inotify), so that a test counts the writes of a step from outside the
// program's code: a save through a temporary file shows as its name moved
// into place, and a SQLite write transaction (the default journal mode) as
// its "-journal" file made.
//
//   TFolderWatch watch(clientFolder);
//   ... the step ...
//   const TFolderEvents seen = watch.Take();
//   EXPECT_LE(seen.MovedTo(QStringLiteral("data")), 1);
//
// The events are read without waiting: what a step did before it returned
// is queued by then. Removals are watched too, although nothing counts
// them: the kernel folds an event into the one before it when both are
// alike and unread, so a journal made twice in a row would count once.
// One thread.

#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace dunel {

struct TFolderEvents {
    struct TEvent {
        uint32_t Mask = 0;
        QString Name;
    };
    std::vector<TEvent> Events;
    bool Overflowed = false;

    int Count(uint32_t aMask, const QString& aName) const {
        int count = 0;
        for (const TEvent& event : Events)
            if ((event.Mask & aMask) != 0 && event.Name == aName) ++count;
        return count;
    }
    // Saves through a temporary file and a rename.
    int MovedTo(const QString& aName) const { return Count(IN_MOVED_TO, aName); }
    int Created(const QString& aName) const { return Count(IN_CREATE, aName); }
    QStringList Names() const {
        QStringList names;
        for (const TEvent& event : Events) names << event.Name;
        return names;
    }
};

class TFolderWatch {
public:
    explicit TFolderWatch(const QString& aFolder) {
        fHandle = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fHandle >= 0)
            fWatch = ::inotify_add_watch(fHandle, QFile::encodeName(aFolder).constData(), IN_MOVED_TO | IN_CREATE | IN_DELETE);
    }
    ~TFolderWatch() {
        if (fHandle >= 0) ::close(fHandle);
    }
    TFolderWatch(const TFolderWatch&) = delete;
    TFolderWatch& operator=(const TFolderWatch&) = delete;

    bool Watching() const { return fHandle >= 0 && fWatch >= 0; }

    // Everything reported since the watch began or the last Take.
    TFolderEvents Take() {
        TFolderEvents seen;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(fHandle, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_Q_OVERFLOW) != 0) seen.Overflowed = true;
                const QString name = event->len > 0 ? QFile::decodeName(event->name) : QString();
                seen.Events.push_back({event->mask, name});
                at += static_cast<ssize_t>(sizeof(inotify_event)) + event->len;
            }
        }
        return seen;
    }

private:
    int fHandle = -1;
    int fWatch = -1;
};

} // namespace dunel
