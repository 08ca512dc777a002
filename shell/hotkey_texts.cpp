#include "shell/hotkey_texts.h"

#include <QStringList>

namespace {

QString KeyName(const HotkeyCommand& key) { return QStringLiteral("F%1").arg(key.functionKey); }

}  // namespace

QString HotkeysTip(const std::vector<HotkeyCommand>& bound,
                   const std::vector<HotkeyCommand>& failed) {
  QStringList keys;
  for (const HotkeyCommand& key : bound) keys << KeyName(key) + QString::fromUtf8(key.action);
  QString tip = keys.join(QLatin1Char(' '));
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
    commands << QStringLiteral("lumora ") + QString::fromUtf8(key.option);
  }
  return QStringLiteral(
             "热键 %1 已被其他程序占用，无法使用。\r\n可改用命令 %2，"
             "并在桌面的快捷键设置中绑定。")
      .arg(names.join(QStringLiteral("、")), commands.join(QStringLiteral("、")));
}
