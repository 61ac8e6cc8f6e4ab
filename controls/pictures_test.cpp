// Draws the message window with a balloon and a dialog into PNG files under
// the build folder (controls/pictures), for a person to look at, and checks
// what the pictures must show.

#include "controls/align.h"
#include "controls/customdialog.h"
#include "controls/formmsg.h"
#include "controls/gfxpanelex.h"
#include "controls/linesview.h"
#include "controls/msghintwindow.h"
#include "testing/memorylogger.h"
#include "testing/pictures.h"
#include "testing/pump.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

// A grab under a strip with its window caption (a grab has no frame).
QImage Titled(const QString& aCaption, const QImage& aShot) {
    constexpr int kTitle = 24;
    // The strip is added above the grab, so the grab keeps its full size and its pixels move down
    // by kTitle.
    QImage out(aShot.width(), aShot.height() + kTitle, QImage::Format_ARGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.fillRect(0, 0, out.width(), kTitle, QColor(0x3C, 0x3C, 0x3C));
    p.setPen(Qt::white);
    p.drawText(QRect(8, 0, out.width() - 16, kTitle), Qt::AlignVCenter | Qt::AlignLeft, aCaption);
    p.drawImage(0, kTitle, aShot);
    return out;
}

} // namespace

TEST(Pictures, MessageWindowWithThreeMessagesAndABalloon) {
    // Declared before form and so destroyed after it, which keeps the logger in place while the
    // form is torn down.
    TScopedMemoryLogger log;
    TFormMsg form;
    form.AddMsg(mhcInfo, QStringLiteral("Подключение"), QStringLiteral("Блок найден на порту ttyUSB0."), msmNone);
    form.AddMsg(mhcWarning, QStringLiteral("Прошивка"),
                QStringLiteral("Версия прошивки в блоке отличается от выбранной в списке; перед записью "
                               "параметров сверьте версии."),
                msmNone);
    form.AddMsg(mhcError, QStringLiteral("Нет ответа"), QStringLiteral("Блок не ответил за 5000 мс."), msmNone);
    form.SetShowPoint(QPoint(20, 20));
    form.Execute();
    // The grab waits until ViewedCount reaches 3, and a wait that fails ends the test here,
    // because the checks below read rows of the filled list.
    ASSERT_TRUE(PumpUntil([&] { return form.ViewedCount() == 3; }));
    const QImage window = form.grab().toImage();

    // The balloon is made for entry 0 of the history. The stripe expected below is that of the
    // error, which was added last, so entry 0 is the newest message.
    TMsgHintWindow& newest = *[&] {
        form.ShowBalloonMsg(form.History().Get(0));
        return form.LastBalloon();
    }();
    const QImage balloon = newest.grab().toImage();

    // Margins of 10 surround both pictures and part them. For a window 300 high and a balloon 100
    // high the canvas is 454 high: the titled window covers 10 to 334, the balloon 344 to 444, and
    // 10 remain below.
    QImage picture(std::max(window.width(), balloon.width()) + 20, window.height() + 24 + balloon.height() + 30,
                   QImage::Format_ARGB32);
    picture.fill(QColor(0xF0, 0xF0, 0xF0));
    {
        // The block ends the painter before the picture it paints on is saved.
        QPainter p(&picture);
        p.drawImage(10, 10, Titled(form.windowTitle(), window));
        p.drawImage(10, 20 + 24 + window.height(), balloon);
    }
    ASSERT_TRUE(SavePng(picture, PicturePath(QStringLiteral("message_window.png"))));

    // The window: the newest line selected (and focused), the others white
    // with a light separator; the balloon: the error stripe, white around the icon.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Сообщения (всего: 3, не просмотрено: 3)"));
    TLinesView* list = form.List();
    // RowRect counts from the list's viewport while the grab counts from the form's corner, so the
    // rows are shifted by the viewport's place in the form.
    const QPoint origin = list->viewport()->mapTo(&form, QPoint(0, 0));
    const QRect line0 = list->RowRect(0).translated(origin);
    const QRect line1 = list->RowRect(1).translated(origin);
    EXPECT_EQ(PixelAt(window, QPoint(line0.right() - 3, line0.top() + 1)), RGBColor(0xE0, 0xE0, 0xE0));
    EXPECT_EQ(PixelAt(window, QPoint(line1.right() - 3, line1.top() + 1)), clWhite);
    // QRect::bottom() is the last pixel row inside the rectangle, so the separator belongs to the
    // line's own height.
    EXPECT_EQ(PixelAt(window, QPoint(line1.left() + 10, line1.bottom())), RGBColor(0xEE, 0xEE, 0xEE));
    EXPECT_EQ(line1.height(), form.LineHeight(1, list->viewport()->width()));
    EXPECT_GT(line1.height(), TFormMsg::kMinItemHeight); // the long warning wraps

    EXPECT_EQ(balloon.width(), newest.width());
    EXPECT_EQ(PixelAt(balloon, QPoint(5, balloon.height() / 2)), RGBColor(0xCC, 0x00, 0x00));
    EXPECT_EQ(PixelAt(balloon, QPoint(12, 4)), clWhite);
    bool iconDrawn = false;
    // Looks through the 32 by 32 square from (15, 7) to (46, 38) and stops at the first pixel that
    // isn't white. It proves that something was painted there, not which icon.
    for (int y = 7; y < 39 && !iconDrawn; ++y)
        for (int x = 15; x < 47 && !iconDrawn; ++x) iconDrawn = PixelAt(balloon, QPoint(x, y)) != clWhite;
    EXPECT_TRUE(iconDrawn);
    newest.Done();
    // Carries out deletions still pending from deleteLater while form and log exist, without
    // waiting for an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(Pictures, Dialog) {
    TCustomDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Параметры клиента"));
    auto* label = new QLabel(QStringLiteral("Имя клиента:"), dialog.PanelMain());
    // Only the height matters here: alignment to the top replaces the width, as the last check of
    // this test shows for the edit.
    label->resize(label->width(), 24);
    SetAlign(label, alTop);
    SetAlignMargins(label, QMargins(12, 12, 12, 0));
    auto* edit = new QLineEdit(QStringLiteral("Иванов И. И."), dialog.PanelMain());
    edit->resize(edit->width(), 26);
    SetAlign(edit, alTop);
    SetAlignMargins(edit, QMargins(12, 4, 12, 0));
    dialog.resize(420, 160);
    dialog.show();
    const QImage shot = dialog.grab().toImage();
    // The caption strip goes only into the saved file. The checks read the bare shot, whose
    // coordinates are the dialog's own.
    ASSERT_TRUE(SavePng(Titled(dialog.windowTitle(), shot), PicturePath(QStringLiteral("dialog.png"))));

    // The button panel's gradient runs from the button shadow to the face
    // colour, under the two buttons at its right.
    TGfxPanelEx* panel = dialog.PanelButtons();
    const QRect p = panel->geometry();
    EXPECT_EQ(p.bottom(), shot.height() - 1);
    // The expected bands are computed from the panel's size at origin (0, 0), so the first band is
    // the one at the panel's left edge.
    const auto bands = GfxGradientBands(QRect(0, 0, p.width(), p.height()), GfxGradientSteps(panel->rect(), gdHorizontal),
                                        gdHorizontal, clBtnShadow, clBtnFace);
    EXPECT_EQ(PixelAt(shot, QPoint(0, p.top() + 2)), bands.front().Color);
    EXPECT_EQ(PixelAt(shot, QPoint(p.right() - 1, p.top() + 2)), ColorToRGB(clBtnFace));
    // The buttons' places are relative to the panel, so they are moved by its corner before being
    // compared with its rectangle in the dialog.
    const QRect ok = dialog.btnOk()->geometry().translated(p.topLeft());
    const QRect cancel = dialog.btnCancel()->geometry().translated(p.topLeft());
    EXPECT_TRUE(p.contains(ok) && p.contains(cancel));
    EXPECT_LT(ok.right(), cancel.left());
    // The 24 are the left and right margins of 12 each: a main panel 420 wide gives an edit 396
    // wide.
    EXPECT_EQ(edit->geometry().width(), dialog.PanelMain()->width() - 24);
}
