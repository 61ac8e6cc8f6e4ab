#pragma once
// Readable Qt strings in the failure messages of GoogleTest.

#include <QString>
#include <ostream>

inline void PrintTo(const QString& aText, std::ostream* aStream) { *aStream << '"' << aText.toStdString() << '"'; }
