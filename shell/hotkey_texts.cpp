// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/hotkey_texts.h"

#include <QStringList>

namespace {

// The key as the user presses it: functionKey 5 gives "F5".
QString KeyName(const HotkeyCommand& key) { return QStringLiteral("F%1").arg(key.functionKey); }

// The command line that does the same as the key: option "--stop" gives "lumora --stop".
QString CommandName(const HotkeyCommand& key) {
  return QStringLiteral("lumora ") + QString::fromUtf8(key.option);
}

}  // namespace

QString HotkeysTip(const std::vector<HotkeyCommand>& bound,
                   const std::vector<HotkeyCommand>& failed) {
  QStringList keys;
  // The action follows the key name with no space between them, and entries are separated by one
  // space: "F5暂停/开始 F6停止".
  for (const HotkeyCommand& key : bound) keys << KeyName(key) + QString::fromUtf8(key.action);
  QString tip = keys.join(QLatin1Char(' '));
  // Keys that failed to bind are appended in full-width brackets and joined by "、": with F6 and F7
  // failing, the tip ends in "（F6、F7 不可用）". When nothing is bound, the tip is just that bracket.
  if (!failed.empty()) {
    QStringList names;
    for (const HotkeyCommand& key : failed) names << KeyName(key);
    tip += QStringLiteral("（%1 不可用）").arg(names.join(QStringLiteral("、")));
  }
  return tip;
}

QString HotkeyFailureText(const std::vector<HotkeyCommand>& failed) {
  QStringList names;
  QStringList commands;
  for (const HotkeyCommand& key : failed) {
    names << KeyName(key);
    commands << CommandName(key);
  }
  // Names and commands are listed in the same order, so the n-th key matches the n-th command. The
  // break is CR LF, as in the other balloon texts.
  return QStringLiteral(
             "热键 %1 已被其他程序占用，无法使用。\r\n可改用命令 %2，"
             "并在桌面的快捷键设置中绑定。")
      .arg(names.join(QStringLiteral("、")), commands.join(QStringLiteral("、")));
}

QString HotkeyBindingText(const std::vector<HotkeyCommand>& keys) {
  QStringList bindings;
  for (const HotkeyCommand& key : keys)
    bindings << KeyName(key) + QStringLiteral("：") + CommandName(key);
  return QStringLiteral("此桌面不允许程序注册全局热键。\r\n请在桌面的键盘设置中绑定：%1")
      .arg(bindings.join(QStringLiteral("，")));
}
