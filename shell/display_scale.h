#pragma once

// Makes one toolkit pixel one root-window pixel, whatever scale the environment asks for:
// the recorder's rectangles, overlay and frames are in root-window pixels. Call it before the
// QApplication is created.
void PinOneDevicePixelPerPixel();
