#pragma once
// The program's input box: one line of text under a prompt, "OK" and
// "Отмена", run through ExecModal so tests answer it without a person.
// Main thread only.

#include <QString>

namespace dunel {

// Shows aValue for editing; true with the edited text in aValue when the
// user confirms, false (aValue unchanged) otherwise.
bool InputQuery(const QString& aCaption, const QString& aPrompt, QString& aValue);

} // namespace dunel
