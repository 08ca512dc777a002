// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <functional>

// Hands out hotkey identifiers as the recorder numbers them: 33000 + the number of keys bound
// so far, the one being bound included; a key that fails still uses up its number.
class HotkeyNumbering {
 public:
  static constexpr std::int32_t kBase = 33000;
  // The identifier for the next key to bind.
  std::int32_t Next() { return kBase + ++issued_; }
  // True for every identifier from 33001 up to the last one issued.
  bool WasIssued(std::int32_t id) const { return id > kBase && id <= kBase + issued_; }

 private:
  std::int32_t issued_ = 0;
};

// Global hotkeys: a key bound here reaches the program whichever window has the focus.
class HotkeyService {
 public:
  // Called on the UI thread with the identifier of the key that was pressed.
  using PressedHandler = std::function<void(std::int32_t id)>;

  virtual ~HotkeyService() = default;
  // Binds function key F`number` (1 to 12) with no modifier. Returns its identifier (33001 for
  // the first key bound, ...) or 0 when the key cannot be bound, e.g. another client holds it.
  virtual std::int32_t BindFunctionKey(int number) = 0;
  virtual void SetPressedHandler(PressedHandler handler) = 0;
  // False where the desktop lets no program grab keys: every bind fails, and the user binds the
  // keys to the command line in the desktop's own keyboard settings instead.
  virtual bool GrabsKeys() const { return true; }
};
