#pragma once
// Runs the sqlite3 command-line shell on a database file, so tests look at
// what really stands in the file rather than at what the program reads back.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace dunel {

// The shell's output of aSql: one line per row, columns joined by '|', no
// trailing line end. An error of the shell comes back as "ERROR: <text>".
inline QString Sqlite3Shell(const QString& aDbFile, const QString& aSql) {
    QProcess shell;
    // The program takes the index's log into the file on a thread of its
    // own meanwhile: the shell waits for it as the program's connection does.
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-cmd"), QStringLiteral(".timeout 5000"), aDbFile, aSql});
    shell.waitForFinished(30000);
    const QString err = QString::fromUtf8(shell.readAllStandardError()).trimmed();
    if (shell.exitCode() != 0 || !err.isEmpty()) return QStringLiteral("ERROR: ") + err;
    QString out = QString::fromUtf8(shell.readAllStandardOutput());
    while (out.endsWith(u'\n')) out.chop(1);
    return out;
}

} // namespace dunel
