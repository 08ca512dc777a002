// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/recorder_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "capture/capture_tick.h"
#include "platform/hotkeys.h"
#include "platform/trace.h"
#include "shell/failure_text.h"
#include "shell/hotkey_texts.h"
#include "shell/recorder_commands.h"
#include "shell/settings_panel.h"
#include "shell/tray.h"
#include "shell/window_capture_environment.h"

namespace {

// How long the welcome balloon waits for the notification area to place the icon.
constexpr int kTrayPlaceWait_ms = 3000;

QIcon RecorderIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128}) {
    icon.addFile(QStringLiteral(":/lumora/icons/lumora-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace

RecorderWindow::RecorderWindow(ScreenSource& screen, HotkeyService& hotkeys,
                               const WorkFolder& workFolder, EndProgram endProgram)
    : screen_(screen),
      hotkeys_(hotkeys),
      endProgram_(std::move(endProgram)),
      workFolder_(workFolder),
      frameCanvas_(96, 48),
      controls_(BuildRecorderControls(*this)) {
  setObjectName(QStringLiteral("RecorderWindow"));
  setWindowTitle(QString());
  setWindowIcon(RecorderIcon());
  setFixedSize(kClientWidth, kClientHeight);
  move(50, 50);
  tray_ = std::make_unique<Tray>(*this, state_, [this] { ExitProgram(); });
  settings_ = std::make_unique<SettingsPanel>(
      controls_, workFolder.settings, [this](const std::string& path) {
        tray_->Notify(FailureText({Failure::What::kSaveSettings, path}));
      });
  captureEnvironment_ = std::make_unique<WindowCaptureEnvironment>(
      session_, settings_->Settings(), screen_, frameCanvas_,
      WorkFolders{workFolder.recordings, workFolder.cache},
      [this](const QString& text) { tray_->Notify(text); });
  commands_ = std::make_unique<RecorderCommands>(CommandContext{*this, *settings_, session_, state_,
                                                                captureTimer_, frameCanvas_, *tray_,
                                                                screen_, *captureEnvironment_});
  ConnectCommands();
  ConnectState();
}

RecorderWindow::~RecorderWindow() = default;

const RecorderSettings& RecorderWindow::Settings() const { return settings_->Settings(); }

void RecorderWindow::ConnectCommands() {
  RecorderCommands* commands = commands_.get();
  connect(controls_.startPauseButton, &QPushButton::clicked,
          [commands] { commands->StartPause(); });
  connect(controls_.stopButton, &QPushButton::clicked, [commands] { commands->Stop(); });
  connect(controls_.selectRegionButton, &QPushButton::clicked,
          [commands] { commands->SelectRegion(); });
  connect(controls_.saveButton, &QPushButton::clicked, [commands] { commands->Save(); });
  connect(controls_.hiddenSaveButton, &QPushButton::clicked, [commands] { commands->Save(); });
  connect(controls_.annotateButton, &QPushButton::clicked,
          [commands] { commands->OpenAnnotationEditor(); });
  connect(&captureTimer_, &QTimer::timeout, [this] {
    CaptureTick(session_, *captureEnvironment_);
    // Only a GIF recording can be annotated: its first tick shows which kind runs.
    if (session_.frameKind != RecordingKind::kGif) controls_.annotateButton->setEnabled(false);
  });
  hotkeys_.SetPressedHandler([commands](std::int32_t id) { commands->DispatchHotkey(id); });
}

void RecorderWindow::ConnectState() {
  using Phase = RecorderState::Phase;
  connect(&state_, &RecorderState::stopRequested, this, [this] {
    controls_.hiddenSaveButton->setEnabled(true);
    SetSessionControlsEnabled(true);
  });
  connect(&state_, &RecorderState::phaseChanged, this, [this](Phase phase, Phase previous) {
    ShowStateInTitle(phase);
    controls_.startPauseButton->setText(phase == Phase::kRecording ? QStringLiteral("暂停")
                                                                   : QStringLiteral("开始"));
    if (previous == Phase::kIdle && phase == Phase::kRecording) {
      SetSessionControlsEnabled(false);
      // An AVI or video session is paused and resumed with F5 only.
      if (state_.kind() != RecordingKind::kGif) controls_.startPauseButton->setEnabled(false);
      controls_.annotateButton->setEnabled(true);
    } else if (phase == Phase::kSaving || phase == Phase::kIdle) {
      // Nothing may start or annotate until the save step of the stopped recording has ended.
      controls_.startPauseButton->setEnabled(phase == Phase::kIdle);
      controls_.annotateButton->setEnabled(false);
    }
  });
}

void RecorderWindow::ShowStateInTitle(RecorderState::Phase phase) {
  if (Tray::ReachesUser()) return;
  const QString states[] = {QString(), QStringLiteral("录制中"), QStringLiteral("已暂停"),
                            QStringLiteral("正在保存")};
  const QString& state = states[static_cast<int>(phase)];
  setWindowTitle(state.isEmpty() ? QString() : QStringLiteral("Lumora录像工具 — ") + state);
  Trace(("title\t" + windowTitle()).toStdString());
}

void RecorderWindow::SetSessionControlsEnabled(bool idle) {
  controls_.selectRegionButton->setEnabled(idle);
  controls_.settingsGroup->setEnabled(idle);
  // The smoothing label stands outside the group: it greys with the quality label.
  controls_.jpegSmoothingLabel->setEnabled(controls_.jpegQualityLabel->isEnabled());
  controls_.formatGroup->setEnabled(idle);
  controls_.gifOutputGroup->setEnabled(idle);
  controls_.videoOutputGroup->setEnabled(idle);
  controls_.stopButton->setEnabled(!idle);
}

void RecorderWindow::RunCreationStep() {
  // The toolkit maps and unmaps the window once, so that it exists on the display before the
  // recorder goes to the notification area.
  hide();
  show();
  QCoreApplication::processEvents();
  hide();
  tray_->Show();
  tray_->WaitForPlace(kTrayPlaceWait_ms);
  tray_->Notify(QStringLiteral("欢迎使用 Lumora录像工具"));
  if (!workFolder_.refusal.empty()) {
    tray_->Notify(QStringLiteral("工作文件夹不可用，改用：") +
                  QString::fromStdString(workFolder_.settings) + QStringLiteral("\r\n") +
                  QString::fromStdString(workFolder_.refusal));
  }
  update();
  controls_.compressFrameCheck->setChecked(true);
  controls_.hiddenSaveButton->setEnabled(false);
  settings_->SelectFormat();
  BindHotkeys();
  // Without a notification area the icon cannot be reached: the window stays in sight.
  trayHostAtStart_ = Tray::HostAvailable();
  if (!trayHostAtStart_) show();
  QTimer::singleShot(0, this, [this] { commands_->OfferUnsavedRecordings(); });
}

void RecorderWindow::BindHotkeys() {
  const std::vector<HotkeyCommand> allKeys(std::begin(kHotkeyCommands), std::end(kHotkeyCommands));
  if (!hotkeys_.GrabsKeys()) {
    // Nothing to try: the desktop's own key bindings run the control commands. The footer
    // says so in place of keys that no press reaches; two lines, in the window's width.
    QLabel& footer = *controls_.statusText;
    footer.setWordWrap(true);
    footer.setText(QStringLiteral("快捷键：请在桌面设置中绑定 lumora --start-pause 等命令"));
    // The status bar lays its label out once: the second line needs its room said.
    footer.setMinimumHeight(2 * footer.fontMetrics().lineSpacing());
    tray_->SetHotkeys(HotkeysTip({}, allKeys));
    tray_->Notify(HotkeyBindingText(allKeys));
    return;
  }
  HotkeyIds& ids = commands_->Hotkeys();
  const struct {
    std::int32_t* id;
    HotkeyCommand command;
  } keys[] = {{&ids.startPause, kHotkeyCommands[0]},
              {&ids.stop, kHotkeyCommands[1]},
              {&ids.annotate, kHotkeyCommands[2]},
              {&ids.regionMode, kHotkeyCommands[3]}};
  std::vector<HotkeyCommand> bound;
  std::vector<HotkeyCommand> failed;
  for (const auto& key : keys) {
    *key.id = hotkeys_.BindFunctionKey(key.command.functionKey);
    Trace("hotkey\tF" + std::to_string(key.command.functionKey) + "\t" + std::to_string(*key.id));
    (*key.id != 0 ? bound : failed).push_back(key.command);
  }
  tray_->SetHotkeys(HotkeysTip(bound, failed));
  if (!failed.empty()) tray_->Notify(HotkeyFailureText(failed));
}

void RecorderWindow::ExitProgram() {
  settings_->WriteSettings();
  commands_->LetGoOfSavedRecording();
  RemoveTickWorkFiles(captureEnvironment_->WorkFolder());
  endProgram_(0);
}

void RecorderWindow::RunRemoteCommand(RemoteCommand command, const RegionRect& region) {
  switch (command) {
    case RemoteCommand::kStartPause:
      commands_->StartPause();
      break;
    case RemoteCommand::kStop:
      commands_->Stop();
      break;
    case RemoteCommand::kAnnotate:
      commands_->OpenAnnotationEditor();
      break;
    case RemoteCommand::kRegionMode:
      commands_->ToggleRegionMode();
      break;
    case RemoteCommand::kRegion:
      commands_->SetRegion(region);
      break;
    case RemoteCommand::kShow:
      ShowRecorderWindow(*this);
      break;
    case RemoteCommand::kQuit:
      ExitProgram();
      break;
  }
}

void RecorderWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange || !isMinimized() || !trayHostAtStart_) return;
  // Hidden once the state change has run its course: a window minimised from the toolkit's
  // side is made visible again right after this event.
  QTimer::singleShot(0, this, [this] {
    if (!isMinimized()) return;
    hide();
    tray_->Notify(QStringLiteral("隐藏"));
  });
}

void RecorderWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  ExitProgram();
}
