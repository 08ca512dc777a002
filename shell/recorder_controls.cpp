// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/recorder_controls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStatusBar>

#include "platform/fit_text.h"

namespace {

template <typename Control>
Control* Place(Control* control, const char* name, int x, int y, int w, int h) {
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(x, y, w, h);
  return control;
}

QPushButton* Button(QWidget* parent, const char* name, const char* caption, int x, int y, int w,
                    int h) {
  return Place(new QPushButton(QString::fromUtf8(caption), parent), name, x, y, w, h);
}

QLabel* Label(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
  return Place(new QLabel(QString::fromUtf8(text), parent), name, x, y, w, h);
}

// The fixed widths were made for a narrower font than the CJK font here; the captions get the
// room their widest texts need from the free space beside them (the groups' frames lie 2 pixels
// in from their edges), so no specified control moves.
void FitCaptions(const RecorderControls& c, QLabel* intervalCaption, QLabel* formatNote) {
  constexpr int kGroupFrame = 2;
  const QRect settings = c.settingsGroup->geometry();
  const int sliderLeft = c.jpegQualitySlider->x();
  FitText(c.jpegQualityLabel, {QStringLiteral("JPG压缩 %1").arg(c.jpegQualitySlider->maximum())},
          kGroupFrame, sliderLeft);
  FitText(c.jpegSmoothingLabel,
          {QStringLiteral("JPG柔化 %1").arg(c.jpegSmoothingSlider->maximum())},
          settings.x() + kGroupFrame, settings.x() + sliderLeft);
  FitText(intervalCaption, {intervalCaption->text()}, kGroupFrame, c.intervalSlider->x());
  FitText(c.intervalLabel, {QStringLiteral("%1秒/频").arg(c.intervalSlider->maximum())},
          c.intervalSlider->geometry().right() + 1, settings.width() - kGroupFrame);
  FitText(c.simpleModeCheck, {c.simpleModeCheck->text()}, c.simpleModeCheck->x(),
          settings.width() - kGroupFrame);
  FitText(c.compressFrameCheck, {c.compressFrameCheck->text()}, c.compressFrameCheck->x(),
          c.compressionFormatCombo->x());
  FitText(formatNote, {formatNote->text()}, formatNote->x(), c.formatGroup->width() - kGroupFrame);
  FitText(c.dynamicRegionRadio, {c.dynamicRegionRadio->text()}, c.dynamicRegionRadio->x(),
          c.fixedRegionRadio->x());
  FitText(c.fixedRegionRadio, {c.fixedRegionRadio->text()}, c.fixedRegionRadio->x(),
          c.regionModeGroup->width() - kGroupFrame);
}

// Screen readers name a control without a text of its own after the label whose buddy it is,
// else after its group's title. The caption labels are the buddies where they stand beside
// their control; the quality and smoothing labels also show the number, which a screen reader
// reads as the slider's value, so those sliders are named with the label's words. A combo box
// is announced by its value and its label (the desktop's accessibility bus takes no other name
// for it): the format choice, which has none on screen, gets a label that is never shown.
void NameUnlabelledControls(const RecorderControls& c, QLabel* intervalCaption) {
  intervalCaption->setBuddy(c.intervalSlider);
  c.jpegQualitySlider->setAccessibleName(QStringLiteral("JPG压缩"));
  c.jpegSmoothingSlider->setAccessibleName(QStringLiteral("JPG柔化"));
  // The settings file's name for the choice.
  QLabel* formatCaption = Label(c.compressionFormatCombo->parentWidget(),
                                "CompressionFormatCaption", "压缩格式", 0, 0, 0, 0);
  formatCaption->hide();
  formatCaption->setBuddy(c.compressionFormatCombo);
}

QSlider* Slider(QWidget* parent, const char* name, int minimum, int maximum, int position, int x,
                int y, int w, int h) {
  auto* slider = Place(new QSlider(Qt::Horizontal, parent), name, x, y, w, h);
  slider->setRange(minimum, maximum);
  slider->setValue(position);
  slider->setSingleStep(1);
  slider->setPageStep(10);
  return slider;
}

}  // namespace

RecorderControls BuildRecorderControls(QMainWindow& window) {
  auto* client = new QWidget(&window);
  client->setObjectName(QStringLiteral("ClientArea"));
  window.setCentralWidget(client);
  RecorderControls c;

  c.startPauseButton = Button(client, "StartPauseButton", "开始", 0, 0, 60, 30);
  c.stopButton = Button(client, "StopButton", "停止", 61, 0, 60, 30);
  c.stopButton->setEnabled(false);
  c.selectRegionButton = Button(client, "SelectRegionButton", "选择区域", 122, 0, 62, 30);
  c.saveButton = Button(client, "SaveButton", "保存", 185, 0, 39, 30);
  c.annotateButton = Button(client, "AnnotateButton", "添加注释", 225, 0, 62, 30);
  c.annotateButton->setEnabled(false);

  c.settingsGroup =
      Place(new QGroupBox(QStringLiteral("软件配置"), client), "SettingsGroup", 7, 38, 257, 130);
  QWidget* settings = c.settingsGroup;
  c.simpleModeCheck = Place(new QCheckBox(QStringLiteral("超简略录制"), settings),
                            "SimpleModeCheck", 9, 16, 80, 16);
  c.compressFrameCheck = Place(new QCheckBox(QStringLiteral("压缩单帧图片"), settings),
                               "CompressFrameCheck", 9, 36, 96, 16);
  c.compressFrameCheck->setChecked(true);
  c.compressionFormatCombo =
      Place(new QComboBox(settings), "CompressionFormatCombo", 105, 32, 88, 20);
  c.compressionFormatCombo->addItems({QStringLiteral("JPG格式"), QStringLiteral("PNG格式")});
  c.compressionFormatCombo->setEditable(false);
  c.jpegQualityLabel = Label(settings, "JpegQualityLabel", "JPG压缩 75", 7, 57, 60, 24);
  c.jpegQualitySlider = Slider(settings, "JpegQualitySlider", 1, 100, 75, 69, 56, 180, 24);
  // This label belongs to the window, not the group, so disabling the group leaves it alone.
  c.jpegSmoothingLabel = Label(client, "JpegSmoothingLabel", "JPG柔化 0", 14, 117, 60, 24);
  c.jpegSmoothingSlider = Slider(settings, "JpegSmoothingSlider", 0, 100, 0, 69, 78, 180, 24);
  auto* intervalCaption = Label(settings, "IntervalCaption", "录象速度", 8, 104, 60, 24);
  c.intervalSlider = Slider(settings, "IntervalSlider", 1, 500, 50, 70, 101, 131, 24);
  c.intervalLabel = Label(settings, "IntervalLabel", "50秒/频", 201, 100, 48, 24);
  auto* separator = Place(new QFrame(settings), "Separator", 72, 124, 177, 2);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);
  // Receives nothing here (hotkeys come from the hotkey service); kept at its place outside
  // the group's visible area like the other controls.
  Label(settings, "HotkeySink", "", 297, 24, 16, 24);

  c.formatGroup =
      Place(new QGroupBox(QStringLiteral("GIF or AVI"), client), "FormatGroup", 8, 171, 256, 56);
  c.gifRadio =
      Place(new QRadioButton(QStringLiteral("GIF"), c.formatGroup), "GifRadio", 8, 15, 64, 16);
  c.gifRadio->setChecked(true);
  c.aviRadio =
      Place(new QRadioButton(QStringLiteral("AVI"), c.formatGroup), "AviRadio", 8, 35, 64, 16);
  auto* note = Label(c.formatGroup, "FormatNote",
                     "AVI文件体积较大，且容易出现解码问题，一般不建议使用（除非有特殊情况）。", 70,
                     13, 168, 40);
  note->setWordWrap(true);

  c.regionModeGroup =
      Place(new QGroupBox(QStringLiteral("录制区域"), client), "RegionModeGroup", 8, 238, 256, 48);
  c.dynamicRegionRadio = Place(new QRadioButton(QStringLiteral("录制动态区域"), c.regionModeGroup),
                               "DynamicRegionRadio", 16, 16, 96, 24);
  c.fixedRegionRadio = Place(new QRadioButton(QStringLiteral("录制固定区域"), c.regionModeGroup),
                             "FixedRegionRadio", 120, 16, 96, 24);
  c.fixedRegionRadio->setChecked(true);
  FitCaptions(c, intervalCaption, note);
  NameUnlabelledControls(c, intervalCaption);

  c.gifOutputGroup = Place(new QGroupBox(QStringLiteral("GIF输出"), client), "GifOutputGroup", 8,
                           290, 256, kGifOutputGroupHeight - 4);
  c.optimizeGifCheck = Place(new QCheckBox(QStringLiteral("优化GIF体积"), c.gifOutputGroup),
                             "OptimizeGifCheck", 16, 16, 120, 16);
  c.optimizeGifCheck->setChecked(true);

  c.videoOutputGroup = Place(new QGroupBox(QStringLiteral("视频输出"), client), "VideoOutputGroup",
                             8, 290 + kGifOutputGroupHeight, 256, kVideoOutputGroupHeight - 4);
  c.mp4Radio =
      Place(new QRadioButton(QStringLiteral("MP4"), c.videoOutputGroup), "Mp4Radio", 8, 16, 56, 16);
  c.webmRadio = Place(new QRadioButton(QStringLiteral("WebM"), c.videoOutputGroup), "WebMRadio", 72,
                      16, 64, 16);
  auto* qualityCaption = Label(c.videoOutputGroup, "VideoQualityCaption", "质量", 150, 14, 30, 20);
  c.videoQualityCombo =
      Place(new QComboBox(c.videoOutputGroup), "VideoQualityCombo", 184, 14, 60, 20);
  qualityCaption->setBuddy(c.videoQualityCombo);
  c.videoQualityCombo->addItems({QStringLiteral("高"), QStringLiteral("中"), QStringLiteral("低")});
  c.videoQualityCombo->setCurrentIndex(1);
  // Off by default, and for MP4 and WebM only: GIF is silent and the AVI layout has no sound.
  c.recordSoundCheck = Place(new QCheckBox(QStringLiteral("录制系统声音"), c.videoOutputGroup),
                             "RecordSoundCheck", 8, 16 + kSoundRowHeight, 120, 16);
  c.recordSoundCheck->setEnabled(false);
  // The radio buttons sit in two groups but make one choice.
  c.formatChoice = new QButtonGroup(client);
  for (QRadioButton* format : {c.gifRadio, c.aviRadio, c.mp4Radio, c.webmRadio}) {
    c.formatChoice->addButton(format);
  }

  // Below the client area: the user never sees it; Stop enables it for good.
  c.hiddenSaveButton =
      Button(client, "HiddenSaveButton", "保存", 97, 408 + kVideoOutputGroupHeight, 39, 30);
  c.hiddenSaveButton->setEnabled(false);

  c.statusText = new QLabel(QStringLiteral("F5暂停/开始 F6停止 F7注释 F8固定/动态"));
  c.statusText->setObjectName(QStringLiteral("StatusBar"));
  window.statusBar()->setSizeGripEnabled(false);
  window.statusBar()->addWidget(c.statusText, 1);
  return c;
}

QRadioButton* KindRadio(const RecorderControls& controls, RecordingKind kind) {
  switch (kind) {
    case RecordingKind::kAvi:
      return controls.aviRadio;
    case RecordingKind::kMp4:
      return controls.mp4Radio;
    case RecordingKind::kWebM:
      return controls.webmRadio;
    case RecordingKind::kGif:
      break;
  }
  return controls.gifRadio;
}

RecordingKind CheckedKind(const RecorderControls& controls) {
  for (const RecordingKind kind : kRecordingKinds) {
    if (KindRadio(controls, kind)->isChecked()) return kind;
  }
  return RecordingKind::kGif;  // the radios are exclusive and one is always checked
}
