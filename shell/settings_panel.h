#pragma once
#include <QString>
#include <functional>
#include <string>

#include "capture/recording_session.h"
#include "shell/recorder_controls.h"
#include "shell/settings_file.h"

// The handlers that tie the settings controls together, and the settings file they feed.
class SettingsPanel {
 public:
  // Connects the handlers to the controls' user actions.
  // `onSettingsFileFailure` hears of the first write of the settings file that failed.
  SettingsPanel(const RecorderControls& controls, RecordingSession& session,
                const std::string& workFolder,
                std::function<void(const std::string& path)> onSettingsFileFailure);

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
  const RecorderControls& controls_;
  RecordingSession& session_;
  SettingsFile file_;
};
