// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/settings_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <initializer_list>
#include <utility>

#include "platform/trace.h"

namespace {
// This is the compression format combo's index for its PNG entry; any other index counts as a JPEG
// format and enables the JPEG sliders.
constexpr int kPngEntry = 1;
}

SettingsPanel::SettingsPanel(const RecorderControls& controls, const std::string& workFolder,
                             std::function<void(const std::string& path)> onSettingsFileFailure)
    : controls_(controls), file_(workFolder, std::move(onSettingsFileFailure)) {
  // ReadControls runs before Connect, so settings_ holds the controls' values even if no control
  // ever changes.
  ReadControls();
  Connect();
}

void SettingsPanel::ReadControls() {
  const RecorderControls& c = controls_;
  settings_.kind = CheckedKind(c);
  settings_.compressFrame = c.compressFrameCheck->isChecked();
  settings_.compressionFormat = c.compressionFormatCombo->currentIndex();
  settings_.jpegQuality = c.jpegQualitySlider->value();
  settings_.jpegSmoothing = c.jpegSmoothingSlider->value();
  settings_.interval_ms = c.intervalSlider->value();
  settings_.simpleMode = c.simpleModeCheck->isChecked();
  settings_.optimise = c.optimizeGifCheck->isChecked();
  settings_.dynamicRegion = c.dynamicRegionRadio->isChecked();
  // The combo's entries are in the order of VideoQuality: 高, 中, 低.
  settings_.videoQuality = static_cast<VideoQuality>(c.videoQualityCombo->currentIndex());
  settings_.recordSound = c.recordSoundCheck->isChecked();
}

void SettingsPanel::Connect() {
  const RecorderControls& c = controls_;
  // Every change of a control, by the user or by a command, reaches the value at once: a
  // region mode switched during a recording counts from the next tick.
  const auto read = [this] { ReadControls(); };
  // Checking a radio toggles both the radio turned off and the one turned on, so one click reads
  // the controls twice; the second read finds the same values.
  for (QCheckBox* check :
       {c.compressFrameCheck, c.simpleModeCheck, c.optimizeGifCheck, c.recordSoundCheck})
    QObject::connect(check, &QCheckBox::toggled, read);
  for (QSlider* slider : {c.jpegQualitySlider, c.jpegSmoothingSlider, c.intervalSlider})
    QObject::connect(slider, &QSlider::valueChanged, read);
  for (QComboBox* combo : {c.compressionFormatCombo, c.videoQualityCombo})
    QObject::connect(combo, &QComboBox::currentIndexChanged, read);
  for (QRadioButton* radio :
       {c.gifRadio, c.aviRadio, c.mp4Radio, c.webmRadio, c.dynamicRegionRadio, c.fixedRegionRadio})
    QObject::connect(radio, &QRadioButton::toggled, read);
  // clicked comes from the user's click and not from setChecked, so a command that checks the box
  // leaves the combo's enabled state as it was.
  QObject::connect(c.compressFrameCheck, &QCheckBox::clicked,
                   [this](bool checked) { controls_.compressionFormatCombo->setEnabled(checked); });
  // Unlike currentIndexChanged, activated comes from the user's choice and also when the same
  // entry is chosen again, so the file is written then too.
  QObject::connect(c.compressionFormatCombo, &QComboBox::activated, [this] { SelectFormat(); });
  // Each label follows its slider; for example, position 3 on the interval slider shows "3秒/频".
  QObject::connect(c.jpegQualitySlider, &QSlider::valueChanged, [this](int position) {
    controls_.jpegQualityLabel->setText(QStringLiteral("JPG压缩 %1").arg(position));
  });
  QObject::connect(c.jpegSmoothingSlider, &QSlider::valueChanged, [this](int position) {
    controls_.jpegSmoothingLabel->setText(QStringLiteral("JPG柔化 %1").arg(position));
  });
  QObject::connect(c.intervalSlider, &QSlider::valueChanged, [this](int position) {
    controls_.intervalLabel->setText(QStringLiteral("%1秒/频").arg(position));
  });
  for (const RecordingKind kind : kRecordingKinds) {
    // The handler runs only when the clicked radio ends up checked.
    QObject::connect(KindRadio(c, kind), &QRadioButton::clicked, [this, kind](bool checked) {
      if (checked) SelectKind(kind);
    });
  }
}

void SettingsPanel::SelectKind(RecordingKind kind) {
  Trace(std::string("format\t") + NamesOf(kind).label);
  const bool gif = kind == RecordingKind::kGif;
  const RecorderControls& c = controls_;
  c.settingsGroup->setEnabled(true);
  // The interval sets the AVI capture rate too; the rest shapes GIF frames only.
  for (QWidget* gifOnly :
       std::initializer_list<QWidget*>{c.simpleModeCheck, c.compressFrameCheck, c.jpegQualityLabel,
                                       c.jpegSmoothingLabel, c.optimizeGifCheck}) {
    gifOnly->setEnabled(gif);
  }
  c.recordSoundCheck->setEnabled(IsVideo(kind));
  c.compressionFormatCombo->setEnabled(gif && c.compressFrameCheck->isChecked());
  // The JPEG sliders are usable only for GIF with a format entry other than PNG: index 1 disables
  // them, index 0 enables them.
  const bool jpeg = gif && c.compressionFormatCombo->currentIndex() != kPngEntry;
  c.jpegQualitySlider->setEnabled(jpeg);
  c.jpegSmoothingSlider->setEnabled(jpeg);
}

// Checking the radio fires its toggled connection, which re-reads the controls, so
// settings_.dynamicRegion follows.
void SettingsPanel::SetDynamicRegion(bool dynamic) {
  (dynamic ? controls_.dynamicRegionRadio : controls_.fixedRegionRadio)->setChecked(true);
}

void SettingsPanel::SelectFormat() {
  QComboBox* combo = controls_.compressionFormatCombo;
  // This writes the entry's text, not its index; WriteSettings later writes the index under the
  // same key.
  file_.WriteFormatText(combo->currentText().toStdString());
  const bool jpeg = combo->currentIndex() != kPngEntry;
  controls_.jpegQualitySlider->setEnabled(jpeg);
  controls_.jpegSmoothingSlider->setEnabled(jpeg);
}

void SettingsPanel::WriteSettings() {
  // Only the four values SavedSettings holds are written, taken from settings_ as last read; kind,
  // interval and the other settings are not saved.
  file_.WriteSettings({settings_.compressFrame, settings_.compressionFormat, settings_.jpegQuality,
                       settings_.jpegSmoothing});
}
