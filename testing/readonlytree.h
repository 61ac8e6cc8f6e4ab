#pragma once
// A folder tree this process may not write while the object lives, as an
// archive on a read-only share is: every folder and file loses its write
// permission, and, for the superuser (whom permissions do not stop), gets
// the immutable attribute too. Applied() says whether it holds; a test
// skips when it does not (no right to set the attribute). Everything is
// given back at the end, so the temporary folder can go. Main thread.

#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dunel {

class TReadOnlyTree {
public:
    explicit TReadOnlyTree(const QString& aFolder) {
        QStringList paths{aFolder};
        QDirIterator it(aFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!it.fileInfo().isSymLink()) paths << path;
        }
        // Below first, the folders that hold them last.
        for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
            const QByteArray name = QFile::encodeName(*path);
            struct stat st {};
            if (::stat(name.constData(), &st) != 0) continue;
            fEntries.push_back({name, st.st_mode & 07777, false});
            ::chmod(name.constData(), st.st_mode & 07555);
            if (::geteuid() == 0) fEntries.back().Immutable = SetImmutable(name, true);
        }
        fApplied = ::access(QFile::encodeName(aFolder).constData(), W_OK) != 0;
    }
    ~TReadOnlyTree() {
        for (auto entry = fEntries.rbegin(); entry != fEntries.rend(); ++entry) {
            if (entry->Immutable) SetImmutable(entry->Name, false);
            ::chmod(entry->Name.constData(), entry->Mode);
        }
    }
    TReadOnlyTree(const TReadOnlyTree&) = delete;
    TReadOnlyTree& operator=(const TReadOnlyTree&) = delete;

    bool Applied() const { return fApplied; }

private:
    struct TEntry {
        QByteArray Name;
        mode_t Mode;
        bool Immutable;
    };
    static bool SetImmutable(const QByteArray& aName, bool aOn) {
        const int fd = ::open(aName.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = aOn ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::vector<TEntry> fEntries;
    bool fApplied = false;
};

} // namespace dunel
