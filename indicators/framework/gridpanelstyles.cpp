#include "indicators/framework/gridpanelstyles.h"

namespace dunel {

void TDunelGridPanelStyles::DoInitProps() {
    TIndicatorStyles::DoInitProps();
    InitBandProps(QStringLiteral("Header"), QStringLiteral("hdr"), QStringLiteral("Заголовок"));
    InitBandProps(QStringLiteral("Footer"), QStringLiteral("ftr"), QStringLiteral("Подпись"));
}

void TDunelGridPanelStyles::InitBandProps(const QString& aName, const QString& aXMLName, const QString& aCaption) {
    const ICustomXMLPropertyPtr band = Props()->NewProperty(aName, aXMLName, cpetPage, aCaption);
    const ICustomXMLPropertiesPtr tree = band->Properties();
    tree->NewProperty(QStringLiteral("Visible"), QStringLiteral("v"), cpetCheckBox, QStringLiteral("Показывать"))->SetAsBool(false);
    tree->NewProperty(QStringLiteral("Height"), QStringLiteral("h"), cpetEditNumber, QStringLiteral("Высота (в клетках)"))
        ->SetAsInt(1);
    InitPropsFont(band, QStringLiteral("f"), QStringLiteral("f"), QStringLiteral("Шрифт"), cpetGroup);
    InitPropColor(band, QStringLiteral("FontColor"), QStringLiteral("fc"), QStringLiteral("Цвет текста"))
        ->SetValue(QStringLiteral("black"));
    InitPropColor(band, QStringLiteral("BackColor"), QStringLiteral("bc"), QStringLiteral("Цвет фона"))
        ->SetValue(QStringLiteral("white"));
    tree->NewProperty(QStringLiteral("FullSize"), QStringLiteral("fl"), cpetCheckBox, QStringLiteral("Во всю ширину"))
        ->SetAsBool(false);
    InitPropAlignH(band, QStringLiteral("hal"), QStringLiteral("hal"), QStringLiteral("Выравнивание по горизонтали"))->SetAsInt(0);
}

} // namespace dunel
