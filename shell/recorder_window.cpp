#include "shell/recorder_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QIcon>
#include <QPushButton>

#include "capture/capture_tick.h"
#include "platform/hotkeys.h"
#include "platform/trace.h"
#include "shell/recorder_commands.h"
#include "shell/settings_panel.h"
#include "shell/tray.h"
#include "shell/window_capture_environment.h"

namespace {

QIcon RecorderIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128}) {
    icon.addFile(QStringLiteral(":/lumora/icons/lumora-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}

}  // namespace

RecorderWindow::RecorderWindow(ScreenSource& screen, HotkeyService& hotkeys, std::string workFolder,
                               EndProgram endProgram)
    : screen_(screen),
      hotkeys_(hotkeys),
      endProgram_(std::move(endProgram)),
      controls_(BuildRecorderControls(*this)),
      frameCanvas_(96, 48) {
  setObjectName(QStringLiteral("RecorderWindow"));
  setWindowTitle(QString());
  setWindowIcon(RecorderIcon());
  setFixedSize(kClientWidth, kClientHeight);
  move(50, 50);
  tray_ = std::make_unique<Tray>(*this, [this] { ExitProgram(); });
  settings_ = std::make_unique<SettingsPanel>(
      controls_, session_, workFolder, [this](const std::string& path) {
        tray_->Notify(QStringLiteral("无法保存设置：") + QString::fromStdString(path));
      });
  captureEnvironment_ = std::make_unique<WindowCaptureEnvironment>(
      session_, controls_, screen_, frameCanvas_, workFolder,
      [this](const QString& text) { tray_->Notify(text); });
  commands_ = std::make_unique<RecorderCommands>(CommandContext{*this, controls_, session_,
                                                                captureTimer_, frameCanvas_, *tray_,
                                                                screen_, *captureEnvironment_});
  ConnectCommands();
}

RecorderWindow::~RecorderWindow() = default;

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
  connect(&captureTimer_, &QTimer::timeout,
          [this] { CaptureTick(session_, *captureEnvironment_); });
  hotkeys_.SetPressedHandler([commands](std::int32_t id) { commands->DispatchHotkey(id); });
}

void RecorderWindow::RunCreationStep() {
  // The toolkit maps and unmaps the window once, so that it exists on the display before the
  // recorder goes to the notification area.
  hide();
  show();
  QCoreApplication::processEvents();
  hide();
  tray_->Show();
  tray_->Notify(QStringLiteral("欢迎使用 Lumora录像工具"));
  update();
  controls_.compressFrameCheck->setChecked(true);
  controls_.hiddenSaveButton->setEnabled(false);
  settings_->SelectFormat();
  BindHotkeys();
  // Without a notification area the icon cannot be reached: the window stays in sight.
  trayHostAtStart_ = Tray::HostAvailable();
  if (!trayHostAtStart_) show();
  Trace("ready");
  QTimer::singleShot(0, this, [this] { commands_->OfferUnsavedRecordings(); });
}

void RecorderWindow::BindHotkeys() {
  HotkeyIds& ids = commands_->Hotkeys();
  const struct {
    int number;
    std::int32_t* id;
  } keys[] = {{5, &ids.startPause}, {6, &ids.stop}, {7, &ids.annotate}, {8, &ids.regionMode}};
  for (const auto& key : keys) {
    *key.id = hotkeys_.BindFunctionKey(key.number);
    Trace("hotkey\tF" + std::to_string(key.number) + "\t" + std::to_string(*key.id));
  }
}

void RecorderWindow::ExitProgram() {
  settings_->WriteSettings();
  commands_->LetGoOfSavedRecording();
  RemoveTickWorkFiles(captureEnvironment_->WorkFolder());
  endProgram_(0);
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
