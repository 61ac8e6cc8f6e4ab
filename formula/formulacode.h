#pragma once
// The code units of the full engine's compiled code, which its compiler
// (formulacompiler.h) writes and its calculator (formulacalc.h) runs; the
// code is described unit by unit in formula.h. Internal to the formula
// library.

namespace dunel::formulacode {

constexpr char16_t kLike = 223;
constexpr char16_t kEnd = 224;
constexpr char16_t kBNot = 225;
constexpr char16_t kBAnd = 226;
constexpr char16_t kBOr = 227;
constexpr char16_t kBXor = 228;
constexpr char16_t kShr = 229;
constexpr char16_t kShl = 230;
constexpr char16_t kDrop = 241;
constexpr char16_t kJump = 242;
constexpr char16_t kJumpIfZero = 244;
constexpr char16_t kCall = 245;
constexpr char16_t kString = 246;
constexpr char16_t kXor = 247;
constexpr char16_t kLE = 249;
constexpr char16_t kGE = 250;
constexpr char16_t kNeg = 251;
constexpr char16_t kNE = 252;
constexpr char16_t kVariable = 253;
constexpr char16_t kNumber = 254;
// The count unit of a call whose argument count was pushed before it.
constexpr char16_t kVarCount = 65535;

} // namespace dunel::formulacode
