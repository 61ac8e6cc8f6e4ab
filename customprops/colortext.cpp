/*
 * Translates between packed colour integers and their text forms, with one constant name table
 * serving both directions. Reading tries "#" digits, then "$" numbers, then the table, and last a
 * plain number; writing gives either HTML digits or a name with a "$" fallback that the reader
 * accepts again. The only state that changes is the resolver pointer, which just the HTML writer
 * consults, so its output for a system colour depends on whether a resolver is installed at that
 * moment.
 */
#include "customprops/colortext.h"

#include "foundation/exceptions.h"
#include "foundation/format.h"
#include "foundation/formatsettings.h"
#include "foundation/strings.h"
#include "foundation/tokenizer.h"

#include <array>
#include <atomic>

namespace dunel {

namespace {

struct TColorName {
    const char* Name;
    TColor Value;
};

// Sets the high bit, so the result is a negative TColor; ColorToHtmlText recognises system colours
// by that sign. SysColor(15) is 0x8000000F.
constexpr TColor SysColor(int aIndex) { return static_cast<TColor>(0x80000000u | static_cast<uint32_t>(aIndex)); }

// The toolkit's colour names as stored files hold them; a value's name is
// the first one listed for it.
constexpr std::array<TColorName, 52> kColorNames{{
    {"clBlack", 0x000000}, {"clMaroon", 0x000080}, {"clGreen", 0x008000}, {"clOlive", 0x008080},
    {"clNavy", 0x800000}, {"clPurple", 0x800080}, {"clTeal", 0x808000}, {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0}, {"clRed", 0x0000FF}, {"clLime", 0x00FF00}, {"clYellow", 0x00FFFF},
    {"clBlue", 0xFF0000}, {"clFuchsia", 0xFF00FF}, {"clAqua", 0xFFFF00}, {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xF0CAA6}, {"clCream", 0xF0FBFF}, {"clMedGray", 0xA4A0A0},
    {"clActiveBorder", SysColor(10)}, {"clActiveCaption", SysColor(2)},
    {"clAppWorkSpace", SysColor(12)}, {"clBackground", SysColor(1)},
    {"clBtnFace", SysColor(15)}, {"clBtnHighlight", SysColor(20)},
    {"clBtnShadow", SysColor(16)}, {"clBtnText", SysColor(18)},
    {"clCaptionText", SysColor(9)}, {"clDefault", kColorDefault},
    {"clGradientActiveCaption", SysColor(27)}, {"clGradientInactiveCaption", SysColor(28)},
    {"clGrayText", SysColor(17)}, {"clHighlight", SysColor(13)},
    {"clHighlightText", SysColor(14)}, {"clHotLight", SysColor(26)},
    {"clInactiveBorder", SysColor(11)}, {"clInactiveCaption", SysColor(3)},
    {"clInactiveCaptionText", SysColor(19)}, {"clInfoBk", SysColor(24)},
    {"clInfoText", SysColor(23)}, {"clMenu", SysColor(4)},
    {"clMenuBar", SysColor(30)}, {"clMenuHighlight", SysColor(29)},
    {"clMenuText", SysColor(7)}, {"clNone", kColorNone},
    {"clScrollBar", SysColor(0)}, {"cl3DDkShadow", SysColor(21)},
    {"cl3DLight", SysColor(22)}, {"clWindow", SysColor(5)},
    {"clWindowFrame", SysColor(6)}, {"clWindowText", SysColor(8)},
}};

// Atomic because it may be replaced while another thread converts a colour; null means no resolver
// is installed.
std::atomic<TSystemColorResolver> gResolver{nullptr};

int HexDigits(QStringView aDigits) { return HexToInt(aDigits.toString()); }

// Red goes into the lowest byte, the reverse of the order in "#RRGGBB": 0xFF, 0x80, 0x00 gives
// 0x0080FF.
TColor Rgb(int aRed, int aGreen, int aBlue) { return static_cast<TColor>(aRed | (aGreen << 8) | (aBlue << 16)); }

TColor ColorNumber(const QString& aText) {
    // A hexadecimal value above 0x7FFFFFFF is a system colour as written.
    return static_cast<TColor>(static_cast<uint32_t>(StrToInt64(aText)));
}

} // namespace

// Leaves aColor untouched when the name is unknown, so callers must check the result before using
// it.
bool ColorFromIdent(const QString& aIdent, TColor& aColor) {
    for (const TColorName& n : kColorNames) {
        if (SameText(aIdent, QLatin1String(n.Name))) {
            aColor = n.Value;
            return true;
        }
    }
    return false;
}

bool ColorToIdent(TColor aColor, QString& aIdent) {
    for (const TColorName& n : kColorNames) {
        if (n.Value == aColor) {
            aIdent = QLatin1String(n.Name);
            return true;
        }
    }
    return false;
}

TColor ColorFromText(const QString& aText) {
    if (aText.isEmpty()) return kColorNone;
    if (aText.startsWith(u'#')) {
        const QStringView d = QStringView(aText).mid(1);
        // Multiplying by 17 doubles a hexadecimal digit: A is 10, and 170 is 0xAA.
        if (d.size() == 3) return Rgb(HexDigits(d.mid(0, 1)) * 17, HexDigits(d.mid(1, 1)) * 17, HexDigits(d.mid(2, 1)) * 17);
        if (d.size() == 6) return Rgb(HexDigits(d.mid(0, 2)), HexDigits(d.mid(2, 2)), HexDigits(d.mid(4, 2)));
        return kColorNone;
    }
    if (aText.startsWith(u'$')) return ColorNumber(aText);
    TColor named;
    if (ColorFromIdent(aText, named)) return named;
    return ColorNumber(aText);
}

QString ColorToHtmlText(TColor aColor) {
    if (aColor < 0) {
        // Loaded once, so the pointer tested is the one called even if another thread removes the
        // resolver in between.
        const TSystemColorResolver resolver = gResolver.load();
        if (!resolver) {
            QString name;
            if (ColorToIdent(aColor, name)) return name;
        } else {
            aColor = resolver(aColor);
        }
    }
    // Swaps red and blue for HTML and masks off the top byte: 0xF0CAA6 becomes "#A6CAF0".
    const uint32_t c = static_cast<uint32_t>(aColor);
    return Format(QStringLiteral("#%.6X"), {((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF)});
}

QString ColorToIdentText(TColor aColor) {
    QString name;
    if (ColorToIdent(aColor, name)) return name;
    // The "$" prefix sends the text straight to ColorNumber when read back; 0x123456 is written as
    // "$00123456".
    return Format(QStringLiteral("$%.8x"), {static_cast<uint32_t>(aColor)});
}

void SetSystemColorResolver(TSystemColorResolver aResolver) { gResolver.store(aResolver); }

} // namespace dunel
