#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "imaging/atomic_file.h"
#include "platform/hotkeys_x11.h"
#include "platform/screen_x11.h"
#include "platform/work_folder.h"
#include "shell/recorder_window.h"

namespace {

// The recorder ends at once, from wherever "退出" or the close box was handled, also from
// inside a dialog's or a menu's event loop; the X server removes the tray icon with the
// connection.
[[noreturn]] void EndProcess(int exitCode) {
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreFileSizeSignal();
  // Windows follow the desktop's scale (QT_SCALE_FACTOR, Xft.dpi) through Qt's high-DPI
  // scaling; the recorder's rectangles, overlay and ring stay in device pixels.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lumora"));
  // The window is hidden most of the time; closing a dialog must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);

  const std::string workFolder = PrepareWorkFolder(
      CurrentWorkFolderPlaces(QCoreApplication::applicationDirPath().toStdString()));
  X11ScreenSource screen;
  X11HotkeyService hotkeys;
  RecorderWindow window(screen, hotkeys, workFolder, EndProcess);
  window.RunCreationStep();
  return QApplication::exec();
}
