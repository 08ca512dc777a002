// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Installs the toolkit's own Chinese texts (its dialogs' "查找范围", "文件名", "保存", ...), so
// that the standard dialogs speak the program's language. Needs a QCoreApplication; false when
// the translation files are not installed, and the toolkit keeps its English texts.
bool InstallToolkitTranslations();
