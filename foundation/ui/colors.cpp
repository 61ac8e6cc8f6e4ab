/*
 * Converts stored colour values to plain channels, Qt colours and text and back, and shades them.
 * ColorToRGB is the step the others lean on: a system colour holds an index where a plain colour
 * holds channels, so it has to be resolved before a channel is read. Two constant tables drive the
 * work, one from names to values and one from system indexes to palette roles. The three shading
 * functions differ only in the per-channel formula they hand to MapChannels.
 */
#include "foundation/ui/colors.h"

#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/helpers.h"
#include "foundation/strings.h"
#include "foundation/tokenizer.h"

#include <QGuiApplication>
#include <QPalette>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace dunel {

namespace {

struct TColorName {
    const char* Name;
    TColor Value;
};

// The named colours that stored files may hold (clBlack, clRed, …).
constexpr std::array<TColorName, 52> kColorNames{{
    {"clBlack", clBlack}, {"clMaroon", clMaroon}, {"clGreen", clGreen}, {"clOlive", clOlive},
    {"clNavy", clNavy}, {"clPurple", clPurple}, {"clTeal", clTeal}, {"clGray", clGray},
    {"clSilver", clSilver}, {"clRed", clRed}, {"clLime", clLime}, {"clYellow", clYellow},
    {"clBlue", clBlue}, {"clFuchsia", clFuchsia}, {"clAqua", clAqua}, {"clWhite", clWhite},
    {"clMoneyGreen", clMoneyGreen}, {"clSkyBlue", clSkyBlue}, {"clCream", clCream}, {"clMedGray", clMedGray},
    {"clActiveBorder", SystemColor(10)}, {"clActiveCaption", SystemColor(2)},
    {"clAppWorkSpace", SystemColor(12)}, {"clBackground", SystemColor(1)},
    {"clBtnFace", SystemColor(15)}, {"clBtnHighlight", SystemColor(20)},
    {"clBtnShadow", SystemColor(16)}, {"clBtnText", SystemColor(18)},
    {"clCaptionText", SystemColor(9)}, {"clDefault", clDefault},
    {"clGradientActiveCaption", SystemColor(27)}, {"clGradientInactiveCaption", SystemColor(28)},
    {"clGrayText", SystemColor(17)}, {"clHighlight", SystemColor(13)},
    {"clHighlightText", SystemColor(14)}, {"clHotLight", SystemColor(26)},
    {"clInactiveBorder", SystemColor(11)}, {"clInactiveCaption", SystemColor(3)},
    {"clInactiveCaptionText", SystemColor(19)}, {"clInfoBk", SystemColor(24)},
    {"clInfoText", SystemColor(23)}, {"clMenu", SystemColor(4)},
    {"clMenuBar", SystemColor(30)}, {"clMenuHighlight", SystemColor(29)},
    {"clMenuText", SystemColor(7)}, {"clNone", clNone},
    {"clScrollBar", SystemColor(0)}, {"cl3DDkShadow", SystemColor(21)},
    {"cl3DLight", SystemColor(22)}, {"clWindow", SystemColor(5)},
    {"clWindowFrame", SystemColor(6)}, {"clWindowText", SystemColor(8)},
}};

struct TSystemRole {
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
};

// System colour index -> the palette colour that plays its part.
constexpr std::array<TSystemRole, 31> kSystemRoles{{
    {QPalette::Active, QPalette::Button},          // 0 scroll bar
    {QPalette::Active, QPalette::Window},          // 1 desktop
    {QPalette::Active, QPalette::Highlight},       // 2 active caption
    {QPalette::Active, QPalette::Mid},             // 3 inactive caption
    {QPalette::Active, QPalette::Window},          // 4 menu
    {QPalette::Active, QPalette::Base},            // 5 window
    {QPalette::Active, QPalette::Shadow},          // 6 window frame
    {QPalette::Active, QPalette::WindowText},      // 7 menu text
    {QPalette::Active, QPalette::Text},            // 8 window text
    {QPalette::Active, QPalette::HighlightedText}, // 9 caption text
    {QPalette::Active, QPalette::Window},          // 10 active border
    {QPalette::Active, QPalette::Window},          // 11 inactive border
    {QPalette::Active, QPalette::Dark},            // 12 application workspace
    {QPalette::Active, QPalette::Highlight},       // 13 highlight
    {QPalette::Active, QPalette::HighlightedText}, // 14 highlight text
    {QPalette::Active, QPalette::Button},          // 15 button face
    {QPalette::Active, QPalette::Dark},            // 16 button shadow
    {QPalette::Disabled, QPalette::Text},          // 17 grey text
    {QPalette::Active, QPalette::ButtonText},      // 18 button text
    {QPalette::Disabled, QPalette::WindowText},    // 19 inactive caption text
    {QPalette::Active, QPalette::Light},           // 20 button highlight
    {QPalette::Active, QPalette::Shadow},          // 21 3D dark shadow
    {QPalette::Active, QPalette::Midlight},        // 22 3D light
    {QPalette::Active, QPalette::ToolTipText},     // 23 info text
    {QPalette::Active, QPalette::ToolTipBase},     // 24 info background
    {QPalette::Active, QPalette::Window},          // 25 (unused)
    {QPalette::Active, QPalette::Link},            // 26 hot light
    {QPalette::Active, QPalette::Highlight},       // 27 gradient active caption
    {QPalette::Active, QPalette::Mid},             // 28 gradient inactive caption
    {QPalette::Active, QPalette::Highlight},       // 29 menu highlight
    {QPalette::Active, QPalette::Window},          // 30 menu bar
}};

TColor MapChannels(TColor aColor, const std::function<int(int)>& aChannel) {
    const TColor c = ColorToRGB(aColor);
    // RGBColor masks each channel to eight bits, so without the clamp a result of 300 would wrap
    // to 44 instead of stopping at 255.
    auto one = [&](int aV) { return std::clamp(aChannel(aV), 0, 255); };
    return RGBColor(one(RedOf(c)), one(GreenOf(c)), one(BlueOf(c)));
}

// Both callers pass exactly two digits, so the result is one channel, 0 to 255.
int HexByte(const QString& aDigits) { return HexToInt(aDigits) & 0xFF; }

// Reads 64 bits because a system colour does not fit a signed 32-bit number: "$8000000F" is
// 2147483663, and the casts turn it into -2147483633, which equals SystemColor(15). Bits above the
// low 32 are dropped.
int32_t ColorNumber(const QString& aText) {
    // Hexadecimal values above 0x7FFFFFFF are system colours as written.
    return static_cast<int32_t>(static_cast<uint32_t>(StrToInt64(aText)));
}

} // namespace

TColor ColorToRGB(TColor aColor) {
    // The high bit makes system colours negative, so one sign test separates them; clNone and
    // clDefault are positive and come back unchanged.
    if (aColor >= 0) return aColor;
    const int index = aColor & 0xFF;
    // Guards the table lookup below: the table has rows 0 to 30, and a higher index gives black.
    if (index >= static_cast<int>(kSystemRoles.size())) return clBlack;
    // The palette is read at each call, so a changed application palette shows in the next
    // conversion. Before an application object exists, a default palette takes its place.
    const QPalette palette = qGuiApp ? QGuiApplication::palette() : QPalette();
    const QColor c = palette.color(kSystemRoles[static_cast<size_t>(index)].Group, kSystemRoles[static_cast<size_t>(index)].Role);
    return RGBColor(c.red(), c.green(), c.blue());
}

QColor TColorToQColor(TColor aColor) {
    // Must come before ColorToRGB, which passes clNone through; its low 24 bits are all set and
    // would become opaque white.
    if (aColor == clNone) return QColor(Qt::transparent);
    const TColor c = ColorToRGB(aColor);
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}

TColor QColorToTColor(const QColor& aColor) {
    // Only full transparency counts as no colour. Any other alpha is dropped, and the colour is
    // stored as opaque.
    if (!aColor.isValid() || aColor.alpha() == 0) return clNone;
    return RGBColor(aColor.red(), aColor.green(), aColor.blue());
}

QString ColorToHtml(TColor aColor) {
    const TColor c = ColorToRGB(aColor);
    // Puts red on top, the reverse of the stored order, so 0x0000FF becomes "#FF0000".
    return Format(QStringLiteral("#%.6X"), {(RedOf(c) << 16) | (GreenOf(c) << 8) | BlueOf(c)});
}

bool IdentToColor(const QString& aIdent, TColor& aColor) {
    for (const TColorName& n : kColorNames) {
        // aColor is written only on a match, so a caller has to look at the result before it uses
        // the colour.
        if (SameText(aIdent, QLatin1String(n.Name))) {
            aColor = n.Value;
            return true;
        }
    }
    return false;
}

TColor HtmlToColor(const QString& aText) {
    if (aText.isEmpty()) return clNone;
    if (aText.startsWith(u'#')) {
        // The sizes here and below count the "#" as well.
        if (aText.size() == 4) {
            // Each digit is written twice: in "#F00" the F becomes "FF", which is 255, and not 15.
            auto doubled = [&](int aI) { return HexByte(QString(2, aText[aI])); };
            return RGBColor(doubled(1), doubled(2), doubled(3));
        }
        if (aText.size() == 7) return RGBColor(HexByte(aText.mid(1, 2)), HexByte(aText.mid(3, 2)), HexByte(aText.mid(5, 2)));
        // A wrong length gives clNone quietly, while a wrong digit in a text of the right length
        // raises from the conversion.
        return clNone;
    }
    // The number is the stored value itself with blue on top, so "$FF0000" is blue where "#FF0000"
    // is red.
    if (aText.startsWith(u'$')) return ColorNumber(aText);
    TColor named;
    if (IdentToColor(aText, named)) return named;
    // Names were tried first, so a text that is neither a name nor a number ends here and raises.
    return ColorNumber(aText);
}

TColor DarkenColor(TColor aColor, int aPercent) {
    // At 50 percent 128 becomes 128 - 64 = 64. Above 100 percent the difference goes negative and
    // the clamp makes it 0.
    return MapChannels(aColor, [aPercent](int aC) { return aC - MulDiv(aC, aPercent, 100); });
}

TColor LightenColor(TColor aColor, int aPercent) {
    // Moves each channel the given part of its way to 255: 0 percent changes nothing and 100
    // percent gives white.
    return MapChannels(aColor, [aPercent](int aC) { return aC + MulDiv(255 - aC, aPercent, 100); });
}

TColor ContrastColor(TColor aColor, int aPercent) {
    // The test below needs real channels, so a system colour is resolved here. MapChannels
    // resolves once more, which leaves a plain value as it is.
    const TColor c = ColorToRGB(aColor);
    // One channel strictly above 200 is enough: (10, 201, 0) is darkened, while (5, 200, 5) is
    // lightened.
    const bool light = RedOf(c) > 200 || GreenOf(c) > 200 || BlueOf(c) > 200;
    // nearbyint rounds halves to the even neighbour; n / 100 of an integer n
    // is exact at every half, so 25.5 becomes 26 and 12.5 becomes 12.
    if (light) return MapChannels(c, [aPercent](int aV) { return aV - static_cast<int>(std::nearbyint(aV * aPercent / 100.0)); });
    // Dividing by 100.0 keeps the half for the rounding: 200 at 50 percent gives 50 * 55 / 100.0 =
    // 27.5, rounded to 28, so 228.
    return MapChannels(c, [aPercent](int aV) { return aV + static_cast<int>(std::nearbyint(aPercent * (255 - aV) / 100.0)); });
}

} // namespace dunel
