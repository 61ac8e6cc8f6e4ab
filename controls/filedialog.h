#pragma once
// Qt's own file dialog as the program shows it. Qt's file list writes the
// kinds, sizes and dates of files in the system's locale, which is often C
// ("Folder", "2.93 KiB", "14 Dec 2026 17:17"), and changing the program's
// default locale would change how numbers are read everywhere. The list is
// therefore shown through a model of ours that writes those three columns
// in Russian, the dates in the program's own format.
//
// Main thread.

#include <QFileDialog>

namespace dunel {

// Makes aDialog the non-native dialog with the Russian list, its columns
// sized to what they show and the names taking the rest. Call before the
// dialog is shown.
void PrepareFileDialog(QFileDialog& aDialog);

// The texts of the list: a size of a file, a kind of a file or folder.
QString FileSizeText(int64_t aBytes);
QString FileKindText(const QFileInfo& aInfo);

} // namespace dunel
