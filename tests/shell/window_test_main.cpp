// SPDX-License-Identifier: GPL-3.0-or-later
// The in-process GUI tests need a QApplication on the real display of tests/support/with_display.
#include <gtest/gtest.h>

#include <QApplication>

#include "shell/toolkit_translations.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // The recorder's dialogs speak Chinese, as in the program.
  if (!InstallToolkitTranslations()) return 1;
  return RUN_ALL_TESTS();
}
