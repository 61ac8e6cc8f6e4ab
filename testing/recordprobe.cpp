// Loaded into the real program (LD_PRELOAD) by tests that end it from
// outside: it plays the technician who starts a recording once the work tab
// polls, and says on the standard error stream, as
// "DUNEL-PROBE: recording <records>", when the recording holds at least
// five records. It touches the program only through its window's actions
// and labels, found by their object names.

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

constexpr int kRecords = 5;

void Look() {
    static bool started = false;
    static bool told = false;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() != QLatin1String("TFormMain")) continue;
        auto* polling = window->findChild<QAction*>(QStringLiteral("aWorkProcessStart"));
        auto* record = window->findChild<QAction*>(QStringLiteral("aWorkProcessRecord"));
        if (!started && polling && record && polling->isChecked() && record->isEnabled()) {
            record->trigger();
            started = record->isChecked();
        }
        if (!started || told) continue;
        // "<index> / <last index>" while there are records.
        for (auto* label : window->findChildren<QLabel*>(QStringLiteral("DataIndexInfoLabel"))) {
            bool ok = false;
            const int last = label->text().section(u'/', 1).trimmed().toInt(&ok);
            if (!ok || last + 1 < kRecords) continue;
            std::fprintf(stderr, "DUNEL-PROBE: recording %d\n", last + 1);
            std::fflush(stderr);
            told = true;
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
