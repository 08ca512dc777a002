// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/screen_wayland.h"

#include <QFile>
#include <QSaveFile>

#include "platform/wayland/pipewire_stream.h"
#include "platform/wayland/screencast_portal.h"

namespace {

// A desktop sends a frame when its screen changes. Whether the stream's first frame comes
// at once depends on the compositor; on a still screen it may wait for the next change, so
// Open waits this long for it, then goes on without it (captures fail until it comes).
constexpr std::chrono::seconds kFirstFrameWait{2};

QString ReadToken(const QString& path) {
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).trimmed();
}

void WriteToken(const QString& path, const QString& token) {
  if (path.isEmpty() || token.isEmpty()) return;
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(token.toUtf8());
    file.commit();
  }
}

}  // namespace

WaylandScreenSource::WaylandScreenSource(QString restore_token_path)
    : restore_token_path_(std::move(restore_token_path)) {}

WaylandScreenSource::~WaylandScreenSource() = default;

std::optional<Failure> WaylandScreenSource::Open() {
  // Until the screen is shared every call asks again: a chooser the user cancelled, or a
  // portal installed since, gets a second chance without a restart.
  if (stream_ == nullptr) {
    // The portal session must outlive the stream it feeds; it closes with this object.
    auto portal = std::make_unique<ScreenCastPortal>();
    ScreenCastPortal::Stream cast;
    if (!portal->Open(ReadToken(restore_token_path_), &cast)) {
      failure_ = portal->reason().toStdString();
    } else {
      WriteToken(restore_token_path_, portal->restoreToken());
      pointer_metadata_ = cast.cursor_metadata;
      auto stream = std::make_unique<PipeWireStream>();
      const bool connected = stream->Connect(cast.remote_fd, cast.node_id, cast.cursor_metadata,
                                             cast.width, cast.height);
      if (connected) stream->WaitForFrameAfter(0, kFirstFrameWait);
      const std::string error = stream->CurrentStatus().error;
      if (connected && error.empty()) {
        monitor_width_ = cast.width;
        monitor_height_ = cast.height;
        stream_ = std::move(stream);
        portal_ = std::move(portal);
      } else {
        failure_ = "没有收到屏幕画面（" + error + "）";
      }
    }
  }
  if (stream_ != nullptr) return std::nullopt;
  return Failure{Failure::What::kShareScreen, failure_};
}

bool WaylandScreenSource::PointerFromMetadata() const { return pointer_metadata_; }

QImage WaylandScreenSource::LatestFrame() const {
  if (!stream_) return {};
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels = stream_->CopyBgrxFrame(&width, &height);
  // Format_RGB32 is blue, green, red, unused in memory on a little-endian host.
  return QImage(pixels.data(), width, height, width * 4, QImage::Format_RGB32).copy();
}

int WaylandScreenSource::Width() const {
  if (!stream_) return 0;
  const int frame_width = stream_->CurrentStatus().width;
  return frame_width > 0 ? frame_width : monitor_width_;
}

int WaylandScreenSource::Height() const {
  if (!stream_) return 0;
  const int frame_height = stream_->CurrentStatus().height;
  return frame_height > 0 ? frame_height : monitor_height_;
}

int WaylandScreenSource::BitsPerPixel() const { return 32; }

bool WaylandScreenSource::GrabBgrBottomUp(int x, int y, int w, int h, std::uint8_t* out) {
  return stream_ && stream_->CopyBgrBottomUp(x, y, w, h, out);
}

ScreenPoint WaylandScreenSource::PointerPosition() {
  return stream_ ? stream_->CurrentStatus().pointer : ScreenPoint{};
}
