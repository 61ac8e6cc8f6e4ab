#pragma once
// The pictures of a main tab's top bar, drawn in code at the bar's icon
// size: the menu button's three lines, and the factory defaults of the
// current page and of the whole controller (a circular arrow over a page,
// over a block), the archive's choice of an item to load (an open folder)
// and the replay's play and stop. Main thread only (they are pixmaps).

#include <QIcon>

namespace dunel {

enum class TMainFrameImage { Menu, DefaultsForPage, DefaultsForAll, Open, Play, Stop };

QIcon MainFrameIcon(TMainFrameImage aImage, int aSize);

// The colour the pictures are drawn in, for tests that look for them.
inline constexpr QRgb kMainFrameImageColor = 0xFF2F5D8A;

} // namespace dunel
