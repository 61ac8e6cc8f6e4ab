#pragma once
// A notice bar for screens: the system icon of the kind, a bold header line
// (hidden when empty) and a word-wrapped text. The bar sets its own height
// to fit the text whenever it is shown, resized or re-themed.

#include "foundation/ui/colors.h"

#include <QWidget>

class QLabel;

namespace dunel {

class TGfxPanelEx;

class TInfoFrame : public QWidget {
public:
    explicit TInfoFrame(QWidget* aParent = nullptr);

    // aCode is a kind as in TMsgHCode (0 information, 1 warning, 2 error,
    // 3 question); any other value shows the information icon.
    void ShowInfo(const QString& aInfoText, const QString& aHeaderText, int aCode);
    void ShowError(const QString& aInfoText, const QString& aHeaderText) { ShowInfo(aInfoText, aHeaderText, 2); }
    void SetFontSize(int aHeaderSize, int aInfoSize);
    bool DarkTheme() const { return fDarkTheme; }
    void SetDarkTheme(bool aValue);

    TGfxPanelEx* mpInfo() const { return fMpInfo; }
    QLabel* LabelHeader() const { return fLabelHeader; }
    QLabel* LabelInfo() const { return fLabelInfo; }
    QLabel* Image() const { return fImg; }
    TColor PanelColor() const { return fPanelColor; }

protected:
    void resizeEvent(QResizeEvent* aEvent) override;
    void showEvent(QShowEvent* aEvent) override;

private:
    void ApplyTheme();
    void Relayout();

    TGfxPanelEx* fMpInfo;
    QWidget* fMpImg;
    QLabel* fImg;
    QWidget* fMpText;
    QLabel* fLabelHeader;
    QLabel* fLabelInfo;
    QString fHeaderText;
    QString fInfoText;
    int fCode = 0;
    bool fDarkTheme = false;
    TColor fPanelColor = clBtnHighlight;
    bool fLayingOut = false;
};

} // namespace dunel
