#include "orn/firmware/ui/ornvarseditdialog.h"

#include "testing/propsuitesting.h"
#include "foundation/xml/xmldocument.h"
#include "orn/firmware/ornvariables.h"
#include "testing/answers.h"
#include "testing/exceptiontext.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"
#include "testing/widgetinput.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

class OrnVarsEditor : public ::testing::Test {
protected:
    void SetUp() override {
        fPassword = Add(QStringLiteral("Пароль"), QStringLiteral("тайна"), true);
        fKey = Add(QStringLiteral("Ключ"), QString(), true);
        fSpeed = Add(QStringLiteral("Скорость передачи"), QStringLiteral("120"), false);
        fPin = Add(QStringLiteral("PIN"), QStringLiteral("1234"), true);
    }

    IOrnVarPtr Add(const QString& aName, const QString& aValue, bool aSecret) {
        const IOrnVarPtr var = fVars->NewItem();
        var->SetName(aName);
        var->SetIsSecret(aSecret);
        var->SetValue(aValue);
        return var;
    }

    // The ids of the variables the customise layer holds.
    QStringList CustomisedIDs() {
        auto document = std::make_shared<TLyxXmlDocument>(QStringLiteral("vars"));
        fVars->SaveCustomizeToXMLNode(document->Root());
        QStringList ids;
        for (const ILyxXmlNodePtr& item : Enumerate(document->Root()->Elements())) ids << item->GetAttrs(QStringLiteral("id"));
        return ids;
    }

    TTestAnswers fAnswers;
    std::shared_ptr<TOrnVars> fVars = std::make_shared<TOrnVars>();
    IOrnVarPtr fPassword, fKey, fSpeed, fPin;
    TOrnVarsEditDialog fDialog;
};

} // namespace

TEST_F(OrnVarsEditor, ExecuteNeedsAList) {
    EXPECT_EQ(ExceptionText([&] { fDialog.Execute(nullptr); }), "ENotAssigned:TOrnVarsEditDialog: \"aOrnVars\" not assigned!");
}

TEST_F(OrnVarsEditor, SecretRowsAreMaskedAndOnlyChangedRowsAreCustomised) {
    fAnswers.QueueDialog([&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), "Параметры прошивки");
        const auto& rows = fDialog.Rows();
        ASSERT_EQ(rows.size(), 4u);
        struct Row {
            QString Name;
            QLineEdit::EchoMode Echo;
            QString Shown;
        };
        const Row expected[] = {{"Пароль", QLineEdit::Password, "*********"},
                                {"Ключ", QLineEdit::Password, ""},
                                {"Скорость передачи", QLineEdit::Normal, "120"},
                                {"PIN", QLineEdit::Password, "*********"}};
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i]->Label()->text(), expected[i].Name);
            EXPECT_EQ(rows[i]->Edit()->echoMode(), expected[i].Echo);
            // What the box shows: its text, or the hint of a set secret.
            const QString shown = rows[i]->Edit()->text().isEmpty() ? rows[i]->Edit()->placeholderText() : rows[i]->Edit()->text();
            EXPECT_EQ(shown, expected[i].Shown);
            EXPECT_FALSE(rows[i]->Modified());
        }
        // The secret never reaches the box.
        EXPECT_NE(rows[0]->Edit()->text(), "тайна");

        // A user who clicks into a masked row and types gives the new value.
        rows[3]->Edit()->setFocus();
        rows[3]->Edit()->end(false);
        TypeText(rows[3]->Edit(), QStringLiteral("5678"));
        rows[2]->Edit()->selectAll();
        TypeText(rows[2]->Edit(), QStringLiteral("130"));
        EXPECT_TRUE(rows[3]->Modified());
        EXPECT_FALSE(rows[0]->Modified());
        fDialog.btnOk()->click();
    });
    ASSERT_TRUE(fDialog.Execute(fVars));

    EXPECT_FALSE(fPassword->Customized());
    EXPECT_EQ(fPassword->Value(), "тайна");
    EXPECT_FALSE(fKey->Customized());
    EXPECT_TRUE(fPin->Customized());
    EXPECT_EQ(fPin->Value(), "5678");
    EXPECT_TRUE(fSpeed->Customized());
    EXPECT_EQ(fSpeed->Value(), "130");
    EXPECT_EQ(CustomisedIDs(), (QStringList{"0x3", "0x4"}));
    // The package's own values stay under the customise layer.
    fPin->SetCustomized(false);
    EXPECT_EQ(fPin->Value(), "1234");
}

TEST_F(OrnVarsEditor, CancelChangesNothingAndASecondRunStartsAfresh) {
    fAnswers.QueueDialog([&](QDialog&) {
        TypeText(fDialog.Rows()[0]->Edit(), QStringLiteral("новое"));
        fDialog.Button2()->click();
    });
    EXPECT_FALSE(fDialog.Execute(fVars));
    EXPECT_TRUE(CustomisedIDs().isEmpty());
    EXPECT_EQ(fPassword->Value(), "тайна");

    fVars->Remove(fKey);
    fAnswers.QueueDialog([&](QDialog&) {
        ASSERT_EQ(fDialog.Rows().size(), 3u);
        EXPECT_FALSE(fDialog.Rows()[0]->Modified());
        fDialog.btnOk()->click();
    });
    EXPECT_TRUE(fDialog.Execute(fVars));
    EXPECT_TRUE(CustomisedIDs().isEmpty());
}

// A package without variables opens the editor with a word why it is empty;
// one with variables shows no such word.
TEST_F(OrnVarsEditor, APackageWithoutVariablesSaysSo) {
    const auto saying = [&](QDialog& aDialog) {
        QStringList texts;
        for (QLabel* label : aDialog.findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty()) texts << label->text();
        return texts;
    };
    fAnswers.QueueDialog([&](QDialog& d) {
        EXPECT_TRUE(fDialog.Rows().empty());
        EXPECT_EQ(saying(d), QStringList{"В этой прошивке нет переменных."});
        d.reject();
    });
    EXPECT_FALSE(fDialog.Execute(std::make_shared<TOrnVars>()));
    fAnswers.QueueDialog([&](QDialog& d) {
        EXPECT_EQ(saying(d), (QStringList{"Пароль", "Ключ", "Скорость передачи", "PIN"}));
        d.reject();
    });
    fDialog.Execute(fVars);
}

// A value is stored with its length in one byte: what does not fit is
// refused at the keyboard, so saving the customise layer cannot fail.
TEST_F(OrnVarsEditor, ATextLongerThanAValueHoldsIsRefusedWhereItIsTyped) {
    struct Case {
        const char* Name;
        QString Start;
        QString Typed;
        QString Expected;
    };
    const QString ascii255(255, u'a');
    const QString cyrillic127(127, u'ж'); // 254 bytes
    const Case cases[] = {
        {"one more ASCII letter", ascii255, "b", ascii255},
        {"a two-byte letter past 255 bytes", cyrillic127, "ж", cyrillic127},
        {"a one-byte letter up to 255 bytes", cyrillic127, "a", cyrillic127 + "a"},
        {"a pasted text too long", "", QString(300, u'x'), ""},
    };
    fAnswers.QueueDialog([&](QDialog&) {
        QLineEdit* edit = fDialog.Rows()[2]->Edit();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            edit->setText(c.Start);
            edit->end(false);
            if (c.Typed.size() > 1)
                edit->insert(c.Typed);
            else
                TypeText(edit, c.Typed);
            EXPECT_EQ(edit->text(), c.Expected);
        }
        // An over-long text of an older package can still be shortened.
        edit->setText(QString(300, u'x'));
        edit->end(false);
        KeyPress(edit, Qt::Key_Backspace);
        EXPECT_EQ(edit->text(), QString(299, u'x'));
        edit->setText(cyrillic127 + "a");
        fDialog.btnOk()->click();
    });
    ASSERT_TRUE(fDialog.Execute(fVars));
    EXPECT_EQ(fSpeed->Value(), cyrillic127 + "a");
    EXPECT_EQ(CustomisedIDs(), QStringList{"0x3"});
}

TEST_F(OrnVarsEditor, PictureOfTheEditor) {
    fAnswers.QueueDialog([&](QDialog& d) {
        const QImage picture = d.grab().toImage();
        SavePng(picture, PicturePath("firmware_variables_editor.png"));

        // Rows 53 pixels high, one below the other; in each the name takes
        // the left third and the edit box the rest.
        const auto& rows = fDialog.Rows();
        const int width = rows[0]->width();
        EXPECT_EQ(width, fDialog.ScrollBox1()->viewport()->width());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i]->geometry(), QRect(0, 53 * static_cast<int>(i), width, 53));
            EXPECT_EQ(rows[i]->Label()->geometry(), QRect(10, 13, width / 3, 28));
            EXPECT_EQ(rows[i]->Edit()->geometry(), QRect(10 + width / 3 + 5, 13, width - (10 + width / 3 + 5) - 10, 28));
            EXPECT_TRUE(rows[i]->Label()->alignment().testFlag(Qt::AlignRight));
        }
        // Every name ends at the right edge of its third, none is cut.
        for (TOrnVarControl* row : rows) {
            QLabel* label = row->Label();
            EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << label->text().toStdString();
            int rightmostInk = -1;
            const QRect r(label->mapTo(&d, QPoint(0, 0)), label->size());
            for (int x = r.left(); x <= r.right(); ++x)
                for (int y = r.top(); y <= r.bottom(); ++y)
                    if (picture.pixelColor(x, y).lightness() < 100) rightmostInk = x;
            EXPECT_GT(rightmostInk, r.right() - 4) << label->text().toStdString();
        }
        // The masked rows show the mask, the open row its value: ink in both.
        for (size_t i : {0u, 2u}) {
            QLineEdit* edit = rows[i]->Edit();
            const QRect r(edit->mapTo(&d, QPoint(6, edit->height() / 2 - 3)), QSize(30, 6));
            bool ink = false;
            for (int x = r.left(); x <= r.right(); ++x)
                for (int y = r.top(); y <= r.bottom(); ++y) ink = ink || picture.pixelColor(x, y).lightness() < 160;
            EXPECT_TRUE(ink) << i;
        }
        EXPECT_TRUE(fDialog.btnOk()->font().bold());
        EXPECT_GT(fDialog.btnOk()->geometry().left(), width / 2);
        d.reject();
    });
    fDialog.Execute(fVars);
}

// The window is as large as what it shows: one line when the package has no
// variables, every row without an empty band or a scroll bar otherwise.
TEST_F(OrnVarsEditor, TheWindowFitsWhatItShows) {
    struct Case {
        const char* Picture;
        std::shared_ptr<TOrnVars> Vars;
    };
    for (const Case& c : {Case{"firmware_variables_none.png", std::make_shared<TOrnVars>()}, Case{"firmware_variables_four.png", fVars}}) {
        SCOPED_TRACE(c.Picture);
        fAnswers.QueueDialog([&](QDialog& d) {
            SavePng(d.grab().toImage(), PicturePath(QString::fromLatin1(c.Picture)));
            QScrollArea* box = fDialog.ScrollBox1();
            QLabel* none = box->widget()->findChild<QLabel*>();
            const int shown = fDialog.Rows().empty() ? none->heightForWidth(box->viewport()->width())
                                                     : TOrnVarControl::kRowHeight * static_cast<int>(fDialog.Rows().size());
            if (fDialog.Rows().empty()) {
                EXPECT_EQ(none->mapTo(box->viewport(), QPoint(0, 0)).y(), 0);
                EXPECT_GE(none->height(), shown);
            }
            EXPECT_FALSE(box->verticalScrollBar()->isVisible());
            EXPECT_GE(box->viewport()->height(), shown);
            EXPECT_LE(box->viewport()->height(), shown + 4);
            // Wide enough for its buttons and its line, not much more.
            EXPECT_LE(d.width(), 480);
            EXPECT_GE(fDialog.Button2()->geometry().left(), 0);
            d.reject();
        });
        fDialog.Execute(c.Vars);
    }
}
