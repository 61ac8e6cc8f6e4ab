// Loaded into the real program (LD_PRELOAD) by tests that end it from
// outside: it plays the technician who starts a recording once the work tab
// polls, and says on the standard error stream, as
// "DUNEL-PROBE: recording <records>", how many records the recording holds,
// each time that grows, from five records on. With DUNEL_PROBE_PAUSE_AT=<n>
// and DUNEL_PROBE_PAUSE_MS=<ms> it presses "Остановить" at n records and
// "Запись" again at least ms later, and says "DUNEL-PROBE: resumed" then.
// Each line the message window gains is said as "DUNEL-PROBE: message
// <caption>: <text>" (on one line), and each modal window that comes up as
// "DUNEL-PROBE: dialog <title>", and each new text of its labels as
// "DUNEL-PROBE: dialog text <text>" (on one line). With DUNEL_PROBE_COMMANDS=<file> it reads
// that file: a line "close" closes the main window as the window manager's
// close button does (refused while a modal window is open, as there); a
// line "stop" presses "Остановить" and says "DUNEL-PROBE: stopped
// <records>" with the records the recording held then; "reconnect" presses
// "Обновить подключение"; "connect <port>" opens "Подключение к блоку",
// tests the port typed there and connects to it once a controller is found
// on it; "restore" presses "Восстановить блок" and chooses the first
// restore point of the archive; "select" opens the tool bar's "Выбор
// прошивки", and "choose" chooses its first package once it is open (each
// act done in a window is said as "DUNEL-PROBE: act <act>"; a modal window
// that goes as "DUNEL-PROBE: dialog gone <title>"; the waiting window as
// "DUNEL-PROBE: waiting <caption>" and "DUNEL-PROBE: waiting gone"; what
// the tool bar shows of the work as "DUNEL-PROBE: work stopped", "… polling"
// or "… recording" when it changes); after
// a line "hold <end>" the save of each file whose name ends so is held, as
// on a slow disk, and after "hold exit" the end of the process (the exit
// after main), until a line "release" follows (at most a minute);
// "DUNEL-PROBE: held <file or exit>" is said when one waits. After a line
// "hold read <end> <offset>" a read of a recording's journal ("….journal")
// whose name ends so, from that offset on, waits likewise, as on a slow disk
// ("DUNEL-PROBE: held read <file>"). After a line
// "display <end>" the save of such a file first asks the X server for a
// round trip through Xlib while a window of the program still has its X
// window, as a step of the close that reaches the display does (a title,
// a property). Each sync of a file to the disk (fsync, fdatasync) that the
// main thread makes is said as "DUNEL-PROBE: sync on the main thread
// <file>". It touches the program only through its
// windows, actions, labels and lists, found by their object names, the
// renames that put saved files into place, the reads of journals, the
// syncs and its exit. With DUNEL_PROBE_SLOW_SYNC_MS=<ms> each sync of a
// file or folder to the disk (fsync, fdatasync), on any thread, takes that
// long more, as on a slow disk. When it presses "Запись" it says
// "DUNEL-PROBE: record pressed". With DUNEL_PROBE_STRETCHES=<ms> it says each stretch
// of at least that long in which the main thread's event loop did not come
// round ("DUNEL-PROBE: stretch <ms> ms at <ms since the start>"; the one
// the process ends in at its exit), for measuring by hand.

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>
// Last: its macros would clash with Qt's names.
#include <X11/Xlib.h>

namespace {

constexpr int kRecords = 5;

struct TProbeState {
    bool Started = false;
    int Told = 0;
    int PauseAt = qEnvironmentVariableIntValue("DUNEL_PROBE_PAUSE_AT");
    int PauseMs = qEnvironmentVariableIntValue("DUNEL_PROBE_PAUSE_MS");
    bool Paused = false;
    int MessagesSaid = 0;
    QString Commands = qEnvironmentVariable("DUNEL_PROBE_COMMANDS");
    int CommandsDone = 0;
    QPointer<QWidget> ModalSaid;
    QString ModalTitle;
    QString WaitingSaid;
    // A technician's act that goes on in a window it opens ("connect",
    // "restore", "choose"), and how far it got.
    QByteArray Act;
    // The work the tool bar shows: "stopped", "polling" or "recording".
    QByteArray WorkShown;
    QString ActPort;
    int ActStep = 0;
    QString ModalText;
};

TProbeState& State() {
    static TProbeState state;
    return state;
}

void Say(const char* aText, int aNumber) {
    std::fprintf(stderr, aText, aNumber);
    std::fflush(stderr);
}

// The message window's new lines, oldest first (the newest is on top).
void SayMessages(QWidget* aMainWindow) {
    TProbeState& state = State();
    auto* messages = aMainWindow->findChild<QWidget*>(QStringLiteral("FormMsg"));
    auto* list = messages ? messages->findChild<QAbstractItemView*>() : nullptr;
    const QAbstractItemModel* lines = list ? list->model() : nullptr;
    if (!lines) return;
    const int count = lines->rowCount();
    for (int row = count - state.MessagesSaid - 1; row >= 0; --row) {
        QString text = lines->index(row, 0).data(Qt::AccessibleTextRole).toString();
        text.replace(u'\r', u' ').replace(u'\n', u' ');
        std::fprintf(stderr, "DUNEL-PROBE: message %s\n", text.toUtf8().constData());
    }
    std::fflush(stderr);
    state.MessagesSaid = count;
}

// A modal window that has come up or gone since the last look, and each
// new text of its labels.
void SayModal() {
    TProbeState& state = State();
    QWidget* modal = QApplication::activeModalWidget();
    // A window said and freed since reads as none: its title tells it was there.
    if (modal != state.ModalSaid || (!modal && !state.ModalTitle.isEmpty())) {
        if (!state.ModalTitle.isEmpty() && !modal)
            std::fprintf(stderr, "DUNEL-PROBE: dialog gone %s\n", state.ModalTitle.toUtf8().constData());
        state.ModalSaid = modal;
        state.ModalTitle = modal ? modal->windowTitle() : QString();
        state.ModalText.clear();
        if (modal) std::fprintf(stderr, "DUNEL-PROBE: dialog %s\n", modal->windowTitle().toUtf8().constData());
    }
    if (modal) {
        QStringList texts;
        for (auto* label : modal->findChildren<QLabel*>()) texts << label->text();
        QString text = texts.join(u' ');
        text.replace(u'\r', u' ').replace(u'\n', u' ');
        if (!text.isEmpty() && text != state.ModalText) {
            state.ModalText = text;
            std::fprintf(stderr, "DUNEL-PROBE: dialog text %s\n", text.toUtf8().constData());
        }
    }
    std::fflush(stderr);
}

// Presses an action of the main window as a click does: from the event
// loop, not inside the look (its window may run a loop of its own).
void Press(QWidget* aMainWindow, const char* aAction) {
    if (auto* action = aMainWindow->findChild<QAction*>(QString::fromLatin1(aAction)))
        QTimer::singleShot(0, action, [action] { action->trigger(); });
}

void Click(QPushButton* aButton) {
    if (aButton) QTimer::singleShot(0, aButton, [aButton] { aButton->click(); });
}

// The act under way in the modal window it opened: a port typed, tested
// and chosen in "Подключение к блоку"; the first restore point chosen in
// "Архив"; the first package chosen in "Выбор прошивки".
void DriveAct() {
    TProbeState& state = State();
    QWidget* modal = QApplication::activeModalWidget();
    if (state.Act.isEmpty() || !modal) return;
    const auto done = [&] {
        std::fprintf(stderr, "DUNEL-PROBE: act %s\n", state.Act.constData());
        std::fflush(stderr);
        state.Act.clear();
    };
    if (state.Act == "connect" && modal->objectName() == QLatin1String("TFindComPortDialog")) {
        // The port's name box, the dialog's only combo box.
        auto* name = modal->findChild<QComboBox*>();
        auto* test = modal->findChild<QAction*>(QStringLiteral("aManualPortNameTest"));
        auto* ports = modal->findChild<QTreeWidget*>(QStringLiteral("lvPorts"));
        auto* connect = modal->findChild<QAction*>(QStringLiteral("aDoConnect"));
        if (!name || !test || !ports || !connect) return;
        if (state.ActStep == 0) {
            name->setEditText(state.ActPort);
            state.ActStep = 1;
            QTimer::singleShot(0, test, [test] { test->trigger(); });
            return;
        }
        for (int i = 0; i < ports->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = ports->topLevelItem(i);
            // The port with a controller found on it (its mode said).
            if (item->text(0) != state.ActPort || item->text(1).isEmpty()) continue;
            ports->setCurrentItem(item);
            item->setSelected(true);
            QTimer::singleShot(0, connect, [connect] { connect->trigger(); });
            done();
            return;
        }
    } else if (state.Act == "restore" && modal->objectName() == QLatin1String("SelectClientForm")) {
        auto* points = modal->findChild<QTreeWidget*>(QStringLiteral("tvReps"));
        if (!points) return;
        for (int i = 0; i < points->topLevelItemCount(); ++i)
            if (QTreeWidgetItem* point = points->topLevelItem(i)->child(0)) {
                points->setCurrentItem(point);
                Click(modal->findChild<QPushButton*>(QStringLiteral("btnSelect")));
                done();
                return;
            }
    } else if (state.Act == "choose" && modal->objectName() == QLatin1String("TFirmwareSelectDialog")) {
        auto* packages = modal->findChild<QListWidget*>(QStringLiteral("FirmwareListBox"));
        if (!packages || packages->count() == 0) return;
        packages->setCurrentRow(0);
        for (QPushButton* button : modal->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Готово")) Click(button);
        done();
    }
}

// The records the recording holds, as the counter "<index> / <last index>"
// shows them; 0 while there are none.
int Records(QWidget* aMainWindow) {
    int records = 0;
    for (auto* label : aMainWindow->findChildren<QLabel*>(QStringLiteral("DataIndexInfoLabel"))) {
        bool ok = false;
        const int shown = label->text().section(u'/', 1).trimmed().toInt(&ok) + 1;
        if (ok) records = std::max(records, shown);
    }
    return records;
}

// The commands written into the command file since the last look.
void RunCommands(QWidget* aMainWindow) {
    TProbeState& state = State();
    if (state.Commands.isEmpty()) return;
    QFile file(state.Commands);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (; state.CommandsDone < lines.size() - 1; ++state.CommandsDone) {
        const QByteArray command = lines[state.CommandsDone].trimmed();
        if (command == "close") {
            QWindow* handle = aMainWindow->windowHandle();
            Say("DUNEL-PROBE: closed %d\n", handle && handle->close() ? 1 : 0);
        } else if (command == "stop") {
            if (auto* stop = aMainWindow->findChild<QAction*>(QStringLiteral("aWorkProcessStop"))) stop->trigger();
            Say("DUNEL-PROBE: stopped %d\n", Records(aMainWindow));
        } else if (command == "reconnect") {
            Press(aMainWindow, "aBlockReconnect");
            std::fprintf(stderr, "DUNEL-PROBE: act reconnect\n");
            std::fflush(stderr);
        } else if (command.startsWith("connect ")) {
            state.Act = "connect";
            state.ActPort = QString::fromUtf8(command.mid(8).trimmed());
            state.ActStep = 0;
            Press(aMainWindow, "aBlockConnect");
        } else if (command == "restore") {
            state.Act = "restore";
            Press(aMainWindow, "aRestoreBlock");
        } else if (command == "select") {
            Press(aMainWindow, "aSelectFirmware");
        } else if (command == "choose") {
            state.Act = "choose";
        }
    }
}

// The waiting window, when it comes up or goes ("DUNEL-PROBE: waiting
// <caption>", "DUNEL-PROBE: waiting gone").
void SayWaiting() {
    TProbeState& state = State();
    QString shown;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String("TLyxWaitingForm") && window->isVisible()) shown = window->windowTitle();
    if (shown == state.WaitingSaid) return;
    state.WaitingSaid = shown;
    if (shown.isEmpty()) std::fprintf(stderr, "DUNEL-PROBE: waiting gone\n");
    else std::fprintf(stderr, "DUNEL-PROBE: waiting %s\n", shown.toUtf8().constData());
    std::fflush(stderr);
}

void Look() {
    TProbeState& state = State();
    SayModal();
    SayWaiting();
    DriveAct();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // A technician presses only what a shown window offers: a window
        // that has closed is not worked any more.
        if (window->objectName() != QLatin1String("TFormMain") || !window->isVisible()) continue;
        SayMessages(window);
        RunCommands(window);
        if (!window->isVisible()) continue;
        auto* polling = window->findChild<QAction*>(QStringLiteral("aWorkProcessStart"));
        auto* record = window->findChild<QAction*>(QStringLiteral("aWorkProcessRecord"));
        auto* stop = window->findChild<QAction*>(QStringLiteral("aWorkProcessStop"));
        if (polling && record && stop) {
            const QByteArray shown = record->isChecked() ? "recording" : polling->isChecked() ? "polling" : "stopped";
            if (shown != state.WorkShown) {
                state.WorkShown = shown;
                std::fprintf(stderr, "DUNEL-PROBE: work %s\n", shown.constData());
                std::fflush(stderr);
            }
        }
        if (!state.Started && polling && record && polling->isChecked() && record->isEnabled()) {
            record->trigger();
            state.Started = record->isChecked();
            if (state.Started) Say("DUNEL-PROBE: record pressed %d\n", 1);
        }
        if (!state.Started) continue;
        const int records = Records(window);
        if (records < kRecords || records <= state.Told) continue;
        Say("DUNEL-PROBE: recording %d\n", records);
        state.Told = records;
        if (state.PauseAt <= 0 || state.Paused || records < state.PauseAt || !stop || !record) continue;
        state.Paused = true;
        stop->trigger();
        QTimer::singleShot(state.PauseMs, Qt::PreciseTimer, record, [record] {
            record->trigger();
            Say("DUNEL-PROBE: resumed %d\n", record->isChecked() ? 1 : 0);
        });
    }
}

bool EndsWith(const char* aText, const char* aEnd) {
    const size_t text = std::strlen(aText);
    const size_t end = std::strlen(aEnd);
    return text >= end && std::strcmp(aText + text - end, aEnd) == 0;
}

// Whether the command file holds: a line that aHolds takes holds, a line
// "release" lets go. Any thread; plain C, as it runs inside a file rename,
// a read or the process's exit.
template <typename F>
bool Held(const char* aCommands, F&& aHolds) {
    FILE* file = std::fopen(aCommands, "r");
    if (!file) return false;
    char line[256];
    bool held = false;
    while (std::fgets(line, sizeof line, file)) {
        line[std::strcspn(line, "\n")] = 0;
        if (std::strcmp(line, "release") == 0) held = false;
        else if (aHolds(line)) held = true;
    }
    std::fclose(file);
    return held;
}

// Whether a line "hold <end>" holds aName (a file being saved, or "exit")
// whose name ends so.
bool SaveHeld(const char* aCommands, const char* aName) {
    return Held(aCommands, [&](const char* aLine) { return std::strncmp(aLine, "hold ", 5) == 0 && EndsWith(aName, aLine + 5); });
}

// Whether the command file has a line "display <end>" for aName.
bool DisplayAsked(const char* aCommands, const char* aName) {
    FILE* file = std::fopen(aCommands, "r");
    if (!file) return false;
    char line[256];
    bool asked = false;
    while (!asked && std::fgets(line, sizeof line, file)) {
        line[std::strcspn(line, "\n")] = 0;
        asked = std::strncmp(line, "display ", 8) == 0 && EndsWith(aName, line + 8);
    }
    std::fclose(file);
    return asked;
}

// When the command file asks for it before aName is saved (on any thread:
// Qt has Xlib take calls from every thread): a round trip to the X server
// through Xlib while a window still has its X window.
void TouchDisplayIfAsked(const char* aName) {
    const char* commands = std::getenv("DUNEL_PROBE_COMMANDS");
    if (!commands || !DisplayAsked(commands, aName)) return;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display()) return;
    int windows = 0;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (window->handle()) ++windows;
    std::fprintf(stderr, "DUNEL-PROBE: display asked before %s (windows: %d)\n", aName, windows);
    std::fflush(stderr);
    if (windows > 0) ::XSync(x11->display(), False);
}

// Says "DUNEL-PROBE: held <aWhat>" and waits (at most a minute) while
// aHeld holds.
template <typename F>
void WaitWhile(const char* aWhat, F&& aHeld) {
    if (!aHeld()) return;
    std::fprintf(stderr, "DUNEL-PROBE: held %s\n", aWhat);
    std::fflush(stderr);
    for (int i = 0; i < 3000 && aHeld(); ++i) ::usleep(20000);
}

// While the command file holds aWhat.
void WaitWhileHeld(const char* aWhat) {
    const char* commands = std::getenv("DUNEL_PROBE_COMMANDS");
    if (commands) WaitWhile(aWhat, [&] { return SaveHeld(commands, aWhat); });
}

void HoldExit() { WaitWhileHeld("exit"); }

// The file an open descriptor names, or empty.
bool FileOf(int aHandle, char (&aPath)[512]) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", aHandle);
    const ssize_t n = ::readlink(link, aPath, sizeof aPath - 1);
    aPath[n > 0 ? n : 0] = 0;
    return n > 0;
}

// Whether a line "hold read <end> <offset>" holds the read of aName at
// aOffset.
bool ReadHeld(const char* aCommands, const char* aName, long long aOffset) {
    return Held(aCommands, [&](const char* aLine) {
        char end[200];
        long long from = 0;
        return std::sscanf(aLine, "hold read %199s %lld", end, &from) == 2 && EndsWith(aName, end) && aOffset >= from;
    });
}

// While a journal's read at aOffset is held.
void WaitWhileReadHeld(int aHandle, long long aOffset) {
    const char* commands = std::getenv("DUNEL_PROBE_COMMANDS");
    char path[512];
    if (!commands || !FileOf(aHandle, path) || !EndsWith(path, ".journal")) return;
    char what[600];
    std::snprintf(what, sizeof what, "read %s", path);
    WaitWhile(what, [&] { return ReadHeld(commands, path, aOffset); });
}

pthread_t gMainThread;
bool gMainThreadKnown = false;

// Says a sync of aHandle's file that the main thread makes.
void SayMainThreadSync(int aHandle) {
    if (!gMainThreadKnown || !pthread_equal(pthread_self(), gMainThread)) return;
    char path[512];
    FileOf(aHandle, path);
    std::fprintf(stderr, "DUNEL-PROBE: sync on the main thread %s\n", path);
    std::fflush(stderr);
}

// Runs when the application object is made: looks at the windows from then
// on, and holds the process's end while told to.
void Start() {
    gMainThread = pthread_self();
    gMainThreadKnown = true;
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, &Look);
    timer->start(100);
    // Modal windows are also looked at apart: one may come up while a step
    // the probe took (a close) is still under way.
    auto* modals = new QTimer(QCoreApplication::instance());
    QObject::connect(modals, &QTimer::timeout, &SayModal);
    modals->start(100);
    std::atexit(HoldExit);
    // With DUNEL_PROBE_STRETCHES=<ms>: each stretch of at least that long in
    // which the main thread's event loop did not come round is said, with
    // the moment it ended (ms since the start).
    // The stretch the process ends in (a close that never came round again) is said at its exit.
    if (const int least = qEnvironmentVariableIntValue("DUNEL_PROBE_STRETCHES"); least > 0) {
        auto* beat = new QTimer(QCoreApplication::instance());
        static QElapsedTimer clock;
        static qint64 last = 0;
        static int leastMs = 0;
        leastMs = least;
        clock.start();
        QObject::connect(beat, &QTimer::timeout, [] {
            const qint64 now = clock.elapsed();
            if (now - last >= leastMs) std::fprintf(stderr, "DUNEL-PROBE: stretch %lld ms at %lld\n", now - last, now);
            last = now;
        });
        beat->start(0);
        std::atexit([] {
            const qint64 now = clock.elapsed();
            if (now - last >= leastMs) std::fprintf(stderr, "DUNEL-PROBE: stretch %lld ms at %lld (at the exit)\n", now - last, now);
            std::fflush(stderr);
        });
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)

// The program's rename of a saved file into place, held while the test says so.
extern "C" int rename(const char* aOld, const char* aNew) {
    using TRename = int (*)(const char*, const char*);
    static const auto real = reinterpret_cast<TRename>(::dlsym(RTLD_NEXT, "rename"));
    if (aNew) {
        TouchDisplayIfAsked(aNew);
        WaitWhileHeld(aNew);
    }
    return real(aOld, aNew);
}

// Reads of files, held while the test says so.
extern "C" ssize_t pread(int aHandle, void* aBuffer, size_t aCount, off_t aOffset) {
    using TRead = ssize_t (*)(int, void*, size_t, off_t);
    static const auto real = reinterpret_cast<TRead>(::dlsym(RTLD_NEXT, "pread"));
    WaitWhileReadHeld(aHandle, aOffset);
    return real(aHandle, aBuffer, aCount, aOffset);
}

extern "C" ssize_t pread64(int aHandle, void* aBuffer, size_t aCount, off64_t aOffset) {
    using TRead = ssize_t (*)(int, void*, size_t, off64_t);
    static const auto real = reinterpret_cast<TRead>(::dlsym(RTLD_NEXT, "pread64"));
    WaitWhileReadHeld(aHandle, aOffset);
    return real(aHandle, aBuffer, aCount, aOffset);
}

// As on a slow disk, when asked: each sync takes that much longer.
static void SyncSlowly() {
    static const int ms = qEnvironmentVariableIntValue("DUNEL_PROBE_SLOW_SYNC_MS");
    if (ms > 0) ::usleep(static_cast<useconds_t>(ms) * 1000);
}

// Syncs to the disk: those of the main thread are said.
extern "C" int fsync(int aHandle) {
    using TSync = int (*)(int);
    static const auto real = reinterpret_cast<TSync>(::dlsym(RTLD_NEXT, "fsync"));
    SayMainThreadSync(aHandle);
    SyncSlowly();
    return real(aHandle);
}

extern "C" int fdatasync(int aHandle) {
    using TSync = int (*)(int);
    static const auto real = reinterpret_cast<TSync>(::dlsym(RTLD_NEXT, "fdatasync"));
    SayMainThreadSync(aHandle);
    SyncSlowly();
    return real(aHandle);
}
