// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QDBusConnection>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/atomic_file.h"
#include "platform/choice/desktop_platform.h"
#include "platform/instance_lock.h"
#include "platform/trace.h"
#include "platform/work_folder.h"
#include "shell/command_line.h"
#include "shell/failure_text.h"
#include "shell/recorder_bus.h"
#include "shell/recorder_commands.h"
#include "shell/recorder_window.h"
#include "shell/scripted_recording.h"
#include "shell/toolkit_translations.h"
#include "tools/version_notice.h"

namespace {

// How long a second start waits for the recorder that holds the lock to appear on the bus (it
// may be starting itself).
constexpr int kBusWaitSteps = 50;
constexpr int kBusWaitStep_ms = 100;

RecorderBusService* publishedBus = nullptr;

// The recorder ends at once, from wherever "退出" or the close box was handled, also from
// inside a dialog's or a menu's event loop; the X server removes the tray icon with the
// connection. The bus name is given back first, which also sends any reply still queued.
[[noreturn]] void EndProcess(int exitCode) {
  if (publishedBus) publishedBus->Withdraw();
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

int RunControl(const CommandLine& line) {
  // A script sees this program's own words only; the bus library's diagnostics stay out.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  const RemoteResult result = SendToRecorder(line.control, line.region);
  switch (result.status) {
    case RemoteResult::Status::kDone:
      return 0;
    case RemoteResult::Status::kNoRecorder:
      std::fprintf(stderr, "no running recorder\n");
      return 1;
    case RemoteResult::Status::kRefused:
      std::fprintf(stderr, "lumora: %s\n", result.message.toLocal8Bit().constData());
      return 2;
    case RemoteResult::Status::kFailed:
      break;
  }
  std::fprintf(stderr, "lumora: %s\n", result.message.toLocal8Bit().constData());
  return 1;
}

// Another recorder holds this display: it is asked to show its window.
int ShowRunningRecorder() {
  for (int step = 0; step < kBusWaitSteps; ++step) {
    const RemoteResult result = SendToRecorder(RemoteCommand::kShow);
    if (result.status == RemoteResult::Status::kDone) {
      Trace("second start\tshown");
      return 0;
    }
    if (result.status != RemoteResult::Status::kNoRecorder ||
        !QDBusConnection::sessionBus().isConnected()) {
      break;
    }
    QThread::msleep(kBusWaitStep_ms);
  }
  const QString caption = QStringLiteral("信息：");
  const QString text = QStringLiteral("录像工具已在运行");
  Trace(("messagebox\t" + caption + "\t" + text).toStdString());
  QMessageBox::information(nullptr, caption, text);
  return 1;
}

// The display the recorder records: its recordings are kept apart from other displays'.
std::string DisplayName(DesktopKind kind) {
  const char* display = std::getenv(kind == DesktopKind::kWayland ? "WAYLAND_DISPLAY" : "DISPLAY");
  if (display != nullptr && *display != '\0') return display;
  // A Wayland client without WAYLAND_DISPLAY connects to the desktop's first socket.
  return kind == DesktopKind::kWayland ? "wayland-0" : "";
}

// The work folder of this user and display; a refused one is told on the error output (the
// window also shows it in a balloon).
WorkFolder PrepareTheWorkFolder(const std::string& display) {
  WorkFolder folder = PrepareWorkFolder(CurrentWorkFolderPlaces(display));
  Trace("work folder\t" + folder.recordings + "\t" + folder.settings);
  if (!folder.refusal.empty()) {
    Trace("work folder refused\t" + folder.refusal);
    std::fprintf(stderr, "lumora: the work folder is refused (%s); using %s\n",
                 folder.refusal.c_str(), folder.settings.c_str());
  }
  return folder;
}

int RunRecorder(int argc, char** argv) {
  // Windows follow the desktop's scale (QT_SCALE_FACTOR, Xft.dpi) through Qt's high-DPI
  // scaling; the recorder's rectangles, overlay and ring stay in device pixels.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lumora"));
  // Wayland desktops find the desktop entry, and so the name and icon, by this id.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.github.lumora.Recorder"));
  // The window is hidden most of the time; closing a dialog must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  InstallToolkitTranslations();

  InstanceLock lock;
  if (lock.TryAcquire(CurrentInstanceLockPath()) == InstanceLock::Result::kHeldElsewhere) {
    return ShowRunningRecorder();
  }
  const DesktopKind desktopKind =
      ChooseDesktop(QGuiApplication::platformName().toStdString(), std::getenv("LUMORA_PLATFORM"));
  Trace(std::string("platform\t") + DesktopName(desktopKind));
  const WorkFolder workFolder = PrepareTheWorkFolder(DisplayName(desktopKind));
  const DesktopServices desktop =
      OpenDesktop(desktopKind, workFolder.recordings + "/screencast-permission");
  ScreenSource& screen = *desktop.screen;
  RecorderWindow window(screen, *desktop.hotkeys, workFolder, EndProcess);
  window.RunCreationStep();
  RecorderBusService bus(
      window.State(), window.ChosenRegion(),
      [&window](RemoteCommand command, const RegionRect& region) {
        window.RunRemoteCommand(command, region);
      },
      [&screen](const RegionGeometry& region) {
        // The screen's size is known once it is shared.
        if (const std::optional<Failure> failure = screen.Open()) return FailureText(*failure);
        return QString::fromStdString(RegionProblem(region, screen.Width(), screen.Height()));
      });
  if (bus.Publish()) publishedBus = &bus;
  Trace("ready");
  return QApplication::exec();
}

int RunRecord(int argc, char** argv, const ScriptedRecordingRequest& request) {
  // The toolkit's platform plugin tells the desktop, as it does for the window; without a
  // display to connect to it would end the program.
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "lumora: cannot open the display\n");
    return 1;
  }
  QGuiApplication app(argc, argv);
  const DesktopKind desktopKind =
      ChooseDesktop(QGuiApplication::platformName().toStdString(), std::getenv("LUMORA_PLATFORM"));
  Trace(std::string("platform\t") + DesktopName(desktopKind));
  const WorkFolder workFolder = PrepareTheWorkFolder(DisplayName(desktopKind));
  // The window's permission to share a Wayland screen serves here too: its chooser is shown
  // once, and the new permission it leaves is kept for the window.
  const std::unique_ptr<ScreenSource> screen =
      OpenDesktopScreen(desktopKind, workFolder.recordings + "/screencast-permission");
  if (const std::optional<Failure> failure = screen->Open()) {
    std::fprintf(stderr, "lumora: %s\n", FailureText(*failure).toLocal8Bit().constData());
    return 1;
  }
  if (screen->Width() <= 0) {
    std::fprintf(stderr, "lumora: cannot open the display\n");
    return 1;
  }
  const std::string problem =
      RegionProblem(RegionGeometry::Of(request.region), screen->Width(), screen->Height());
  if (!problem.empty()) {
    std::fprintf(stderr, "lumora: %s\n", problem.c_str());
    return 2;
  }
  return RunScriptedRecording(request, *screen,
                              WorkFolders{workFolder.recordings, workFolder.cache});
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreFileSizeSignal();
  const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (line.mode) {
    case CommandLine::Mode::kHelp:
    case CommandLine::Mode::kHelpAll:
      std::fputs(UsageText(line.mode == CommandLine::Mode::kHelpAll).c_str(), stdout);
      return 0;
    case CommandLine::Mode::kVersion:
      std::printf("lumora %s", kVersionNotice);
      return 0;
    case CommandLine::Mode::kBadArgument:
      std::fprintf(stderr, "lumora: %s\n%s", line.error.c_str(), UsageText().c_str());
      return 2;
    case CommandLine::Mode::kControl: {
      QCoreApplication app(argc, argv);
      return RunControl(line);
    }
    case CommandLine::Mode::kRecord:
      return RunRecord(argc, argv, line.record);
    case CommandLine::Mode::kRecorder:
      break;
  }
  return RunRecorder(argc, argv);
}
