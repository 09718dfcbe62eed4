/*
 * Translates Qt's keys and mouse buttons into the toolkit's codes. KeyCode first looks up the key
 * without its modifiers, then adds a bit for each modifier held; MouseCode is a plain lookup. Zero
 * means that there is no code.
 */
#include "platform/toolkit/qt/key_codes.h"

namespace toolkit::qt {
namespace {

int VirtualKey(int key) {
  // Works by distance because Qt numbers these keys in sequence: F12 is 11 after F1, so 0x70 + 11
  // = 0x7B.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 0x41 + (key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return 0x30 + (key - Qt::Key_0);
  switch (key) {
    case Qt::Key_Backspace:
      return 0x08;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 0x0D;
    case Qt::Key_Pause:
      return 0x13;
    case Qt::Key_Escape:
      return 0x1B;
    case Qt::Key_Space:
      return 0x20;
    case Qt::Key_PageUp:
      return 0x21;
    case Qt::Key_PageDown:
      return 0x22;
    case Qt::Key_End:
      return 0x23;
    case Qt::Key_Home:
      return 0x24;
    case Qt::Key_Left:
      return 0x25;
    case Qt::Key_Up:
      return 0x26;
    case Qt::Key_Right:
      return 0x27;
    case Qt::Key_Down:
      return 0x28;
    case Qt::Key_Insert:
      return 0x2D;
    case Qt::Key_Delete:
      return 0x2E;
    default:
      return 0;
  }
}

}  // namespace

int KeyCode(int qt_key, Qt::KeyboardModifiers modifiers) {
  const int vk = VirtualKey(qt_key);
  // Must come before the modifiers, or Shift pressed alone would give 0x100 instead of 0.
  if (vk == 0) return 0;
  int code = vk;
  // Qt reports Shift+Tab as a key of its own, Backtab; it becomes Tab with Shift, 0x109.
  if (modifiers & Qt::ShiftModifier || qt_key == Qt::Key_Backtab) code |= kShiftValue;
  if (modifiers & Qt::ControlModifier) code |= kCtrlValue;
  if (modifiers & Qt::AltModifier) code |= kAltValue;
  return code;
}

int MouseCode(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton:
      return kMouseLeft;
    case Qt::RightButton:
      return kMouseRight;
    case Qt::MiddleButton:
      return kMouseCenter;
    default:
      return 0;
  }
}

}  // namespace toolkit::qt
