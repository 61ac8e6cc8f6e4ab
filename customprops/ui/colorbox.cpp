/*
 * Fills a combo box with colours and runs the colour dialog. Entry 0 is the custom colour and the
 * listed colours follow it; each entry keeps its colour as item data, and selecting and reading
 * work on that data. SetSelected is the program's way in and stays silent, while a choice by the
 * user goes through Chosen, which may open the dialog and then calls the change handler. PickColor
 * does not depend on the box and can be used alone.
 */
#include "customprops/ui/colorbox.h"

#include "controls/modal.h"
#include "foundation/ui/guard.h"

#include <QColorDialog>
#include <QPainter>
#include <QPixmap>
#include <QScopeGuard>

namespace dunel {

namespace {

// Name is UTF-8 and has to be read with fromUtf8.
struct TNamedColor {
    TColor Color;
    const char* Name;
};

// The order here is the order in the box: element i becomes entry i + 1, behind the custom one.
constexpr TNamedColor kListed[] = {
    {clBlack, "Чёрный"}, {clMaroon, "Бордовый"}, {clGreen, "Зелёный"}, {clOlive, "Оливковый"},
    {clNavy, "Тёмно-синий"}, {clPurple, "Фиолетовый"}, {clTeal, "Сине-зелёный"}, {clGray, "Серый"},
    {clSilver, "Серебристый"}, {clRed, "Красный"}, {clLime, "Салатовый"}, {clYellow, "Жёлтый"},
    {clBlue, "Синий"}, {clFuchsia, "Фуксия"}, {clAqua, "Голубой"}, {clWhite, "Белый"},
    {clMoneyGreen, "Серо-зелёный"}, {clSkyBlue, "Небесный"}, {clCream, "Кремовый"}, {clMedGray, "Средне-серый"},
    {SystemColor(0), "Полоса прокрутки"}, {SystemColor(1), "Рабочий стол"},
    {SystemColor(2), "Заголовок активного окна"}, {SystemColor(3), "Заголовок неактивного окна"},
    {SystemColor(4), "Меню"}, {SystemColor(5), "Окно"}, {SystemColor(6), "Рамка окна"},
    {SystemColor(7), "Текст меню"}, {SystemColor(8), "Текст окна"}, {SystemColor(9), "Текст заголовка"},
    {SystemColor(10), "Граница активного окна"}, {SystemColor(11), "Граница неактивного окна"},
    {SystemColor(12), "Рабочая область"}, {SystemColor(13), "Выделение"}, {SystemColor(14), "Выделенный текст"},
    {SystemColor(15), "Поверхность кнопки"}, {SystemColor(16), "Тень кнопки"}, {SystemColor(17), "Недоступный текст"},
    {SystemColor(18), "Текст кнопки"}, {SystemColor(19), "Текст неактивного заголовка"},
    {SystemColor(20), "Блик кнопки"}, {SystemColor(21), "Тёмная тень"}, {SystemColor(22), "Светлая грань"},
    {SystemColor(23), "Текст подсказки"}, {SystemColor(24), "Фон подсказки"}, {SystemColor(26), "Ссылка"},
    {SystemColor(27), "Градиент активного заголовка"}, {SystemColor(28), "Градиент неактивного заголовка"},
    {SystemColor(29), "Выделение меню"}, {SystemColor(30), "Строка меню"},
};

// The custom colours of the colour dialog, as 0x00BBGGRR values.
constexpr TColor kCustomColors[16] = {0xCCCCCC, 0x999999, 0x666666, 0x333333, 0xFFCCCC, 0xCCFFCC, 0xCCCCFF, 0xCC9999,
                                      0x99CC99, 0x9999CC, 0x996666, 0x669966, 0x666699, 0x663333, 0x336633, 0x333366};

// A one-pixel outline reaches one pixel beyond the rectangle's width and height, so the rectangle
// is made 15 by 11 to fit the 16 by 12 pixmap.
QIcon Swatch(TColor aColor) {
    QPixmap pixmap(16, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(pixmap.rect(), TColorToQColor(aColor));
    painter.setPen(Qt::black);
    painter.drawRect(pixmap.rect().adjusted(0, 0, -1, -1));
    return QIcon(pixmap);
}

} // namespace

TColorBox::TColorBox(QWidget* aParent) : QComboBox(aParent) {
    setMaxVisibleItems(16);
    // Must be added first: the other methods take index 0 for the custom entry.
    addItem(Swatch(clBlack), QStringLiteral("Другой..."), clBlack);
    for (const TNamedColor& c : kListed) addItem(Swatch(c.Color), QString::fromUtf8(c.Name), c.Color);
    // Qt emits activated only for a choice by the user, so SetSelected does not end up in Chosen.
    // It also comes when the current entry is picked again, which lets the user reopen the dialog.
    connect(this, &QComboBox::activated, this, Guarded([this](int aIndex) { Chosen(aIndex); }));
}

// Without an entry the data would convert to 0, which is black, hence the explicit clNone.
TColor TColorBox::Selected() const { return currentIndex() < 0 ? clNone : currentData().toInt(); }

TColor TColorBox::CustomColor() const { return itemData(0).toInt(); }

void TColorBox::SetCustomColor(TColor aColor) {
    setItemData(0, aColor);
    setItemIcon(0, Swatch(aColor));
}

void TColorBox::SetSelected(TColor aColor) {
    // The custom entry is not searched: a listed colour shows as itself.
    int index = -1;
    // Stored values are compared, not the colours on screen: a system colour finds its own entry
    // even if it currently looks like a fixed one.
    for (int i = 1; i < count() && index < 0; ++i)
        if (itemData(i).toInt() == aColor) index = i;
    if (index < 0) {
        SetCustomColor(aColor);
        index = 0;
    }
    setCurrentIndex(index);
    fLastIndex = index;
}

// The box already shows the new entry here, so a cancelled dialog has to put the previous one
// back.
void TColorBox::Chosen(int aIndex) {
    if (aIndex == 0) {
        TColor color = CustomColor();
        if (!PickColor(this, color, false)) {
            setCurrentIndex(fLastIndex);
            return;
        }
        SetCustomColor(color);
    }
    // Stored before the handler runs, so that a SetSelected made inside the handler is not
    // overwritten.
    fLastIndex = aIndex;
    if (fOnChange) fOnChange();
}

bool PickColor(QWidget* aParent, TColor& aColor, bool aCustomColors) {
    // Qt keeps the custom colours for the whole program: they are ours only
    // while the dialog runs.
    QColor previous[16];
    if (aCustomColors) {
        for (int i = 0; i < 16; ++i) {
            previous[i] = QColorDialog::customColor(i);
            QColorDialog::setCustomColor(i, TColorToQColor(kCustomColors[i]));
        }
    }
    // Runs on each way out, also when an exception leaves the dialog.
    const auto restore = qScopeGuard([&] {
        if (aCustomColors)
            for (int i = 0; i < 16; ++i) QColorDialog::setCustomColor(i, previous[i]);
    });
    QColorDialog dialog(aParent);
    dialog.setOption(QColorDialog::DontUseNativeDialog);
    // clNone is no colour the dialog could show. aColor itself is written only after OK.
    dialog.setCurrentColor(TColorToQColor(aColor == clNone ? clBlack : aColor));
    if (ExecModal(dialog) != QDialog::Accepted) return false;
    aColor = QColorToTColor(dialog.currentColor());
    return true;
}

} // namespace dunel
