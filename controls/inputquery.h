#pragma once
// The program's input box: lines of text under their prompts, "OK" and
// "Отмена", run through ExecModal so tests answer it without a person (the
// edits are the dialog's QLineEdit children, in the prompts' order).
// Main thread only.

#include <QString>
#include <QStringList>

namespace dunel {

// Shows aValue for editing; true with the edited text in aValue when the
// user confirms, false (aValue unchanged) otherwise.
bool InputQuery(const QString& aCaption, const QString& aPrompt, QString& aValue);
// One line per prompt, aValues[i] shown under aPrompts[i] (an empty line
// where aValues is shorter); true with the edited lines in aValues (as
// many as prompts) when the user confirms, false (aValues unchanged)
// otherwise.
bool InputQuery(const QString& aCaption, const QStringList& aPrompts, QStringList& aValues);

} // namespace dunel
