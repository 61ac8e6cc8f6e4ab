// Loaded into the real program (LD_PRELOAD) by tests that end it from
// outside: it plays the technician who starts a recording once the work tab
// polls, and says on the standard error stream, as
// "DUNEL-PROBE: recording <records>", how many records the recording holds,
// each time that grows, from five records on. With DUNEL_PROBE_PAUSE_AT=<n>
// and DUNEL_PROBE_PAUSE_MS=<ms> it presses "Остановить" at n records and
// "Запись" again at least ms later, and says "DUNEL-PROBE: resumed" then.
// Each line the message window gains is said as "DUNEL-PROBE: message
// <caption>: <text>" (on one line). It touches the program only through
// its window's actions, labels and lists, found by their object names.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

constexpr int kRecords = 5;

struct TProbeState {
    bool Started = false;
    int Told = 0;
    int PauseAt = qEnvironmentVariableIntValue("DUNEL_PROBE_PAUSE_AT");
    int PauseMs = qEnvironmentVariableIntValue("DUNEL_PROBE_PAUSE_MS");
    bool Paused = false;
    int MessagesSaid = 0;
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
    auto* list = messages ? messages->findChild<QListWidget*>() : nullptr;
    if (!list) return;
    for (int row = list->count() - state.MessagesSaid - 1; row >= 0; --row) {
        QString text = list->item(row)->data(Qt::AccessibleTextRole).toString();
        text.replace(u'\r', u' ').replace(u'\n', u' ');
        std::fprintf(stderr, "DUNEL-PROBE: message %s\n", text.toUtf8().constData());
    }
    std::fflush(stderr);
    state.MessagesSaid = list->count();
}

void Look() {
    TProbeState& state = State();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() != QLatin1String("TFormMain")) continue;
        SayMessages(window);
        auto* polling = window->findChild<QAction*>(QStringLiteral("aWorkProcessStart"));
        auto* record = window->findChild<QAction*>(QStringLiteral("aWorkProcessRecord"));
        auto* stop = window->findChild<QAction*>(QStringLiteral("aWorkProcessStop"));
        if (!state.Started && polling && record && polling->isChecked() && record->isEnabled()) {
            record->trigger();
            state.Started = record->isChecked();
        }
        if (!state.Started) continue;
        // "<index> / <last index>" while there are records.
        for (auto* label : window->findChildren<QLabel*>(QStringLiteral("DataIndexInfoLabel"))) {
            bool ok = false;
            const int records = label->text().section(u'/', 1).trimmed().toInt(&ok) + 1;
            if (!ok || records < kRecords || records <= state.Told) continue;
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
}

// Runs when the application object is made: looks at the windows from then on.
void Start() {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, &Look);
    timer->start(100);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
