/*
 * Keeps the library's indicator kinds in one table and enters them into, or takes them out of, the
 * framework's registries by walking it. Registration runs from the first row to the last and is
 * all or nothing: when a row throws, the rows before it are withdrawn and the exception goes on to
 * the caller. The start-up chain reaches both walks through the entry returned at the end.
 */
#include "indicators/library/libraryregistration.h"

#include "indicators/framework/frameworkregistration.h"
#include "indicators/library/buttonindicator.h"
#include "indicators/library/channelsindicator.h"
#include "indicators/library/checkindicator.h"
#include "indicators/library/comboindicator.h"
#include "indicators/library/editindicator.h"
#include "indicators/library/figlabparamindicator.h"
#include "indicators/library/gaugeindicator.h"
#include "indicators/library/histindicator.h"
#include "indicators/library/labeledinputs.h"
#include "indicators/library/multiparamindicator.h"
#include "indicators/library/sequencediagram.h"
#include "indicators/library/simpleparamindicator.h"
#include "indicators/library/sliderindicator.h"
#include "indicators/library/staticindicators.h"
#include "indicators/library/tabswitch.h"
#include "indicators/library/timecharts.h"
#include "indicators/library/trackerindicator.h"

namespace dunel {

namespace {

// One row of the table. Class, Caption and CN are set together or null together: a null Class
// marks a style-set class registered alone.
struct TLibraryKind {
    const TIndicatorStylesClass* StylesClass;
    const TIndicatorClass* Class; // none: the style-set class alone
    const char* Caption;
    const char* CN;
};

// The table is built on the first call and kept for the rest of the run, so rollback and
// withdrawal see the same rows as registration. Rows hold addresses of what Class() returns, which
// must therefore outlive the table.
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
        {&TTabCtrlIndcrStyles::Class(), &TTabCtrlIndcr::Class(), "Переключатель вкладок", "tc2"},
        {&TFigLabParamIndicatorStyles::Class(), &TFigLabParamIndicator::Class(), "Фигура + Подпись + Параметр", "flp"},
        {&TCustomLabeledParamIndicatorStyles::Class(), nullptr, nullptr, nullptr},
        {&TLabEditIndcrStyles::Class(), &TLabEditIndcr::Class(), "Ввод параметров\\Поле ввода с подписью", "lab_ed"},
        {&TMemoIndcrStyles::Class(), &TMemoIndcr::Class(), "Ввод параметров\\Блокнот", "me"},
        {&TComboBoxIndcrStyles::Class(), &TComboBoxIndcr::Class(), "Ввод параметров\\Выпадающий список", "cmb"},
        {&TLabeledMultiParamIndcrStyles::Class(), &TLabeledMultiParamIndcr::Class(), "Мультипараметр", "lmpi"},
        {&TChannelsIndcrStyles::Class(), &TChannelsIndcr::Class(), "Каналы", "cis"},
    };
    return kinds;
}

// A kind without an indicator class is a style-set class alone: style
// sets of that class load, though no indicator is of that kind.
void RegisterKind(const TLibraryKind& aKind) {
    // Returning here keeps the null caption and short name of such a row away from the conversions
    // below.
    if (!aKind.Class) {
        IndicatorStylesClasses().Reg(*aKind.StylesClass);
        return;
    }
    RegisterIndicatorKind(aKind.StylesClass, *aKind.Class, QString::fromUtf8(aKind.Caption), QString::fromUtf8(aKind.CN));
}

// Must branch as RegisterKind does, or a row would be withdrawn by a different route from the one
// it was entered by.
void UnregisterKind(const TLibraryKind& aKind) {
    if (aKind.Class) UnregisterIndicatorKind(aKind.StylesClass, *aKind.Class);
    else IndicatorStylesClasses().Unreg(*aKind.StylesClass);
}

} // namespace

void RegisterIndicatorLibrary() {
    const std::vector<TLibraryKind>& kinds = LibraryKinds();
    for (size_t i = 0; i < kinds.size(); ++i) {
        try {
            RegisterKind(kinds[i]);
        } catch (...) {
            // Undoes rows i-1 down to 0: a throw at i = 2 withdraws rows 1 and 0, a throw at i = 0
            // nothing. Row i itself is not touched, so RegisterKind must leave nothing behind when
            // it throws.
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
