// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scripted window around a capture tick on a scripted screen, so that the tick's rules run
// without an X server. Pictures are checked with Qt's own image readers, which share
// no code with the recorder's decoders.
#include <QImage>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "capture/capture_tick.h"
#include "imaging/bytes.h"
#include "imaging/drawing_surface.h"
#include "tests/support/scripted_screen.h"
#include "tests/support/temp_folder.h"

// The window and settings around a tick; every call is counted and may run a scripted action.
class ScriptedEnvironment : public CaptureEnvironment {
 public:
  ScriptedEnvironment(ScriptedScreen& screen, std::string workFolder);
  void ProcessEvents() override;
  RecorderSettings ReadSettings() override { return settings; }
  void FollowPointer() override;
  ScreenSource& Screen() override { return screen_; }
  DrawingSurface& FrameCanvas() override { return canvas; }
  void CaptureFailed(const Failure& failure) override { failures.push_back(failure); }
  void StoreFailed(const Failure& failure) override { storeFailures.push_back(failure); }
  std::string WorkFolder() const override { return workFolder_; }

  RecorderSettings settings;
  DrawingSurface canvas;
  std::function<void()> onProcessEvents;
  std::function<void()> onFollowPointer;
  std::vector<std::string> calls;      // "events", "follow" in the order they ran
  std::vector<Failure> failures;       // capture failures told, in order
  std::vector<Failure> storeFailures;  // store failures told, in order

 private:
  ScriptedScreen& screen_;
  std::string workFolder_;
};

// Qt's reading of image file bytes (BMP, PNG, JPEG, CUR), as RGB888; null when unreadable.
QImage DecodeWithQt(std::span<const std::uint8_t> bytes, const char* format = nullptr);
Bytes ReadFile(const std::string& path);
