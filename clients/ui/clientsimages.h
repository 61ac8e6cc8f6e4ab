#pragma once
// The pictures of the client screens, by the image numbers the screens use:
// a visit (and a selected visit), a restore point, a data file, and the
// mark of the measurement being renamed. Drawn in code, 16 × 16 pixels.
// Main thread only (they are pixmaps).

#include <QIcon>

namespace dunel {

enum TClientsImage : int {
    ciVisit = 0,
    ciVisitSelected = 1,
    ciRestorePoint = 5,
    ciDataFile = 6,
};

// The picture aNormal, with aSelected shown while its row is selected.
QIcon ClientsIcon(TClientsImage aNormal, TClientsImage aSelected);
QIcon ClientsIcon(TClientsImage aImage);
// The mark of the measurement whose name is being edited.
QIcon EditedItemIcon();
// The arrows of the two sort orders: the newest visits last (up) or first.
QIcon SortIcon(bool aUp);

// Colours the pictures are drawn in, for tests that look for them.
namespace clientsimages {
inline constexpr QRgb kVisitColor = 0xFF3A7BD5;      // the calendar's band
inline constexpr QRgb kRestorePointColor = 0xFF2E8B57; // the disc
inline constexpr QRgb kDataFileColor = 0xFFD2691E;   // the curve
} // namespace clientsimages

} // namespace dunel
