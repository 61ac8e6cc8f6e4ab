#pragma once
// Qt's own texts in Russian: the standard buttons, the file dialog and the
// other windows Qt draws itself speak Russian whatever the system locale,
// as every other text of the program does. The translations are Qt's own
// (the Debian package qt6-translations-l10n); the locale of numbers and
// dates is left alone, the program formats those itself.
//
// Main thread; the object lives while the texts are wanted (the program's
// whole run).

#include <QTranslator>

namespace dunel {

class TQtRussianTexts {
public:
    // Loads Qt's Russian translation and installs it in the application.
    TQtRussianTexts();
    ~TQtRussianTexts();
    TQtRussianTexts(const TQtRussianTexts&) = delete;
    TQtRussianTexts& operator=(const TQtRussianTexts&) = delete;

    // False when the translation is not installed on this system (Qt's
    // texts then stay English).
    bool Loaded() const { return fLoaded; }
    // Where the translation was looked for.
    static QString Folder();

private:
    QTranslator fTranslator;
    bool fLoaded = false;
};

} // namespace dunel
