#pragma once
// The program's input box: one line of text under a prompt, "OK" and
// "Отмена", run through ExecModal so tests answer it without a person.
// Main thread only.

#include <QString>
#include <QStringList>

namespace dunel {

// Shows aValue for editing; true with the edited text in aValue when the
// user confirms, false (aValue unchanged) otherwise.
bool InputQuery(const QString& aCaption, const QString& aPrompt, QString& aValue);
// The same with one line per prompt, each under its prompt and holding its
// value of aValues (as many as prompts); true with the edited values in
// aValues when the user confirms.
bool InputQuery(const QString& aCaption, const QStringList& aPrompts, QStringList& aValues);

} // namespace dunel
