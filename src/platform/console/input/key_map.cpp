// The key map's tables, and the little that reads them.
#include "platform/console/input/key_map.h"

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <iterator>

namespace barchart::platform {
namespace {

// The xterm modifier parameter is 1 plus its bits; above all four bits it is
// no modifier.
constexpr int kMaxModifier = 16;
constexpr int kShiftModifier = 2;
constexpr int kCtrlModifier = 5;
constexpr int kCtrlShiftModifier = 6;

// Which of the PC's variants a modifier's bits select: the first rule that
// applies; none applies: the plain key. Alt and meta are both Alt.
enum class Variant : std::uint8_t { kPlain, kShift, kCtrl, kAlt };
struct ModifierRule {
  int bits;
  Variant variant;
};
constexpr ModifierRule kModifierRules[] = {
    {0x2 | 0x8, Variant::kAlt},
    {0x4, Variant::kCtrl},
    {0x1, Variant::kShift},
};

// The final bytes of the keys without a character code, by the kind of final.
struct FinalKey {
  std::uint8_t final_byte;
  PcKey key;
};
// CSI and SS3: ESC [ A, ESC O P, ESC [ 1;5 C.
constexpr FinalKey kLetterKeys[] = {
    {'A', PcKey::kUp},     {'B', PcKey::kDown}, {'C', PcKey::kRight}, {'D', PcKey::kLeft},
    {'E', PcKey::kCenter}, {'F', PcKey::kEnd},  {'H', PcKey::kHome},  {'P', PcKey::kF1},
    {'Q', PcKey::kF2},     {'R', PcKey::kF3},   {'S', PcKey::kF4},    {'Z', PcKey::kBackTab},
};
// rxvt's modified arrows: ESC [ a is Shift-Up, ESC O a Ctrl-Up.
constexpr FinalKey kRxvtKeys[] = {{'a', PcKey::kUp}, {'b', PcKey::kDown}, {'c', PcKey::kRight}, {'d', PcKey::kLeft}};
// The Linux console's F1-F5: ESC [ [ A to ESC [ [ E.
constexpr FinalKey kConsoleKeys[] = {
    {'A', PcKey::kF1}, {'B', PcKey::kF2}, {'C', PcKey::kF3}, {'D', PcKey::kF4}, {'E', PcKey::kF5}};

// CSI n ~ (and rxvt's n ^, n @), by n; nothing where n names no key.
constexpr std::optional<PcKey> kNo;
constexpr std::optional<PcKey> kNumberedKeys[] = {
    kNo,          PcKey::kHome, PcKey::kIns,  PcKey::kDelete,
    PcKey::kEnd,  PcKey::kPgUp, PcKey::kPgDn,  // 0-6
    PcKey::kHome, PcKey::kEnd,  kNo,          kNo,
    PcKey::kF1,   PcKey::kF2,   PcKey::kF3,  // 7-13
    PcKey::kF4,   PcKey::kF5,   kNo,          PcKey::kF6,
    PcKey::kF7,   PcKey::kF8,   PcKey::kF9,                 // 14-20
    PcKey::kF10,  kNo,          PcKey::kF11,  PcKey::kF12,  // 21-24
};

// ESC O p to ESC O y, the application keypad's digits; M its Enter, and its
// plus, minus, point, times and divide: the characters they stand for.
struct KeypadKey {
  std::uint8_t final_byte;
  std::uint8_t character;
};
constexpr KeypadKey kKeypadKeys[] = {
    {'p', '0'}, {'q', '1'}, {'r', '2'},  {'s', '3'}, {'t', '4'}, {'u', '5'}, {'v', '6'}, {'w', '7'},
    {'x', '8'}, {'y', '9'}, {'M', '\r'}, {'k', '+'}, {'m', '-'}, {'n', '.'}, {'j', '*'}, {'o', '/'},
};

// The forms of the key sequences: where the key comes from, what final byte
// ends them (0: any of the table's), how many parameters they take, and
// where the modifier comes from (kFixed: the row's own).
enum class Keys : std::uint8_t { kLetter, kRxvt, kNumbered, kKeypad, kConsole };
constexpr int kFixed = -1;
struct Shape {
  Sequence::Form form;
  Keys keys;
  std::uint8_t final_byte;
  std::size_t params;
  int modifier_at;    // the parameter that holds the modifier, or kFixed
  int modifier;       // the modifier when kFixed
  bool first_is_one;  // the first parameter is 1 or empty (CSI 1 ; 5 A)
};
using Form = Sequence::Form;
constexpr Shape kShapes[] = {
    {Form::kCsi, Keys::kLetter, 0, 0, kFixed, 1, false},                       // ESC [ A
    {Form::kCsi, Keys::kLetter, 0, 1, kFixed, 1, true},                        // ESC [ 1 A
    {Form::kCsi, Keys::kLetter, 0, 2, 1, 0, true},                             // ESC [ 1 ; 5 A
    {Form::kSs3, Keys::kLetter, 0, 0, kFixed, 1, false},                       // ESC O P
    {Form::kSs3, Keys::kLetter, 0, 1, 0, 0, false},                            // ESC O 5 A, the old form
    {Form::kSs3, Keys::kLetter, 0, 2, 1, 0, true},                             // ESC O 1 ; 2 P
    {Form::kCsi, Keys::kRxvt, 0, 0, kFixed, kShiftModifier, false},            // ESC [ a
    {Form::kSs3, Keys::kRxvt, 0, 0, kFixed, kCtrlModifier, false},             // ESC O a
    {Form::kCsi, Keys::kNumbered, '~', 1, kFixed, 1, false},                   // ESC [ 3 ~
    {Form::kCsi, Keys::kNumbered, '~', 2, 1, 0, false},                        // ESC [ 3 ; 5 ~
    {Form::kCsi, Keys::kNumbered, '^', 1, kFixed, kCtrlModifier, false},       // rxvt ESC [ 3 ^
    {Form::kCsi, Keys::kNumbered, '@', 1, kFixed, kCtrlShiftModifier, false},  // rxvt ESC [ 3 @
    {Form::kSs3, Keys::kKeypad, 0, 0, kFixed, 1, false},                       // ESC O p
    {Form::kCsiBracket, Keys::kConsole, 0, 0, kFixed, 1, false},               // ESC [ [ A
};

// The tables of final bytes as arrays by the final byte, for the lookup; a
// final byte is from 40h to 7Eh.
constexpr std::size_t kFinals = 0x80;
using FinalIndex = std::array<std::optional<PcKey>, kFinals>;
template <std::size_t N>
constexpr FinalIndex IndexOf(const FinalKey (&table)[N]) {
  FinalIndex index{};
  for (const FinalKey& row : table) index[row.final_byte] = row.key;
  return index;
}
constexpr FinalIndex kLetterIndex = IndexOf(kLetterKeys);
constexpr FinalIndex kRxvtIndex = IndexOf(kRxvtKeys);
constexpr FinalIndex kConsoleIndex = IndexOf(kConsoleKeys);
// The keypad's characters by the final byte; 0 where it names none.
constexpr std::array<std::uint8_t, kFinals> kKeypadIndex = [] {
  std::array<std::uint8_t, kFinals> index{};
  for (const KeypadKey& row : kKeypadKeys) index[row.final_byte] = row.character;
  return index;
}();

// Whether a form's keys have one for the final byte: of CSI n ~ the number
// tells, so any final the form ends with may do.
constexpr bool Names(const Shape& shape, std::uint8_t final_byte) {
  if (shape.final_byte != 0 && shape.final_byte != final_byte) return false;
  switch (shape.keys) {
    case Keys::kLetter: return kLetterIndex[final_byte].has_value();
    case Keys::kRxvt: return kRxvtIndex[final_byte].has_value();
    case Keys::kConsole: return kConsoleIndex[final_byte].has_value();
    case Keys::kKeypad: return kKeypadIndex[final_byte] != 0;
    case Keys::kNumbered: return true;
  }
  return false;
}

// The forms that can read a sequence, by its form, its number of parameters
// and its final byte: one bit for each row of kShapes, in their order. The
// rows are still tried one by one; the index only passes over those that
// cannot give a key.
using Rows = std::uint32_t;
static_assert(std::size(kShapes) <= 32, "one bit for each form");
constexpr std::size_t kForms = static_cast<std::size_t>(Sequence::Form::kCsiBracket) + 1;
constexpr std::size_t kMostParams = [] {
  std::size_t most = 0;
  for (const Shape& shape : kShapes) most = shape.params > most ? shape.params : most;
  return most;
}();
using ShapeIndex = std::array<std::array<std::array<Rows, kFinals>, kMostParams + 1>, kForms>;
constexpr ShapeIndex kShapeIndex = [] {
  ShapeIndex index{};
  for (std::size_t row = 0; row < std::size(kShapes); ++row) {
    const Shape& shape = kShapes[row];
    for (std::size_t final_byte = 0; final_byte < kFinals; ++final_byte)
      if (Names(shape, static_cast<std::uint8_t>(final_byte)))
        index[static_cast<std::size_t>(shape.form)][shape.params][final_byte] |= Rows{1} << row;
  }
  return index;
}();

std::optional<PcKey> KeyOfShape(const Shape& shape, const Sequence& sequence) {
  switch (shape.keys) {
    case Keys::kLetter: return kLetterIndex[sequence.final_byte];
    case Keys::kRxvt: return kRxvtIndex[sequence.final_byte];
    case Keys::kConsole: return kConsoleIndex[sequence.final_byte];
    case Keys::kNumbered: {
      const int number = sequence.Param(0);
      if (number >= static_cast<int>(std::size(kNumberedKeys))) return std::nullopt;
      return kNumberedKeys[number];
    }
    case Keys::kKeypad: break;
  }
  return std::nullopt;
}

// The variant of each modifier, by its bits (the modifier less 1).
constexpr std::array<Variant, kMaxModifier> kVariants = [] {
  std::array<Variant, kMaxModifier> variants{};
  for (std::size_t bits = 0; bits < variants.size(); ++bits) {
    for (const ModifierRule& rule : kModifierRules) {
      if ((static_cast<int>(bits) & rule.bits) == 0) continue;
      variants[bits] = rule.variant;
      break;
    }
  }
  return variants;
}();

// The scan code of a key with a modifier from 1 to kMaxModifier.
std::uint8_t ScanFor(PcKey key, int modifier, bool alt_prefix) {
  assert(modifier >= 1 && modifier <= kMaxModifier);
  const ScanCodes& codes = ScanCodesOf(key);
  std::uint8_t code = codes.plain;
  switch (alt_prefix ? Variant::kAlt : kVariants[static_cast<std::size_t>(modifier - 1)]) {
    case Variant::kPlain: break;
    case Variant::kShift: code = codes.shift; break;
    case Variant::kCtrl: code = codes.ctrl; break;
    case Variant::kAlt: code = codes.alt; break;
  }
  return code != 0 ? code : codes.plain;
}

Key KeypadKeyOf(const Sequence& sequence) {
  const std::uint8_t character = kKeypadIndex[sequence.final_byte];
  return sequence.alt ? ScanKey(kAltScan[character]) : CharKey(character);
}

bool Fits(const Shape& shape, const Sequence& sequence) { return !shape.first_is_one || sequence.Param(0) <= 1; }

}  // namespace

std::optional<Key> KeyOfSequence(const Sequence& sequence) {
  if (sequence.leader != 0 || sequence.intermediate != 0 || sequence.params_dropped) return std::nullopt;
  if (sequence.final_byte >= kFinals || sequence.count > kMostParams) return std::nullopt;
  const std::size_t form = static_cast<std::size_t>(sequence.form);
  for (Rows rows = kShapeIndex[form][sequence.count][sequence.final_byte]; rows != 0; rows &= rows - 1) {
    const Shape& shape = kShapes[std::countr_zero(rows)];
    if (!Fits(shape, sequence)) continue;
    if (shape.keys == Keys::kKeypad) return KeypadKeyOf(sequence);
    const std::optional<PcKey> key = KeyOfShape(shape, sequence);
    if (!key) continue;
    int modifier = shape.modifier_at == kFixed ? shape.modifier : sequence.Param(shape.modifier_at);
    if (modifier == 0) modifier = 1;
    if (modifier > kMaxModifier) return std::nullopt;
    return ScanKey(ScanFor(*key, modifier, sequence.alt));
  }
  return std::nullopt;
}

}  // namespace barchart::platform
