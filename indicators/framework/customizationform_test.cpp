#include "indicators/framework/customizationform.h"
#include "indicators/framework/pagecontrol.h"
#include "testing/indicatortesting.h"

#include "customprops/ui/propwcontrol.h"
#include "testing/pictures.h"
#include "testing/qstringprint.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QSplitter>
#include <QTabWidget>
#include <gtest/gtest.h>

using namespace dunel;

namespace {

class CustomizationFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        tab.Styles()->LoadFromXMLNode(ParseXmlNode(QStringLiteral(
            R"(<st><Styles def="1"><s cn="0" id="1" c="Обычный"/>)"
            R"(<s cn="tst" id="2" c="Значение"><p><p n="frm"><p n="fc" cc="1"><v>blue</v></p></p></p></s>)"
            R"(<s cn="tst" id="3" c="Тревога"><p><p n="frm"><p n="fc" cc="1"><v>red</v></p></p></p></s></Styles></st>)")));
        // The user may customise the comment and the visibility level.
        indicator = tab.Add<TTextValueIndicator>(QStringLiteral(
            R"(<c n="speed" s="2"><prs><p n="c"><p n="h" cc="1"><v><![CDATA[Скорость]]></v></p><p n="vl" cc="1"/></p></prs></c>)"));
    }
    void TearDown() override {
        // Windows may take others with them: each is watched until its turn.
        std::vector<QPointer<QWidget>> forms;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (dynamic_cast<TCustomizationForm*>(window)) forms.emplace_back(window);
        for (const QPointer<QWidget>& form : forms) delete form.data();
    }
    static TCustomizationForm* OpenForm() {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TCustomizationForm*>(window); form && form->isVisible()) return form;
        return nullptr;
    }
    static QStringList RowCaptions(QWidget* aRoot) {
        QStringList captions;
        for (TPropWControl* row : aRoot->findChildren<TPropWControl*>()) captions << row->Caption()->text();
        return captions;
    }

    TIndicatorTestTab tab;
    const TScopedIndicatorKind kind{&TTestStyles::Class(), TTextValueIndicator::Class(), QStringLiteral("Число"), QStringLiteral("ttv")};
    TTextValueIndicator* indicator = nullptr;
};

} // namespace

TEST_F(CustomizationFormTest, TheIndicatorsParametersOpenIt) {
    EXPECT_TRUE(indicator->Customize());
    TCustomizationForm* form = OpenForm();
    ASSERT_NE(form, nullptr);
    // Named by what the user knows it by (its kind), not by the package's name for it.
    EXPECT_EQ(form->windowTitle(), "Параметры \"Число\"");
    EXPECT_EQ(form->objectName(), "CustomizationForm");
    EXPECT_EQ(form->Indicator()->GetControl(), indicator);
    // Only what the user may customise: the indicator's above, the style set's below.
    EXPECT_EQ(RowCaptions(form->PropsPages()), (QStringList{"Комментарий:", "Уровень видимости:"}));
    EXPECT_EQ(form->StyleBox()->title(), "Значение");
    const QStringList styleRows = RowCaptions(form->StylePropsPages());
    EXPECT_TRUE(styleRows.contains("Цвет рамки:")) << styleRows.join(", ").toStdString();
    EXPECT_FALSE(styleRows.contains("Цвет фона внутри:"));

    form->resize(TCustomizationForm::kDefaultSize);
    const QImage shot = form->grab().toImage();
    SavePng(shot, PicturePath(QStringLiteral("customization_form.png")));
    EXPECT_EQ(shot.size(), TCustomizationForm::kDefaultSize);
    // Both parts have room: the splitter gives each its share.
    EXPECT_GE(form->PropsPages()->height(), 200);
    EXPECT_GE(form->StyleBox()->height(), 150);
}

TEST_F(CustomizationFormTest, FollowsTheIndicatorsStyleAndItsEnd) {
    auto* form = new TCustomizationForm();
    form->SetInterfaceContainer(&tab.Registry());
    indicator->SetIndicatorName(QString());
    form->SetIndicator(tab.List()->FindByName(QString()));
    EXPECT_EQ(form->windowTitle(), "Параметры \"Число\"");
    // Another style set applied meanwhile replaces the lower part.
    indicator->SetDefStyle(tab.Styles()->Styles()->FindByID(3));
    EXPECT_EQ(form->StyleBox()->title(), "Тревога");
    // An indicator without a style set (a page control): an empty group.
    const IIndicatorPtr pages = tab.Container->AddControl(tab.Host.get(), TDunelPageControl::Class(), ParseXmlNode(QStringLiteral(R"(<c n="pages"/>)")));
    form->SetIndicator(pages);
    EXPECT_EQ(form->windowTitle(), "Параметры \"Набор вкладок\"");
    EXPECT_EQ(form->StyleBox()->title(), "");
    EXPECT_EQ(form->StylePropsPages()->count(), 0);
    form->SetIndicator(tab.List()->FindByName(QString()));
    // The indicator goes: nothing is left to customise.
    delete indicator;
    EXPECT_EQ(form->Indicator(), nullptr);
    EXPECT_EQ(form->windowTitle(), "=== Не выбран индикатор ===");
    EXPECT_EQ(form->PropsPages()->count(), 0);
    delete form;
}
