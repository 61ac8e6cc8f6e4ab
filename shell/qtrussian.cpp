#include "shell/qtrussian.h"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace dunel {

TQtRussianTexts::TQtRussianTexts() {
    // Named by the language alone: the system's locale plays no part.
    fLoaded = fTranslator.load(QStringLiteral("qtbase_ru"), Folder()) && QCoreApplication::installTranslator(&fTranslator);
}

TQtRussianTexts::~TQtRussianTexts() {
    if (fLoaded) QCoreApplication::removeTranslator(&fTranslator);
}

QString TQtRussianTexts::Folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

} // namespace dunel
