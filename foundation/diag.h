#pragma once
// A last-resort channel for faults that code below the logger must report
// (a lock released by a thread that does not hold it, an exception escaping a
// queued call). The logger installs itself here at start-up; until then the
// text goes to standard error.

#include <QString>
#include <functional>

namespace dunel {

enum class TDiagLevel { Error, Warning, Debug };

using TDiagSink = std::function<void(TDiagLevel aLevel, const QString& aModule, const QString& aText)>;

void SetDiagSink(TDiagSink aSink);
void ReportDiag(TDiagLevel aLevel, const QString& aModule, const QString& aText);

} // namespace dunel
