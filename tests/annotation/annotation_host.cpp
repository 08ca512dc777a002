// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the annotation editor on a picture file, as the recorder does on F7, and records what
// the editor hands back, so that a driver can work the editor with real pointer events.
//   annotation_host FRAME_PICTURE OUT_DIR
// "写好了" writes OUT_DIR/overlay.bmp and then OUT_DIR/delay.txt; closing the window writes
// OUT_DIR/closed. The program ends when the editor is gone.
#include <QApplication>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "annotation/annotation_editor.h"
#include "imaging/picture.h"

namespace {

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: annotation_host FRAME_PICTURE OUT_DIR\n");
    return 2;
  }
  const Bytes frame = ReadFile(argv[1]);
  const PictureHandle picture = LoadPicture(frame);
  if (!picture) {
    std::fprintf(stderr, "annotation_host: %s is no picture\n", argv[1]);
    return 2;
  }
  const std::string outDir = argv[2];
  AnnotationEditor::Callbacks callbacks;
  callbacks.done = [outDir](Bytes overlay, std::int32_t delay_cs) {
    WriteFile(outDir + "/overlay.bmp", overlay.data(), overlay.size());
    const std::string delay = std::to_string(delay_cs) + "\n";
    WriteFile(outDir + "/delay.txt", delay.data(), delay.size());
  };
  callbacks.closed = [outDir] { WriteFile(outDir + "/closed", "", 0); };
  auto* editor = new AnnotationEditor(frame, picture->image.width, picture->image.height,
                                      std::move(callbacks));
  editor->move(24, 24);
  return app.exec();
}
