// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

// An undecorated always-on-top window of which only a band along its edge is visible; the inside
// shows what lies below and lets clicks through to it. Positions and sizes are root-window
// (device) pixels: the toolkit's scaling never moves or rounds them.
class RingWindow {
 public:
  virtual ~RingWindow() = default;
  // Moves and sizes the window; the band keeps its width along the new edges.
  virtual void Place(int left, int top, int width, int height) = 0;
  // The band's colour, shown at once.
  virtual void SetColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) = 0;
  // Maps the window above every other window.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Puts a shown window above windows mapped after it.
  virtual void Raise() = 0;
  virtual bool IsVisible() const = 0;
};
