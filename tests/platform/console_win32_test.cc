// Which console input events type a character into a line on Windows.
#include "platform/console_win32.h"

#include <gtest/gtest.h>

namespace fitsfloat {
namespace {

// Builds a key event as the console reports it. A character of 0 stands for a key that delivers
// none, and letter keys have their capital's code as virtual key, whatever the case typed.
INPUT_RECORD key(bool down, char character, WORD virtualKey, DWORD controlKeys = 0) {
  INPUT_RECORD event{};
  event.EventType = KEY_EVENT;
  event.Event.KeyEvent.bKeyDown = down;
  event.Event.KeyEvent.wRepeatCount = 1;
  event.Event.KeyEvent.wVirtualKeyCode = virtualKey;
  event.Event.KeyEvent.uChar.AsciiChar = character;
  event.Event.KeyEvent.dwControlKeyState = controlKeys;
  return event;
}

// An event that is not a key event; its other fields stay zero.
INPUT_RECORD other(WORD type) {
  INPUT_RECORD event{};
  event.EventType = type;
  return event;
}

// The two AltGr cases carry the same control keys and differ in the virtual key: Q is a letter, so
// its at sign is refused, while the backslash on VK_OEM_4 counts. Ctrl without Alt does not refuse
// a letter, so Ctrl+C arrives as 3.
TEST(TypedCharacter, OnlyPressesThatDeliverACharacterCountAndNotAltWithALetter) {
  // Outside 0 to 255, so it cannot be mistaken for a character.
  constexpr int kNone = -1;
  const struct {
    const char* what;
    INPUT_RECORD event;
    int want;
  } kCases[] = {
      {"a letter", key(true, 'm', 'M'), 'm'},
      {"its release", key(false, 'm', 'M'), kNone},
      {"a capital", key(true, 'M', 'M', SHIFT_PRESSED), 'M'},
      {"Shift alone", key(true, 0, VK_SHIFT, SHIFT_PRESSED), kNone},
      {"an arrow", key(true, 0, VK_UP), kNone},
      {"F1", key(true, 0, VK_F1), kNone},
      {"Alt+x", key(true, 'x', 'X', LEFT_ALT_PRESSED), kNone},
      {"AltGr+q, an at sign", key(true, '@', 'Q', RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), kNone},
      // AltGr on other keys is how many keyboards type a backslash.
      {"AltGr+sharp s, a backslash",
       key(true, '\\', VK_OEM_4, RIGHT_ALT_PRESSED | LEFT_CTRL_PRESSED), '\\'},
      {"a byte of the code page", key(true, '\xe9', '2'), 0xe9},
      // Control codes are characters here; the line decides what they do.
      {"Backspace", key(true, 8, VK_BACK), 8},
      {"Enter", key(true, 13, VK_RETURN), 13},
      {"Ctrl+C", key(true, 3, 'C', LEFT_CTRL_PRESSED), 3},
      {"a mouse event", other(MOUSE_EVENT), kNone},
      {"a focus event", other(FOCUS_EVENT), kNone},
      {"a buffer size event", other(WINDOW_BUFFER_SIZE_EVENT), kNone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::optional<unsigned char> got = typedCharacter(c.event);
    // The result is unsigned, so the byte 0xe9 compares as 233; as a signed char it would be -23.
    EXPECT_EQ(got ? *got : kNone, c.want);
  }
}

}  // namespace
}  // namespace fitsfloat
