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
constexpr int kPngEntry = 1;
}

SettingsPanel::SettingsPanel(const RecorderControls& controls, RecordingSession& session,
                             const std::string& workFolder,
                             std::function<void(const std::string& path)> onSettingsFileFailure)
    : controls_(controls), session_(session), file_(workFolder, std::move(onSettingsFileFailure)) {
  Connect();
}

void SettingsPanel::Connect() {
  const RecorderControls& c = controls_;
  QObject::connect(c.simpleModeCheck, &QCheckBox::clicked,
                   [this](bool checked) { session_.simpleMode = checked ? 1 : 0; });
  QObject::connect(c.compressFrameCheck, &QCheckBox::clicked,
                   [this](bool checked) { controls_.compressionFormatCombo->setEnabled(checked); });
  QObject::connect(c.compressionFormatCombo, &QComboBox::activated, [this] { SelectFormat(); });
  QObject::connect(c.jpegQualitySlider, &QSlider::valueChanged, [this](int position) {
    controls_.jpegQualityLabel->setText(QStringLiteral("JPG压缩 %1").arg(position));
  });
  QObject::connect(c.jpegSmoothingSlider, &QSlider::valueChanged, [this](int position) {
    controls_.jpegSmoothingLabel->setText(QStringLiteral("JPG柔化 %1").arg(position));
  });
  QObject::connect(c.intervalSlider, &QSlider::valueChanged, [this](int position) {
    controls_.intervalLabel->setText(QStringLiteral("%1秒/频").arg(position));
  });
  for (const RecordingKind kind :
       {RecordingKind::kGif, RecordingKind::kAvi, RecordingKind::kMp4, RecordingKind::kWebM}) {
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
  c.compressionFormatCombo->setEnabled(gif && c.compressFrameCheck->isChecked());
  const bool jpeg = gif && c.compressionFormatCombo->currentIndex() != kPngEntry;
  c.jpegQualitySlider->setEnabled(jpeg);
  c.jpegSmoothingSlider->setEnabled(jpeg);
}

void SettingsPanel::SelectFormat() {
  QComboBox* combo = controls_.compressionFormatCombo;
  file_.WriteFormatText(combo->currentText().toStdString());
  const bool jpeg = combo->currentIndex() != kPngEntry;
  controls_.jpegQualitySlider->setEnabled(jpeg);
  controls_.jpegSmoothingSlider->setEnabled(jpeg);
}

void SettingsPanel::WriteSettings() {
  file_.WriteSettings(
      {controls_.compressFrameCheck->isChecked(), controls_.compressionFormatCombo->currentIndex(),
       controls_.jpegQualitySlider->value(), controls_.jpegSmoothingSlider->value()});
}
