// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <QString>
#include <functional>
#include <string>

#include "capture/recorder_settings.h"
#include "shell/recorder_commands.h"
#include "shell/recorder_controls.h"
#include "shell/settings_file.h"

// The handlers that tie the settings controls together, the settings value they keep in step
// with the controls, and the settings file they feed.
class SettingsPanel : public CommandSettings {
 public:
  // Connects the handlers to the controls' user actions.
  // `onSettingsFileFailure` hears of the first write of the settings file that failed.
  SettingsPanel(const RecorderControls& controls, const std::string& workFolder,
                std::function<void(const std::string& path)> onSettingsFileFailure);

  // The settings as the controls show them, updated at every change of a control, whether
  // the user or a command (F8) made it.
  const RecorderSettings& Settings() const override { return settings_; }
  // Checks the region mode's radio, as F8 does.
  void SetDynamicRegion(bool dynamic) override;

  // The format selection, as if the user had chosen the current entry: writes "压缩格式" = the
  // entry's text and disables the JPEG sliders for "PNG格式", enables them otherwise.
  void SelectFormat();
  // The format radio of `kind` clicked (GifRadio, AviRadio, Mp4Radio or WebMRadio): the settings
  // group is usable, with the settings that shape GIF frames only (simple mode, compression, JPEG)
  // disabled for the others.
  void SelectKind(RecordingKind kind);
  // The end-of-program record of the settings controls.
  void WriteSettings();

 private:
  void Connect();
  // Reads every settings control into settings_.
  void ReadControls();

  const RecorderControls& controls_;
  RecorderSettings settings_;
  SettingsFile file_;
};
