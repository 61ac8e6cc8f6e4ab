/*
 * Builds a notice bar out of nested panels that the align helpers place, and works out its height
 * from the wrapped text. ShowInfo, SetFontSize, SetDarkTheme and resizeEvent lead to Relayout,
 * which fills the labels, lets the panels settle the widths, adds up the heights and then resizes
 * and shows the bar. fLayingOut keeps the resize made there from starting another round. Colours
 * come from ApplyTheme, which has to run before Relayout because the icon is painted over
 * fPanelColor.
 */
#include "controls/infoframe.h"

#include "controls/align.h"
#include "controls/gfxpanelex.h"
#include "controls/msghintwindow.h"
#include "controls/ownerdraw.h"
#include "foundation/ui/guard.h"

#include <QLabel>
#include <QPainter>

namespace dunel {

namespace {

constexpr int kPadding = 9;
constexpr int kHeaderBottomMargin = 4;
constexpr int kIconSize = TMsgHintWindow::kIconSize;

void SetTextColor(QLabel* aLabel, const QColor& aColor) {
    QPalette p = aLabel->palette();
    p.setColor(QPalette::WindowText, aColor);
    aLabel->setPalette(p);
}

} // namespace

TInfoFrame::TInfoFrame(QWidget* aParent) : QWidget(aParent) {
    fMpInfo = new TGfxPanelEx(this);
    fMpInfo->SetStyle(vpsGradient);
    fMpInfo->setAutoFillBackground(true);
    SetAlign(fMpInfo, alClient);
    fMpImg = new QWidget(fMpInfo);
    // Wide enough for the icon between its left and right padding: a 32 pixel icon gives 32 + 18 =
    // 50.
    fMpImg->resize(kIconSize + 2 * kPadding, kIconSize);
    SetPadding(fMpImg, QMargins(kPadding, kPadding, kPadding, kPadding));
    SetAlign(fMpImg, alLeft);
    fImg = new QLabel(fMpImg);
    fImg->resize(kIconSize, kIconSize);
    SetAlign(fImg, alTop);
    fMpText = new QWidget(fMpInfo);
    SetPadding(fMpText, QMargins(kPadding, kPadding, kPadding, kPadding));
    SetAlign(fMpText, alClient);
    fLabelHeader = new QLabel(fMpText);
    QFont bold = fLabelHeader->font();
    bold.setBold(true);
    fLabelHeader->setFont(bold);
    // A header too long for one line takes more.
    fLabelHeader->setWordWrap(true);
    SetAlign(fLabelHeader, alTop);
    SetAlignMargins(fLabelHeader, QMargins(0, 0, 0, kHeaderBottomMargin));
    fLabelInfo = new QLabel(fMpText);
    fLabelInfo->setWordWrap(true);
    fLabelInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetAlign(fLabelInfo, alClient);
    // No balloon covers the banner.
    MarkBanner(this);
    // Last, since it colours the panel and both labels, which must exist by now.
    ApplyTheme();
}

// Keeps the texts and the code, so a later change of width, font or theme can lay out again
// without the caller.
void TInfoFrame::ShowInfo(const QString& aInfoText, const QString& aHeaderText, int aCode) {
    fInfoText = aInfoText;
    fHeaderText = aHeaderText;
    fCode = aCode;
    Relayout();
}

void TInfoFrame::SetFontSize(int aHeaderSize, int aInfoSize) {
    fLabelHeader->setFont(SizedFont(fLabelHeader->font(), aHeaderSize, true));
    fLabelInfo->setFont(SizedFont(fLabelInfo->font(), aInfoSize));
    // Shown already, the banner grows or shrinks with its letters.
    if (!fInfoText.isEmpty() || !fHeaderText.isEmpty()) Relayout();
}

void TInfoFrame::SetDarkTheme(bool aValue) {
    if (aValue == fDarkTheme) return;
    fDarkTheme = aValue;
    ApplyTheme();
    Relayout();
}

void TInfoFrame::ApplyTheme() {
    fPanelColor = fDarkTheme ? RGBColor(0x33, 0x33, 0x33) : clBtnHighlight;
    QPalette p = fMpInfo->palette();
    p.setColor(QPalette::Window, TColorToQColor(fPanelColor));
    fMpInfo->setPalette(p);
    if (fMpInfo->Style() == vpsGradient) {
        fMpInfo->SetGradientStart(fPanelColor);
        fMpInfo->SetGradientEnd(fDarkTheme ? RGBColor(0x99, 0x99, 0x99) : clBtnFace);
    }
    const QColor text = fDarkTheme ? QColor(Qt::white) : QColor(Qt::black);
    SetTextColor(fLabelHeader, text);
    SetTextColor(fLabelInfo, text);
}

void TInfoFrame::Relayout() {
    // The resize and show below can deliver a resize event while the layout is still under way.
    if (fLayingOut) return;
    fLayingOut = true;
    fLabelInfo->setText(ShownLines(fInfoText));
    fLabelHeader->setText(ShownLines(fHeaderText));
    // Set before the realigning, so that a hidden header leaves its place to the text.
    fLabelHeader->setVisible(!fHeaderText.isEmpty());
    // From the outside in: the frame gives the panel its width, the panel the text column, the
    // column its labels. The heights below depend on that last width.
    Realign(this);
    Realign(fMpInfo);
    Realign(fMpText);
    // The header as high as its letters need at its width (its font may
    // have changed since it was laid out).
    if (fLabelHeader->isVisibleTo(fMpText)) {
        fLabelHeader->resize(fLabelHeader->width(), fLabelHeader->heightForWidth(fLabelHeader->width()));
        Realign(fMpText);
    }
    const int textHeight = fLabelInfo->heightForWidth(fLabelInfo->width());
    // A hidden header takes no room.
    const int headerBottom = fLabelHeader->isVisibleTo(fMpText)
                                 ? fLabelHeader->geometry().y() + fLabelHeader->height() + kHeaderBottomMargin
                                 : 0;
    // The header's y already contains the top padding of 9. A header 16 high over a text of 30
    // gives 9 + 16 + 4 = 29, then 29 + 30 + 18 = 77; without the header it is 30 + 18 = 48.
    const int height = headerBottom + textHeight + 2 * kPadding;

    QPixmap image(kIconSize, kIconSize);
    image.fill(TColorToQColor(fPanelColor));
    {
        // The painter ends with this block, before the pixmap is handed to the label.
        QPainter p(&image);
        // The range is checked before the cast, so 0, -1 or 7 all end up as mhcInfo.
        const TMsgHCode code = fCode >= 1 && fCode <= 3 ? static_cast<TMsgHCode>(fCode) : mhcInfo;
        p.drawPixmap(0, 0, MsgKindIcon(code).pixmap(kIconSize, kIconSize));
    }
    fImg->setPixmap(image);
    resize(width(), height);
    show();
    fLayingOut = false;
    KeepBalloonsOffBanners();
}

void TInfoFrame::showEvent(QShowEvent* aEvent) {
    QWidget::showEvent(aEvent);
    // Shown with its panel after it was laid out: balloons move off it now.
    RunGuarded([] { KeepBalloonsOffBanners(); });
}

// Another width wraps the text into another number of lines, so the height is worked out again.
// With both texts empty nothing is done, as Relayout would show an empty bar.
void TInfoFrame::resizeEvent(QResizeEvent* aEvent) {
    QWidget::resizeEvent(aEvent);
    RunGuarded([&] {
        if (!fLayingOut && (!fInfoText.isEmpty() || !fHeaderText.isEmpty())) Relayout();
    });
}

} // namespace dunel
