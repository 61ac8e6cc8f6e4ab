#include "indicators/library/libraryregistration.h"

#include "indicators/framework/frameworkregistration.h"
#include "indicators/library/buttonindicator.h"
#include "indicators/library/checkindicator.h"
#include "indicators/library/editindicator.h"
#include "indicators/library/gaugeindicator.h"
#include "indicators/library/histindicator.h"
#include "indicators/library/sequencediagram.h"
#include "indicators/library/sliderindicator.h"
#include "indicators/library/simpleparamindicator.h"
#include "indicators/library/staticindicators.h"
#include "indicators/library/timecharts.h"
#include "indicators/library/trackerindicator.h"

namespace dunel {

namespace {

struct TLibraryKind {
    const TIndicatorStylesClass* StylesClass;
    // None: a style class of its own (the base of other kinds' styles).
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
        {&TCustomGaugeIndcrStyles::Class(), nullptr, nullptr, nullptr},
        {&TSliderIndcrStyles::Class(), &TSliderIndcr::Class(), "Измеритель\\Ползунок", "slbr"},
        {&THistIndcrStyles::Class(), &THistIndcr::Class(), "Гистограмма (новая)", "hstgr"},
        {&TSequenceDiagramIndcrStyles::Class(), &TSequenceDiagramIndcr::Class(), "Циклограмма", "sd"},
        {&TMultiChartIndcrStyles::Class(), &TMultiChartIndcr::Class(), "Графики (от времени)", "mchrt"},
        {&TTrackerMultiChartIndcrStyles::Class(), &TTrackerMultiChartIndcr::Class(), "Tracker", "tmci"},
    };
    return kinds;
}

void RegisterKind(const TLibraryKind& aKind) {
    if (!aKind.Class) IndicatorStylesClasses().Reg(*aKind.StylesClass);
    else RegisterIndicatorKind(aKind.StylesClass, *aKind.Class, QString::fromUtf8(aKind.Caption), QString::fromUtf8(aKind.CN));
}

void UnregisterKind(const TLibraryKind& aKind) {
    if (!aKind.Class) IndicatorStylesClasses().Unreg(*aKind.StylesClass);
    else UnregisterIndicatorKind(aKind.StylesClass, *aKind.Class);
}

} // namespace

void RegisterIndicatorLibrary() {
    const std::vector<TLibraryKind>& kinds = LibraryKinds();
    for (size_t i = 0; i < kinds.size(); ++i) {
        try {
            RegisterKind(kinds[i]);
        } catch (...) {
            for (size_t j = i; j-- > 0;) UnregisterKind(kinds[j]);
            throw;
        }
    }
}

void UnregisterIndicatorLibrary() {
    for (const TLibraryKind& kind : LibraryKinds()) UnregisterKind(kind);
}

TLibraryRegistration IndicatorLibraryLibrary() {
    return {"indicators_library", &RegisterIndicatorLibrary, &UnregisterIndicatorLibrary};
}

} // namespace dunel
