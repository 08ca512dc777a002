#include "shell/recorder_commands.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>

#include "annotation/annotation_editor.h"
#include "capture/capture_tick.h"
#include "capture/region_frame.h"
#include "output/gif/gbk_text.h"
#include "platform/trace.h"
#include "shell/tray.h"
#include "shell/window_capture_environment.h"

namespace {

const QString kStart = QStringLiteral("开始");
const QString kPause = QStringLiteral("暂停");
// The first GIF tick comes after this period, whatever the interval slider says.
constexpr int kFirstGifTick_ms = 333;
constexpr std::int32_t kFirstFrameDelay_cs = 50;

}  // namespace

RecorderCommands::RecorderCommands(CommandContext context)
    : c_(context), regionSelection_(context.screen) {}

void RecorderCommands::StartPause() {
  RecordingSession& session = c_.session;
  session.recordingStopped = 0;
  session.saveStepDone = 0;
  if (c_.controls.startPauseButton->text() != kStart) {
    SetCaptureTimerPeriod(0);
    c_.controls.startPauseButton->setText(kStart);
    c_.tray.Notify(QStringLiteral("当前状态：暂停 F5"));
    return;
  }
  if (session.sessionStarted == 1) {
    c_.controls.startPauseButton->setText(kPause);
    c_.tray.Notify(QStringLiteral("当前状态：录制中 F5"));
    SetCaptureTimerPeriod(c_.controls.intervalSlider->value());
    return;
  }
  // A first start. Frames of an earlier AVI session that were never saved are let go here,
  // and only here: a pause and a resume keep the list whole.
  session.aviFrameFiles.clear();
  int period_ms = 0;
  if (c_.controls.gifRadio->isChecked()) {
    if (!StartGifSession()) return;
    period_ms = kFirstGifTick_ms;
  } else {
    if (!StartAviSession()) return;
    period_ms = c_.controls.intervalSlider->value();
  }
  SetCaptureTimerPeriod(period_ms);
  c_.controls.startPauseButton->setText(kPause);
  c_.tray.Notify(QStringLiteral("当前状态：录制中 F5"));
  session.sessionStarted = 1;
  c_.controls.annotateButton->setEnabled(true);
}

bool RecorderCommands::StartGifSession() {
  RecordingSession& session = c_.session;
  if (!session.region.IsChosen()) {
    AskForRegion();
    SelectRegion();
    return false;
  }
  auto* frame = new RegionFrame(
      session, [this] { return c_.controls.dynamicRegionRadio->isChecked(); }, &c_.window,
      c_.screen);
  c_.captureEnvironment.AttachRegionFrame(frame);
  c_.window.hide();
  session.gifMaker.Reset();
  session.gifMaker.Clear();
  AnimationInfo& info = session.animationInfo;
  info.Width = static_cast<std::int16_t>(session.region.Width());
  info.Depth = static_cast<std::int16_t>(session.region.Height());
  info.LOOP = true;
  info.exposition = Utf8ToGbk("屏幕录像");
  c_.frameCanvas.Resize(info.Width, info.Depth);
  session.gifMaker.Create(info);
  session.pendingDelay = kFirstFrameDelay_cs;
  session.previousFrame.clear();
  SetSessionControlsEnabled(false);
  return true;
}

bool RecorderCommands::StartAviSession() {
  if (!c_.session.region.IsChosen()) {
    AskForRegion();
    return false;
  }
  c_.controls.startPauseButton->setEnabled(false);
  SetSessionControlsEnabled(false);
  return true;
}

void RecorderCommands::AskForRegion() {
  const QString caption = QStringLiteral("信息：");
  const QString text = QStringLiteral("请选择录像区域！");
  Trace(("messagebox\t" + caption + "\t" + text).toStdString());
  QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, &c_.window);
  box.exec();
}

void RecorderCommands::Stop() {
  c_.window.setVisible(true);
  c_.controls.hiddenSaveButton->setEnabled(true);
  SetCaptureTimerPeriod(0);
  c_.session.recordingStopped = 1;
  c_.controls.startPauseButton->setEnabled(true);
  SetSessionControlsEnabled(true);
  QCoreApplication::processEvents();
  Save();
  c_.session.sessionStarted = 0;
  c_.controls.annotateButton->setEnabled(false);
  c_.session.annotationOverlay.clear();
  c_.controls.startPauseButton->setText(kStart);
}

void RecorderCommands::ToggleRegionMode() {
  if (c_.controls.fixedRegionRadio->isChecked()) {
    c_.tray.Notify(QStringLiteral("当前状态：动态窗口录制（F8）\r\n若固定窗口录制请按（F8）"));
    c_.controls.dynamicRegionRadio->setChecked(true);
  } else {
    c_.controls.fixedRegionRadio->setChecked(true);
    c_.tray.Notify(QStringLiteral("当前状态：固定窗口录制（F8）\r\n若动态窗口录制请按（F8）"));
  }
}

void RecorderCommands::OpenAnnotationEditor() {
  if (!c_.controls.annotateButton->isEnabled()) return;
  if (c_.controls.startPauseButton->text() == kPause) {
    c_.tray.Notify(QStringLiteral("当前状态：添加注释\r\n当前状态：暂停"));
    StartPause();
  }
  AnnotationEditor::Callbacks callbacks;
  callbacks.done = [this](Bytes overlay, std::int32_t delay_cs) {
    c_.session.annotationOverlay = std::move(overlay);
    c_.session.annotationDelay = delay_cs;
    CaptureTick(c_.session, c_.captureEnvironment);
    StartPause();
  };
  callbacks.closed = [this] { StartPause(); };
  editor_ = new AnnotationEditor(c_.session.currentFrame, c_.session.region.Width(),
                                 c_.session.region.Height(), std::move(callbacks));
}

AnnotationEditor* RecorderCommands::OpenEditor() const {
  return static_cast<AnnotationEditor*>(editor_.data());
}

void RecorderCommands::SelectRegion() {
  regionSelection_.SelectRegion(&c_.window, c_.session.region);
}

void RecorderCommands::Save() {
  RecordingSession& session = c_.session;
  SaveRecording(
      &c_.window, saveDialog_,
      {session.frameFormat, session.gifMaker, session.aviFrameFiles, session.saveStepDone},
      [this](const QString& reason) { c_.tray.Notify(QStringLiteral("保存失败：") + reason); });
}

void RecorderCommands::DispatchHotkey(std::int32_t id) {
  if (id == hotkeys_.startPause) StartPause();
  if (id == hotkeys_.stop) Stop();
  if (id == hotkeys_.annotate) OpenAnnotationEditor();
  if (id == hotkeys_.regionMode) ToggleRegionMode();
}

void RecorderCommands::SetCaptureTimerPeriod(int period_ms) {
  if (period_ms == 0) {
    c_.captureTimer.stop();
  } else {
    c_.captureTimer.start(period_ms);
  }
}

void RecorderCommands::SetSessionControlsEnabled(bool idle) {
  c_.controls.selectRegionButton->setEnabled(idle);
  c_.controls.settingsGroup->setEnabled(idle);
  c_.controls.formatGroup->setEnabled(idle);
  c_.controls.stopButton->setEnabled(!idle);
}
