#include "indicators/library/figlabparamindicator.h"
#include "indicators/library/labeledinputs.h"

#include "formula/boundparameters.h"
#include "foundation/formatsettings.h"
#include "testing/columnstab.h"
#include "testing/pump.h"
#include "testing/qstringprint.h"
#include "testing/qtprint.h"
#include "testing/widgetinput.h"

#include <QPainter>
#include <gtest/gtest.h>
#include <thread>

using namespace dunel;

namespace {

constexpr TColor kRedInk = 0x0000FF;
constexpr TColor kGreenInk = 0x00FF00;
constexpr TColor kGreyInk = 0x999999;

// Part groups of the labeled styles: "%1" is the rest of the check box's
// group (its frame), the value part's frame is one pixel grey.
const QString kPartsStyle = QStringLiteral(
    R"(<p n="chk"><p n="v"><v>1</v></p>%1<p n="fg"><v>green</v></p>)"
    R"(<p n="pos"><p n="x"><v>0</v></p><p n="w"><v>1</v></p><p n="ha"><v>1</v></p><p n="va"><v>1</v></p></p>)"
    R"(<p n="pd"><p n="l"><v>5D</v></p><p n="t"><v>5D</v></p><p n="r"><v>5D</v></p><p n="b"><v>5D</v></p></p></p>)"
    R"(<p n="fig"><p n="v"><v>1</v></p><p n="t"><v>0</v></p><p n="fgc"><v>red</v></p>)"
    R"(<p n="pos"><p n="x"><v>1</v></p><p n="w"><v>1</v></p><p n="ha"><v>1</v></p><p n="va"><v>1</v></p></p></p>)"
    R"(<p n="l"><p n="v"><v>1</v></p><p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p></p><p n="fgc"><v>black</v></p>)"
    R"(<p n="pos"><p n="x"><v>2</v></p><p n="w"><v>3</v></p><p n="va"><v>1</v></p></p><p n="pd"><p n="l"><v>4D</v></p></p></p>)"
    R"(<p n="p"><p n="v"><v>1</v></p><p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p></p><p n="bc"><v>white</v></p>)"
    R"(<p n="fgc"><v>black</v></p><p n="fgcm"><v>blue</v></p><p n="pos"><p n="x"><v>5</v></p><p n="w"><v>0</v></p><p n="ha"><v>2</v></p></p>)"
    R"(<p n="fc"><v>gray</v></p><p n="ws"><p n="l"><v>1D</v></p><p n="t"><v>1D</v></p><p n="r"><v>1D</v></p><p n="b"><v>1D</v></p></p>)"
    R"(<p n="pd"><p n="l"><v>3D</v></p><p n="r"><v>3D</v></p></p>%2</p>)");

QString LabeledStyle(int aID, const QString& aCheckFrame, const QString& aParamMore = QString()) {
    return QStringLiteral(R"(<s cn="les" id="%1" c="С подписью %1"><p><p n="frm"><p n="%BC%"><v>white</v></p></p>)").arg(aID) +
           kPartsStyle.arg(aCheckFrame, aParamMore) + QStringLiteral("</p></s>");
}

const QString kFrame2D = QStringLiteral(R"(<p n="fr"><v>black</v></p><p n="fw"><v>2D</v></p><p n="bg"><v>white</v></p><p n="cm"><v>3D</v></p>)");

// 6: figure at the left of two columns, label in the next two, the value
// framed in the rest.
const char* const kFlpStyle =
    R"(<s cn="flp" id="6" c="Фигура"><p><p n="frm"><p n="%BC%"><v>white</v></p></p>)"
    R"(<p n="fig"><p n="v"><v>1</v></p><p n="fc"><v>red</v></p><p n="pc"><v>black</v></p>%1)"
    R"(<p n="x"><v>0</v></p><p n="w"><v>2</v></p><p n="t"><v>1</v></p><p n="va"><v>%2</v></p></p>)"
    R"(<p n="l"><p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p></p><p n="x"><v>2</v></p><p n="w"><v>2</v></p>)"
    R"(<p n="va"><v>1</v></p><p n="pd"><p n="l"><v>3D</v></p></p></p>)"
    R"(<p n="p"><p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p></p><p n="fg"><v>blue</v></p>)"
    R"(<p n="ha"><v>2</v></p><p n="va"><v>1</v></p><p n="x"><v>4</v></p><p n="w"><v>0</v></p>)"
    R"(<p n="fc"><v>gray</v></p><p n="ws"><p n="l"><v>1D</v></p><p n="t"><v>1D</v></p><p n="r"><v>1D</v></p><p n="b"><v>1D</v></p></p>)"
    R"(<p n="pd"><p n="r"><v>3D</v></p></p></p></p></s>)";

// A figure-label-parameter display whose data validity the test sets.
class TTestFlp : public TFigLabParamIndicator {
public:
    DUNEL_INDICATOR_CLASS(TTestFlp, "test_flp")
    using TFigLabParamIndicator::TFigLabParamIndicator;
    void SetDataValid(bool aValue) { fIsDataValid = aValue; }
};

class LabeledTest : public ::testing::Test {
protected:
    TColumnsTab tab;
    std::shared_ptr<TRecordingSensor> sensor = tab.AddSensor(QStringLiteral("S"), "FF 00 0D 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    std::shared_ptr<TCardinalParameter> word = tab.AddNumber(QStringLiteral("w"), sensor, TDataPart(0, 2));
    std::shared_ptr<TCardinalParameter> flags = tab.AddNumber(QStringLiteral("flags"), sensor, TDataPart(2, 1));

    void SetUp() override {
        tab.LoadStyles(LabeledStyle(2, kFrame2D) +
                       LabeledStyle(3, QStringLiteral(R"(<p n="fr"><v>black</v></p><p n="fw"><v>2</v></p><p n="bg"><v>white</v></p>)")) +
                       LabeledStyle(4, QStringLiteral(R"(<p n="fr"><v>black</v></p><p n="fw"><v>2D</v></p>)"),
                                    QStringLiteral(R"(<p n="ro"><v>1</v></p>)")) +
                       QString::fromUtf8(kFlpStyle).arg(QStringLiteral(R"(<p n="pw"><v>2</v></p>)"), QStringLiteral("1")) +
                       QString::fromUtf8(kFlpStyle).replace(QStringLiteral(R"(id="6")"), QStringLiteral(R"(id="7")")).arg(QString(), QStringLiteral("2")) +
                       QStringLiteral(R"(<s cn="me" id="8" c="Блокнот"><p><p n="frm"><p n="%BC%"><v>white</v></p></p>)"
                                      R"(<p n="f"><p n="n"><v>test</v></p><p n="sz"><v>12D</v></p><p n="c"><v>blue</v></p><p n="ha"><v>1</v></p></p></p></s>)"));
    }

    template <typename T>
    T* Place(const QString& aSettings, int aRow = 0, int aStyle = 2, int aRows = 1) {
        return tab.Place<T>(aSettings, aStyle, aRow, aRows);
    }
    TLabEditIndcr* Edit(const QString& aMore = QString(), int aStyle = 2) {
        return Place<TLabEditIndcr>(QStringLiteral(R"(<p n="p"><v>w</v></p><p n="t"><v>Давление</v></p>)") + aMore, 0, aStyle);
    }
    static QString Check(const char* aBit, bool aNot) {
        QString chk = QStringLiteral(R"(<p n="chk"><p n="p"><v>flags</v></p>)");
        if (aBit) chk += QStringLiteral(R"(<p n="b"><v>%1</v></p>)").arg(QString::fromLatin1(aBit));
        if (aNot) chk += QStringLiteral(R"(<p n="n"><v>1</v></p>)");
        return chk + QStringLiteral("</p>");
    }
    void Settle() {
        for (const auto& p : {std::static_pointer_cast<IParameter>(word), std::static_pointer_cast<IParameter>(flags)}) p->Events()->Await();
        QCoreApplication::processEvents();
        MainThread().ProcessPending();
    }
    QString LastMessage() { return tab.Messages().Count() ? tab.Messages()[0].Description : QString(); }
};

} // namespace

// The parts lie on the grid columns their style gives: the check box a
// square in its padded band, the figure's and the label's bands, the value
// part inside its frame, where the edit box stands, as high as its font.
TEST_F(LabeledTest, PartsLieOnTheirColumns) {
    TLabEditIndcr* edit = Edit(Check(nullptr, false));
    const TLabeledParts& parts = edit->Parts();
    const struct {
        const char* Name;
        QRect Actual, Expected;
    } rects[] = {{"check box", parts.Chk, QRect(5, 5, 40, 40)},
                 {"figure", parts.Fig, QRect(50, 0, 50, 50)},
                 {"label", parts.Label, QRect(100, 0, 150, 50)},
                 {"value", parts.Param, QRect(254, 1, 142, 48)}};
    for (const auto& r : rects) EXPECT_EQ(r.Actual, r.Expected) << r.Name;
    const int h = QFontMetrics(edit->Edit()->font()).height();
    EXPECT_EQ(edit->Edit()->geometry(), QRect(254, 25 - h / 2, 142, h));
    EXPECT_TRUE(edit->Edit()->isVisible());
    EXPECT_EQ(edit->Edit()->text(), "255");
    EXPECT_EQ(edit->Edit()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);

    SavePng(edit->grab().toImage().scaled(800, 100), PicturePath(QStringLiteral("labeled-edit.png")));
    const QImage image = edit->DrawBuffer();
    // The value's frame, the red circle in the middle of its band.
    EXPECT_EQ(PixelAt(image, 250, 25), kGreyInk);
    EXPECT_EQ(PixelAt(image, 399, 25), kGreyInk);
    EXPECT_EQ(PixelAt(image, 75, 25), kRedInk);
    // The label's text lies inside its padded band.
    const auto [left, right] = InkColumns(image, QRect(100, 0, 150, 50), clWhite);
    EXPECT_GE(left, 104);
    EXPECT_LT(right, 249);

    // With a style set of another kind no part is drawn and the box stays hidden.
    auto* plain = Place<TLabEditIndcr>(QStringLiteral(R"(<p n="p"><v>w</v></p>)"), 1, 1);
    EXPECT_EQ(plain->Parts().Chk, QRect());
    EXPECT_EQ(plain->Parts().Param, QRect());
    EXPECT_FALSE(plain->Edit()->isVisible());
}

// The check box shows a bit of its parameter (or the whole value) and a
// click inside it (edges included) writes it, the other bits kept.
TEST_F(LabeledTest, TheCheckBoxShowsAndWritesItsBit) {
    const struct {
        const char* Bit;
        bool Not;
        const char* Value;
        bool Shown;
        const char* Written;
    } cases[] = {
        {nullptr, false, "0D", true, "2 (1)=00"},
        {nullptr, false, "00", false, "2 (1)=01"},
        {"3", true, "0D", false, "2 (1)=05"},
        {"3", true, "05", true, "2 (1)=0D"},
        {"0", false, "0C", false, "2 (1)=0D"},
        {"33", false, "0E", true, "2 (1)=0C"},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.Bit ? c.Bit : "-") << " not " << c.Not << " value " << c.Value);
        TParamIndicatorTab::SetBytes(sensor, (QByteArray("FF 00 ") + c.Value + " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00").constData());
        Settle();
        auto* edit = Place<TLabEditIndcr>(QStringLiteral(R"(<p n="p"><v>w</v></p>)") + Check(c.Bit, c.Not), row++ % 4);
        EXPECT_EQ(edit->ChkChecked(), c.Shown);
        const int before = sensor->Written().size();
        MouseClick(edit, QPoint(45, 45)); // the square's right and bottom edges
        EXPECT_EQ(edit->ChkChecked(), !c.Shown);
        ASSERT_EQ(sensor->Written().size(), before + 1);
        EXPECT_EQ(sensor->Written().last(), c.Written);
        delete edit;
    }
}

TEST_F(LabeledTest, TheCheckBoxRefusesAndReports) {
    auto* edit = Edit(Check(nullptr, false));
    ASSERT_TRUE(edit->ChkChecked());
    MouseClick(edit, QPoint(46, 25));
    MouseClick(edit, QPoint(25, 25), Qt::RightButton);
    EXPECT_TRUE(sensor->Written().isEmpty()) << "outside the square, the right button";
    // A write the controller refuses is reported; the box shows the value again.
    sensor->FailWrites(QStringLiteral("Блок не ответил"));
    MouseClick(edit, QPoint(25, 25));
    EXPECT_EQ(LastMessage(), "Блок не ответил");
    EXPECT_EQ(flags->Data()->AsCardinal(), 0x0Du);
    Settle();
    edit->Redraw();
    EXPECT_TRUE(edit->ChkChecked());
    sensor->FailWrites(QString());
    // Viewing an archive: read-only.
    tab.WorkMode()->SetCurrent(wmView);
    MainThread().ProcessPending();
    MouseClick(edit, QPoint(25, 25));
    EXPECT_TRUE(sensor->Written().isEmpty());
}

// The frame of the check box: FrameWidth in device pixels ("2D") or in
// five-hundredths of the tab's shorter side ("2" of 300 pixels: 1), none
// unless frame colour, width and inside colour are all set.
TEST_F(LabeledTest, TheCheckBoxFrame) {
    const struct {
        int Style;
        TColor At5, At6, At7;
    } frames[] = {{2, clBlack, clBlack, clWhite}, {3, clBlack, clWhite, clWhite}, {4, clWhite, clWhite, clWhite}};
    int row = 0;
    for (const auto& f : frames) {
        SCOPED_TRACE(f.Style);
        auto* edit = Place<TLabEditIndcr>(QStringLiteral(R"(<p n="p"><v>w</v></p>)") + Check(nullptr, false), row++, f.Style);
        const QImage image = edit->DrawBuffer();
        EXPECT_EQ(PixelAt(image, 5, 12), f.At5);
        EXPECT_EQ(PixelAt(image, 6, 12), f.At6);
        EXPECT_EQ(PixelAt(image, 7, 12), f.At7);
        // The mark, inside the frame and its margin (or 1 pixel without a frame).
        const int inset = f.Style == 2 ? 10 : 6;
        bool markInside = false, markOutside = false;
        for (int y = 5; y < 45; ++y)
            for (int x = 5; x < 45; ++x) {
                if (PixelAt(image, x, y) != kGreenInk) continue;
                const bool inside = x >= inset && x < 45 - inset + 5 && y >= inset && y < 45 - inset + 5;
                (inside ? markInside : markOutside) = true;
            }
        EXPECT_TRUE(markInside);
        EXPECT_FALSE(markOutside);
    }
}

// A check parameter the package does not have is logged; the check box
// stays empty and the rest loads.
TEST_F(LabeledTest, AMissingCheckParameterIsLoggedAndTheRestLoads) {
    tab.Log->Clear();
    auto* edit = Place<TLabEditIndcr>(QStringLiteral(R"(<p n="p"><v>w</v></p><p n="chk"><p n="p"><v>нет_такого</v></p></p>)"));
    EXPECT_EQ(edit->ChkParam(), nullptr);
    EXPECT_FALSE(edit->ChkChecked());
    EXPECT_EQ(edit->Edit()->text(), "255");
    EXPECT_TRUE(tab.Log->Texts(TLogEventType::etError).contains(
        QStringLiteral("Индикатор: %1: параметр \"нет_такого\" не найден!").arg(edit->DisplayText())));
    EXPECT_NE(Place<TFigLabParamIndicator>(QStringLiteral(R"(<p n="p"><v>w</v></p>)"), 1, 6), nullptr);
    // A deleted check parameter unbinds and clears its name.
    auto* bound = Edit(Check(nullptr, false));
    ASSERT_EQ(bound->ChkParam(), flags);
    flags->Delete();
    ASSERT_TRUE(PumpUntil([&] { return bound->ChkParam() == nullptr; }));
    EXPECT_FALSE(bound->Props()->FindPropertyByFullName(QStringLiteral("chk\\param"))->HasAnyValue());
}

// The labeled edit takes the keys of the edit box: numbers only, the sign,
// steps; Enter commits a changed text in the indicator's base.
TEST_F(LabeledTest, TheLabeledEditFiltersKeysAndCommits) {
    TLabEditIndcr* number = Edit(QStringLiteral(R"(<p n="num"><v>1</v></p><p n="st"><p n="u"><v>1</v></p><p n="s"><v>0.5</v></p></p>)"));
    QLineEdit* box = number->Edit();
    const struct {
        const char* Text;
        QString Keys;
        const char* Result;
    } typed[] = {{"", "12,5", "12.5"}, {"12.5", ",", "12.5"}, {"", ",1", "1"}, {"12", "-", "-12"}, {"-12", "-", "12"}};
    for (const auto& t : typed) {
        SCOPED_TRACE(t.Text);
        box->setText(QString::fromLatin1(t.Text));
        box->setCursorPosition(box->text().size());
        TypeText(box, t.Keys);
        EXPECT_EQ(box->text(), QString::fromLatin1(t.Result));
    }
    const QChar separator = DefaultFormatSettings().DecimalSeparator;
    for (const auto& [text, result] : std::vector<std::pair<const char*, QString>>{{"1", QStringLiteral("1") + separator + u'5'},
                                                                                   {"abc", QStringLiteral("0") + separator + u'5'}}) {
        box->setText(QString::fromLatin1(text));
        KeyPress(box, Qt::Key_Up);
        EXPECT_EQ(box->text(), result) << text;
    }
    // Enter on the box: 12 written; a value from the controller replaces
    // what is being typed.
    box->setText(QStringLiteral("12"));
    KeyPress(box, Qt::Key_Return);
    EXPECT_EQ(sensor->Written(), QStringList{"0 (2)=0C 00"});
    Settle();
    TypeText(box, QStringLiteral("7"));
    ASSERT_TRUE(number->EditModified());
    std::thread([&] { TParamIndicatorTab::SetBytes(sensor, "2A 00 0D 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"); }).join();
    ASSERT_TRUE(PumpUntil([&] { return box->text() == "42"; }));
    EXPECT_FALSE(number->EditModified());
    // Enter on an unchanged box writes nothing.
    KeyPress(box, Qt::Key_Return);
    EXPECT_EQ(sensor->Written().size(), 1);
}

TEST_F(LabeledTest, AHexadecimalEditRestoresItsValueAfterABadText) {
    TLabEditIndcr* hex = Edit(QStringLiteral(R"(<p n="an"><p n="s"><v>1</v></p></p>)"));
    QLineEdit* box = hex->Edit();
    EXPECT_EQ(box->text(), "FF");
    box->selectAll();
    TypeText(box, QStringLiteral("1G"));
    KeyPress(box, Qt::Key_Return);
    EXPECT_EQ(box->text(), "FF");
    EXPECT_EQ(LastMessage(), "Ошибочные данные для записи: Значение '1G' не является числом в системе счисления с основанием 16!");
    EXPECT_EQ(tab.Messages()[0].ShowNearControl, box);
    EXPECT_TRUE(sensor->Written().isEmpty());
    // The style may forbid editing; so does viewing an archive.
    EXPECT_FALSE(box->isReadOnly());
    QLineEdit* kept = Place<TLabEditIndcr>(QStringLiteral(R"(<p n="p"><v>w</v></p>)"), 1, 4)->Edit();
    EXPECT_TRUE(kept->isReadOnly());
    // Typing into either says why nothing changes: the package keeps the
    // one for reading, viewing keeps the other.
    TypeText(kept, QStringLiteral("5"));
    EXPECT_EQ(tab.Messages()[0].Caption, "Изменение недоступно");
    EXPECT_EQ(LastMessage(), "Это значение прошивка показывает только для чтения.");
    tab.WorkMode()->SetCurrent(wmView);
    MainThread().ProcessPending();
    EXPECT_TRUE(box->isReadOnly());
    TypeText(box, QStringLiteral("5"));
    EXPECT_EQ(tab.Messages()[0].ShowNearControl, box);
    EXPECT_TRUE(LastMessage().contains(QStringLiteral("Получать данные")));
}

// The memo keeps new lines; leaving it writes the whole text, Escape takes
// the parameter's text back.
TEST_F(LabeledTest, TheMemoWritesItsWholeTextOnLeaving) {
    const auto text = std::dynamic_pointer_cast<TBufParameter>(TBufParameter::Class().Create(tab.Services->Parameters(), QStringLiteral("note")));
    text->SetSensorEx(sensor, TDataPart(4, 14));
    auto* memo = Place<TMemoIndcr>(QStringLiteral(R"(<p n="p"><v>note</v></p><p n="ml"><v>12</v></p>)"), 0, 8, 2);
    TIndicatorMemo* box = memo->Memo();
    EXPECT_EQ(box->MaxLength(), 12);
    // The box fills the indicator, in the style's font and colour, centred.
    EXPECT_EQ(box->geometry(), QRect(0, 0, 400, 100));
    EXPECT_EQ(box->palette().color(QPalette::Text), QColor(Qt::blue));
    EXPECT_EQ(box->document()->defaultTextOption().alignment(), Qt::AlignHCenter);
    box->setFocus();
    TypeText(box, QStringLiteral("газ"));
    KeyPress(box, Qt::Key_Return);
    TypeText(box, QStringLiteral("бензин и ещё"));
    EXPECT_EQ(box->toPlainText(), "газ\nбензин и") << "12 characters at most";
    EXPECT_TRUE(memo->MemoModified());
    EXPECT_TRUE(sensor->Written().isEmpty()) << "typing writes nothing";
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(box, &out);
    ASSERT_EQ(sensor->Written().size(), 1);
    EXPECT_EQ(text->Data()->AsString(), "газ\nбензин и");
    const QImage shot = memo->grab().toImage();
    SavePng(shot, PicturePath(QStringLiteral("memo.png")));
    const auto [left, right] = InkColumns(shot, QRect(0, 0, 380, 60), clWhite);
    EXPECT_GT(left, 120) << "centred";
    EXPECT_LT(right, 260);
    EXPECT_FALSE(memo->MemoModified());

    // The written value comes back from the parameter first.
    text->Events()->Await();
    QCoreApplication::processEvents();
    MainThread().ProcessPending();
    KeyPress(box, Qt::Key_Backspace);
    ASSERT_EQ(box->toPlainText(), "газ\nбензин ");
    KeyPress(box, Qt::Key_Escape);
    EXPECT_EQ(box->toPlainText(), "газ\nбензин и");
    QApplication::sendEvent(box, &out);
    EXPECT_EQ(sensor->Written().size(), 1);

    // A refused write is reported at the box, which shows the parameter's text.
    sensor->FailWrites(QStringLiteral("Блок не ответил"));
    box->setPlainText(QStringLiteral("другое"));
    QApplication::sendEvent(box, &out);
    EXPECT_EQ(LastMessage(), "Ошибочные данные для записи: Блок не ответил");
    EXPECT_EQ(box->toPlainText(), "газ\nбензин и");
}

// The limit holds typing only: a longer value from the controller is shown
// whole, and leaving after an edit writes it back whole, not cut.
TEST_F(LabeledTest, AValueLongerThanTheMemosLimitStaysWhole) {
    const auto text = std::dynamic_pointer_cast<TBufParameter>(TBufParameter::Class().Create(tab.Services->Parameters(), QStringLiteral("note")));
    text->SetSensorEx(sensor, TDataPart(4, 14));
    auto* memo = Place<TMemoIndcr>(QStringLiteral(R"(<p n="p"><v>note</v></p><p n="ml"><v>5</v></p>)"), 0, 8, 2);
    TIndicatorMemo* box = memo->Memo();
    TParamIndicatorTab::SetBytes(sensor, "FF 00 0D 00 4C 4F 4E 47 54 45 58 54 31 32 00 00 00 00");
    text->Events()->Await();
    QCoreApplication::processEvents();
    MainThread().ProcessPending();
    ASSERT_EQ(box->toPlainText(), "LONGTEXT12");
    box->setFocus();
    KeyPress(box, Qt::Key_End);
    TypeText(box, QStringLiteral("X"));
    EXPECT_EQ(box->toPlainText(), "LONGTEXT12") << "no room for more";
    KeyPress(box, Qt::Key_Backspace);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(box, &out);
    ASSERT_EQ(sensor->Written().size(), 1);
    EXPECT_EQ(text->Data()->AsString(), "LONGTEXT1");
}

// The figure, label and parameter display: the figure a square at the left
// of its band (placed up or down by its setting), an outline only with a
// width, the value inside its frame in the error colour or, without one,
// its colour.
TEST_F(LabeledTest, FigureLabelAndParameter) {
    auto* wide = Place<TTestFlp>(QStringLiteral(R"(<p n="p"><v>w</v></p><p n="t"><v><![CDATA[Давление]]></v></p>)"), 0, 6);
    auto* tall = Place<TTestFlp>(QStringLiteral(R"(<p n="p"><v>w</v></p><p n="t"><v>Газ</v></p>)"), 1, 7, 3);
    SavePng(tab.Host->grab().toImage().copy(0, 0, 400, 200), PicturePath(QStringLiteral("figure-label-parameter.png")));
    const struct {
        const char* Name;
        QRect Actual, Expected;
    } rects[] = {{"wide figure", wide->FigureRect(), QRect(0, 0, 50, 50)},
                 {"wide label", wide->LabelRect(), QRect(100, 0, 100, 50)},
                 {"wide value", wide->ValueRect(), QRect(201, 1, 195, 48)},
                 {"tall figure", tall->FigureRect(), QRect(0, 50, 100, 100)},
                 {"tall value", tall->ValueRect(), QRect(201, 1, 195, 148)}};
    for (const auto& r : rects) EXPECT_EQ(r.Actual, r.Expected) << r.Name;
    // Style 6: a black outline 2 wide; style 7 names no width: no outline.
    EXPECT_EQ(PixelAt(wide->DrawBuffer(), 25, 1), clBlack);
    EXPECT_EQ(PixelAt(wide->DrawBuffer(), 25, 25), kRedInk);
    EXPECT_EQ(PixelAt(tall->DrawBuffer(), 50, 51), kRedInk);
    // The value: blue, right-aligned inside the frame.
    const int right = InkColumns(wide->DrawBuffer(), QRect(201, 1, 195, 48), clWhite).second;
    EXPECT_GT(right, 385);
    EXPECT_LE(right, 395);
    // Invalid data without an error colour: still the text colour.
    wide->SetDataValid(false);
    wide->Redraw();
    bool blue = false;
    for (int x = 300; x < 396; ++x)
        for (int y = 1; y < 49; ++y) blue = blue || wide->DrawBuffer().pixelColor(x, y).blue() > 200;
    EXPECT_TRUE(blue);
}

// The composite kinds are registered with their style classes; the style
// class of the labeled indicators alone, so that its style sets load; the
// channels under their stored class name with its Cyrillic letter.
TEST(CompositeKindsRegistration, EveryKindWithItsStyleClass) {
    TParamIndicatorTab tab;
    const struct {
        const char* CN;
        QString ClassName;
        const char* Caption;
        const char* Style;
        QString StyleClassName;
    } kinds[] = {
        {"tc2", QStringLiteral("TTabCtrlIndcr"), "Переключатель вкладок", "tc2", QStringLiteral("TTabCtrlIndcrStyles")},
        {"flp", QStringLiteral("TFigLabParamIndicator"), "Фигура + Подпись + Параметр", "flp", QStringLiteral("TFigLabParamIndicatorStyles")},
        {"lab_ed", QStringLiteral("TLabEditIndcr"), "Ввод параметров\\Поле ввода с подписью", "les", QStringLiteral("TLabEditIndcrStyles")},
        {"me", QStringLiteral("TMemoIndcr"), "Ввод параметров\\Блокнот", "me", QStringLiteral("TMemoIndcrStyles")},
        {"cmb", QStringLiteral("TComboBoxIndcr"), "Ввод параметров\\Выпадающий список", "cmb", QStringLiteral("TComboBoxIndcrStyles")},
        {"lmpi", QStringLiteral("TLabeledMultiParamIndcr"), "Мультипараметр", "lmpis", QStringLiteral("TLabeledMultiParamIndcrStyles")},
        {"cis", QStringLiteral("TChannelsInd\u0441r"), "Каналы", "cis", QStringLiteral("TChannelsInd\u0441rStyles")},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.CN);
        const TIndicatorClass* found = IndicatorClasses().FindClassByCN(QString::fromLatin1(kind.CN));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->ClassName, kind.ClassName);
        EXPECT_EQ(IndicatorClasses().FindClassByClassName(kind.ClassName), found);
        EXPECT_EQ(IndicatorClasses().FindIndicatorData(*found)->Name, QString::fromUtf8(kind.Caption));
        const TIndicatorStylesClass* style = IndicatorStylesClasses().FindByName(QString::fromLatin1(kind.Style));
        ASSERT_NE(style, nullptr);
        EXPECT_EQ(style->ClassName, kind.StyleClassName);
    }
    const TIndicatorStylesClass* labeled = IndicatorStylesClasses().FindByName(QStringLiteral("clps"));
    ASSERT_NE(labeled, nullptr);
    EXPECT_EQ(labeled->Caption, "Обобщенный стиль для индикаторов с подписью");
    EXPECT_EQ(IndicatorClasses().FindClassByCN(QStringLiteral("clps")), nullptr);
    tab.LoadStyles(QStringLiteral(R"(<s cn="clps" id="9" c="Общий"/>)"));
    EXPECT_EQ(tab.Styles()->Styles()->FindByID(9)->ClsName(), "clps");
}
