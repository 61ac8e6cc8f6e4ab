#pragma once
// A drop-down list of colours with a swatch and a readable name each: the
// custom colour first ("Другой..."), the sixteen standard colours, four
// extended ones and the system colours. A colour that is not listed is
// shown as the custom colour; choosing the custom entry opens the colour
// dialog. Main thread only.

#include "foundation/ui/colors.h"

#include <QComboBox>
#include <functional>

namespace dunel {

class TColorBox : public QComboBox {
    Q_OBJECT

public:
    explicit TColorBox(QWidget* aParent = nullptr);

    // The colour of the selected entry; clNone with none.
    TColor Selected() const;
    // Selects the entry of that colour, else gives the custom entry the
    // colour and selects it. Reports no change.
    void SetSelected(TColor aColor);
    TColor CustomColor() const;
    // Called after the user chose a colour.
    void SetOnChange(std::function<void()> aValue) { fOnChange = std::move(aValue); }

private:
    void Chosen(int aIndex);
    void SetCustomColor(TColor aColor);

    std::function<void()> fOnChange;
    int fLastIndex = -1;
};

// The colour dialog, starting at aColor; true with the chosen colour in
// aColor on OK. With aCustomColors the dialog offers the program's sixteen
// custom greys and tints.
bool PickColor(QWidget* aParent, TColor& aColor, bool aCustomColors);

} // namespace dunel
