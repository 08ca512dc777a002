#include "shell/display_scale.h"

#include <QGuiApplication>
#include <QtGlobal>

void PinOneDevicePixelPerPixel() {
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  // These two are honoured even with high-DPI scaling off.
  qunsetenv("QT_SCALE_FACTOR");
  qunsetenv("QT_SCREEN_SCALE_FACTORS");
  qunsetenv("QT_USE_PHYSICAL_DPI");
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::Round);
}
