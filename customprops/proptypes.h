#pragma once
// The small vocabulary of property trees: editor kinds, how a value is
// stored in XML, the three-state inherit flag, font styles and the event
// code of action properties.

#include "foundation/types.h"

#include <cstdint>

namespace dunel {

// The editor the generated property panel builds for a property. cpetNone
// gives the property no editor descriptor at all; cpetMediaLib is made only
// by NewMediaLibProperty and InsertMediaProperty.
enum class TCustomPropEditorType : uint8_t {
    cpetNone,
    cpetGroup,
    cpetPage,
    cpetEdit,
    cpetMemo,
    cpetCheckBox,
    cpetComboBox,
    cpetColorBox,
    cpetCustomDialog,
    cpetEditNumber,
    cpetCheckBoxList,
    cpetAction,
    cpetMediaLib,
};
using enum TCustomPropEditorType;

// How a value is stored: element text, one CDATA section, or a whole element.
enum class TValueStoreType : uint8_t { Default, CDataText, XML };

enum class TBooleanEx : uint8_t { bFalse, bTrue, bUndefined };
using enum TBooleanEx;

// Stored as the bits 1 bold, 2 italic, 4 underline, 8 strike-out.
enum class TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using enum TFontStyle;
using TFontStyles = TSet<TFontStyle>;

// Fired on a property (and seen by its tree) when an action property is
// triggered.
constexpr int32_t EVENT_CODE_PROPERTY_ACTION = 0x1001;

} // namespace dunel
