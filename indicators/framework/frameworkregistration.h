#pragma once
// The start-up registration of the indicator framework, and the step every
// indicator library takes for each of its kinds.
//
//   void RegisterIndicatorLibrary() {
//       RegisterIndicatorKind(&TEditStyles::Class(), TEditIndcr::Class(), "Ввод параметров\\Поле ввода", "ed");
//   }
//
// Main thread, at start-up (and around test fixtures).

#include "foundation/libraries.h"
#include "indicators/framework/indicatorclasses.h"
#include "indicators/framework/indicatorstyles.h"

namespace dunel {

// The style-set class first (none: the kind has no style class of its own),
// then the indicator class with its menu caption and short name.
void RegisterIndicatorKind(const TIndicatorStylesClass* aStylesClass, const TIndicatorClass& aClass, const QString& aName,
                           const QString& aCN);
// Takes both out again.
void UnregisterIndicatorKind(const TIndicatorStylesClass* aStylesClass, const TIndicatorClass& aClass);

// The base style-set class TIndicatorStyles (short name "0"), the grid
// panel with its style class and the page control, and the customisation
// window as the handler of TIndicatorCustomControl::Customize.
void RegisterIndicatorFramework();
void UnregisterIndicatorFramework();

// The framework's entry of the program's registration chain.
TLibraryRegistration IndicatorFrameworkLibrary();

} // namespace dunel
