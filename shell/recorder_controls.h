// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include "recording/recording_kind.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QMainWindow;
class QPushButton;
class QRadioButton;
class QSlider;

// The controls of RecorderWindow. They are the settings' storage: commands and the capture
// loop read captions, check marks and slider positions at the moment they need them.
// Each control's objectName is its name here with an upper-case first letter.
struct RecorderControls {
  QPushButton* startPauseButton = nullptr;
  QPushButton* stopButton = nullptr;
  QPushButton* selectRegionButton = nullptr;
  QPushButton* saveButton = nullptr;
  QPushButton* annotateButton = nullptr;
  QGroupBox* settingsGroup = nullptr;
  QCheckBox* simpleModeCheck = nullptr;
  QCheckBox* compressFrameCheck = nullptr;
  QComboBox* compressionFormatCombo = nullptr;
  QLabel* jpegQualityLabel = nullptr;
  QSlider* jpegQualitySlider = nullptr;
  QLabel* jpegSmoothingLabel = nullptr;
  QSlider* jpegSmoothingSlider = nullptr;
  QSlider* intervalSlider = nullptr;
  QLabel* intervalLabel = nullptr;
  QGroupBox* formatGroup = nullptr;
  QRadioButton* gifRadio = nullptr;
  QRadioButton* aviRadio = nullptr;
  QGroupBox* regionModeGroup = nullptr;
  QRadioButton* dynamicRegionRadio = nullptr;
  QRadioButton* fixedRegionRadio = nullptr;
  QGroupBox* gifOutputGroup = nullptr;
  QCheckBox* optimizeGifCheck = nullptr;  // checked: optimised GIFs; else the exact layout
  // MP4 and WebM, encoded while recording: one choice with GifRadio and AviRadio.
  QGroupBox* videoOutputGroup = nullptr;
  QRadioButton* mp4Radio = nullptr;
  QRadioButton* webmRadio = nullptr;
  QComboBox* videoQualityCombo = nullptr;  // 高, 中 (the default), 低
  QCheckBox* recordSoundCheck = nullptr;   // what the desktop plays; MP4 and WebM only
  QButtonGroup* formatChoice = nullptr;    // makes the four format buttons exclusive
  QLabel* statusText = nullptr;
  QPushButton* hiddenSaveButton = nullptr;
};

// The client area's size: the original's 293 x 357 outer size less a 3-pixel frame and a
// 19-pixel caption, which the window manager adds here; taller by the GIF and video output
// groups, which lie below the original controls. The video group has a second row for the
// sound.
inline constexpr int kGifOutputGroupHeight = 44;
inline constexpr int kSoundRowHeight = 22;
inline constexpr int kVideoOutputGroupHeight = 44 + kSoundRowHeight;
inline constexpr int kClientWidth = 287;
inline constexpr int kClientHeight = 332 + kGifOutputGroupHeight + kVideoOutputGroupHeight;

// Creates every control at its fixed place (no layouts) with its caption and initial state.
RecorderControls BuildRecorderControls(QMainWindow& window);

// The format radio of a kind of recording.
QRadioButton* KindRadio(const RecorderControls& controls, RecordingKind kind);
// The kind whose format radio is checked.
RecordingKind CheckedKind(const RecorderControls& controls);
