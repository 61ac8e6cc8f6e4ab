#include "indicators/library/libraryregistration.h"

#include "indicators/framework/frameworkregistration.h"
#include "indicators/library/buttonindicator.h"
#include "indicators/library/checkindicator.h"
#include "indicators/library/editindicator.h"
#include "indicators/library/simpleparamindicator.h"
#include "indicators/library/staticindicators.h"
#include "indicators/library/tabswitch.h"

namespace dunel {

namespace {

struct TLibraryKind {
    const TIndicatorStylesClass* StylesClass;
    const TIndicatorClass* Class;
    const char* Caption;
    const char* CN;
};

const std::vector<TLibraryKind>& LibraryKinds() {
    static const std::vector<TLibraryKind> kinds{
        {&TStaticFigureIndicatorStyles::Class(), &TStaticFigureIndicator::Class(), "Статика\\Фигура", "fig"},
        {&TStaticTextIndicatorStyles::Class(), &TStaticTextIndicator::Class(), "Статика\\Текст", "tt"},
        {&TBtnIndcrStyles::Class(), &TBtnIndcr::Class(), "Кнопка", "btn"},
        {&TSimpleParamIndicatorStyles::Class(), &TSimpleParamIndicator::Class(), "Простой параметр", "sp"},
        {&TEditIndcrStyles::Class(), &TEditIndcr::Class(), "Ввод параметров\\Поле ввода", "ed"},
        {&TCheckIndcrStyles::Class(), &TCheckIndcr::Class(), "Ввод параметров\\Галочка", "chk"},
        {&TTabCtrlIndcrStyles::Class(), &TTabCtrlIndcr::Class(), "Переключатель вкладок", "tc2"},
    };
    return kinds;
}

} // namespace

void RegisterIndicatorLibrary() {
    const std::vector<TLibraryKind>& kinds = LibraryKinds();
    for (size_t i = 0; i < kinds.size(); ++i) {
        try {
            RegisterIndicatorKind(kinds[i].StylesClass, *kinds[i].Class, QString::fromUtf8(kinds[i].Caption),
                                  QString::fromUtf8(kinds[i].CN));
        } catch (...) {
            for (size_t j = i; j-- > 0;) UnregisterIndicatorKind(kinds[j].StylesClass, *kinds[j].Class);
            throw;
        }
    }
}

void UnregisterIndicatorLibrary() {
    for (const TLibraryKind& kind : LibraryKinds()) UnregisterIndicatorKind(kind.StylesClass, *kind.Class);
}

TLibraryRegistration IndicatorLibraryLibrary() {
    return {"indicators_library", &RegisterIndicatorLibrary, &UnregisterIndicatorLibrary};
}

} // namespace dunel
