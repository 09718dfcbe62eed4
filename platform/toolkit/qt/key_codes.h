// The toolkit's key codes: a key's virtual key code (0x70 F1 ... 0x7B F12,
// 0x41 "A" ... 0x5A "Z", 0x30 "0" ... 0x39 "9", 0x0D Enter, 0x1B Escape,
// 0x20 Space, ...) plus the value of its modifiers (Shift 0x100, Ctrl 0x200,
// Alt 0x400), so that Alt+F12 is 0x047B. Mouse buttons have codes of their
// own: 1 left, 2 right, 3 middle.
#pragma once

#include <Qt>

namespace toolkit::qt {

inline constexpr int kShiftValue = 0x100;
inline constexpr int kCtrlValue = 0x200;
inline constexpr int kAltValue = 0x400;
inline constexpr int kMouseLeft = 1;
inline constexpr int kMouseRight = 2;
inline constexpr int kMouseCenter = 3;

// 0 for a key without a code (a modifier key alone, most symbols).
int KeyCode(int qt_key, Qt::KeyboardModifiers modifiers);
int MouseCode(Qt::MouseButton button);

}  // namespace toolkit::qt
