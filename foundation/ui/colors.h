#pragma once
// Colours as stored files hold them: 32-bit TColor values with red in the
// low byte, then green, then blue (0x00BBGGRR). Values with the high bit set
// are system colours (0x80000000 + index) and are resolved through the
// application palette before any arithmetic; clNone (0x1FFFFFFF) is the "no
// colour" value and the invalid result.

#include <QColor>
#include <QString>
#include <cstdint>

namespace dunel {

using TColor = int32_t;

constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;

constexpr TColor SystemColor(int aIndex) { return static_cast<TColor>(0x80000000u | static_cast<uint32_t>(aIndex)); }
constexpr TColor clWindow = SystemColor(5);
constexpr TColor clWindowText = SystemColor(8);
constexpr TColor clHighlight = SystemColor(13);
constexpr TColor clHighlightText = SystemColor(14);
constexpr TColor clBtnFace = SystemColor(15);
constexpr TColor clBtnShadow = SystemColor(16);
constexpr TColor clGrayText = SystemColor(17);
constexpr TColor clBtnText = SystemColor(18);
constexpr TColor clBtnHighlight = SystemColor(20);
constexpr TColor cl3DDkShadow = SystemColor(21);
constexpr TColor clInfoText = SystemColor(23);
constexpr TColor clInfoBk = SystemColor(24);

constexpr TColor RGBColor(int aRed, int aGreen, int aBlue) {
    return static_cast<TColor>((aRed & 0xFF) | ((aGreen & 0xFF) << 8) | ((aBlue & 0xFF) << 16));
}
constexpr int RedOf(TColor aColor) { return aColor & 0xFF; }
constexpr int GreenOf(TColor aColor) { return (aColor >> 8) & 0xFF; }
constexpr int BlueOf(TColor aColor) { return (aColor >> 16) & 0xFF; }

// A system colour as its current red-green-blue value from the application
// palette; any other value unchanged.
TColor ColorToRGB(TColor aColor);
// clNone is transparent; system colours are resolved.
QColor TColorToQColor(TColor aColor);
// A fully transparent or invalid colour is clNone.
TColor QColorToTColor(const QColor& aColor);

// "#RRGGBB" with upper-case digits.
QString ColorToHtml(TColor aColor);
// "#RGB" or "#RRGGBB" (red first), "$BBGGRR" (the value as it stands), a
// colour name such as "clRed", or a number; clNone for the empty text and
// for "#" with another number of digits. EConvertError for anything else.
TColor HtmlToColor(const QString& aText);
// The value of a colour name ("clRed", case-insensitive a–z); false when
// there is none of that name.
bool IdentToColor(const QString& aIdent, TColor& aColor);

// Each channel c becomes c - MulDiv(c, percent, 100).
TColor DarkenColor(TColor aColor, int aPercent);
// Each channel c becomes c + MulDiv(255 - c, percent, 100).
TColor LightenColor(TColor aColor, int aPercent);
// Darkened when any channel is above 200, else lightened; halves round to
// the even neighbour.
TColor ContrastColor(TColor aColor, int aPercent);

} // namespace dunel
