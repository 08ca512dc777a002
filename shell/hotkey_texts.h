// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <vector>

// A global hotkey and the command-line option that runs the same command.
struct HotkeyCommand {
  int functionKey;     // F5 to F8
  const char* action;  // as the status bar names it: "暂停/开始"
  const char* option;  // "--start-pause"
};

// F5 to F8 in binding order.
inline constexpr HotkeyCommand kHotkeyCommands[] = {{5, "暂停/开始", "--start-pause"},
                                                    {6, "停止", "--stop"},
                                                    {7, "注释", "--annotate"},
                                                    {8, "固定/动态", "--region-mode"}};

// The keys as the tray's tooltip lists them: "F5暂停/开始 F6停止 ...", followed by the keys that
// could not be bound.
QString HotkeysTip(const std::vector<HotkeyCommand>& bound,
                   const std::vector<HotkeyCommand>& failed);

// The balloon for keys that could not be bound: names them and the commands that replace them.
QString HotkeyFailureText(const std::vector<HotkeyCommand>& failed);

// The balloon on a desktop where no program may grab keys: how to bind each key to its
// command in the desktop's keyboard settings.
QString HotkeyBindingText(const std::vector<HotkeyCommand>& keys);
