// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/toolkit_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "platform/trace.h"

bool InstallToolkitTranslations() {
  // Owned by the application, so it lives as long as the texts are looked up.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    Trace("translations\tmissing");
    return false;
  }
  return true;
}
