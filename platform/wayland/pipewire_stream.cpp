// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/wayland/pipewire_stream.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/pixel_rows.h"
#include "screen/bmp_stride.h"

namespace {

// The largest pointer picture the cursor metadata may carry, and its size in bytes. A producer
// offers one size, and buffers carry no metadata unless the range here holds it: GNOME's
// compositor offers room for 384 x 384 pixels.
constexpr int kMaxCursorSide = 512;
// This is the byte size of a cursor meta whose picture is side x side at 4 bytes per pixel, after
// the cursor and bitmap headers; side 64 gives the headers plus 16384 bytes.
constexpr int CursorMetaSize(int side) {
  return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4;
}

// pw_init runs once per process, however many streams connect.
void InitPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// A frame as kept: top-down rows of 4 bytes per pixel, no padding.
struct Frame {
  int width = 0;
  int height = 0;
  bool red_first = false;  // RGBx/RGBA rather than BGRx/BGRA
  std::vector<std::uint8_t> pixels;
};

}  // namespace

// This state is shared by two threads. PipeWire's thread runs the callbacks and alone touches
// format and incoming, while the caller's thread reads latest and status under mutex.
struct PipeWireStream::Impl {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  // The hooks link this object into PipeWire's listener lists. Impl lives on the heap behind
  // impl_, so their addresses stay fixed.
  spa_hook core_listener{};
  spa_hook stream_listener{};
  // PipeWire keeps pointers to these while the listeners are registered.
  pw_core_events core_events = CoreEvents();
  pw_stream_events stream_events = StreamEvents();

  // Connect sets this before the loop thread starts.
  bool cursor_metadata = false;
  // Written on PipeWire's thread only.
  spa_video_info_raw format{};
  Frame incoming;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  Frame latest;  // guarded by mutex, like status
  Status status;

  // Only the first reason is kept, so a later error does not hide the cause. The notify wakes
  // WaitForFrameAfter so it can stop waiting.
  void Fail(const std::string& reason) {
    {
      std::lock_guard lock(mutex);
      if (status.error.empty()) status.error = reason;
    }
    changed.notify_all();
  }

  // Formats other than raw video are ignored. The parsed format is what TakePicture reads the size
  // and channel order from.
  void OnFormat(const spa_pod* param) {
    std::uint32_t media_type = 0, media_subtype = 0;
    if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
        media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) {
      return;
    }
    spa_format_video_raw_parse(param, &format);
    if (!cursor_metadata) return;

    // Once a format is fixed, a Meta param asks for cursor metadata. It prefers room for a
    // 64-pixel side and accepts sizes from 1 up to kMaxCursorSide.
    std::uint8_t buffer[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64), CursorMetaSize(1),
                                 CursorMetaSize(kMaxCursorSide))))};
    pw_stream_update_params(stream, params, 1);
  }

  void TakeCursor(spa_buffer* buffer) {
    auto* cursor = static_cast<spa_meta_cursor*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
    // An id of 0 means the producer has nothing new to say about the pointer.
    if (!cursor || !spa_meta_cursor_is_valid(cursor)) return;
    std::lock_guard lock(mutex);
    status.has_pointer = true;
    status.pointer = {cursor->position.x, cursor->position.y};
  }

  // Copies the picture of `buffer` into `incoming`; false when it holds none.
  bool TakePicture(spa_buffer* buffer) {
    if (buffer->n_datas < 1) return false;
    const spa_data& data = buffer->datas[0];
    const int width = static_cast<int>(format.size.width);
    const int height = static_cast<int>(format.size.height);
    if (!data.data || !data.chunk || data.chunk->size == 0 || width <= 0 || height <= 0 ||
        (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
      return false;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    // A stride of 0 means tightly packed rows. Taking the offset modulo maxsize keeps the start
    // inside the mapped buffer.
    const std::size_t stride = data.chunk->stride > 0 ? data.chunk->stride : row_bytes;
    const std::size_t offset = data.chunk->offset % data.maxsize;
    // The last row must end inside maxsize. For 1920x1080 with a stride of 7680 and an offset of
    // 0, that needs 7680*1079+7680 = 8294400 bytes.
    if (stride < row_bytes || offset + stride * (height - 1) + row_bytes > data.maxsize) {
      return false;
    }
    incoming.width = width;
    incoming.height = height;
    incoming.red_first =
        format.format == SPA_VIDEO_FORMAT_RGBx || format.format == SPA_VIDEO_FORMAT_RGBA;
    // incoming holds the storage of the frame it was last swapped with, so resize usually reuses
    // its capacity.
    incoming.pixels.resize(row_bytes * height);
    const auto* src = static_cast<const std::uint8_t*>(data.data) + offset;
    for (int y = 0; y < height; ++y) {
      std::memcpy(incoming.pixels.data() + row_bytes * y, src + stride * y, row_bytes);
    }
    return true;
  }

  void OnProcess() {
    // Only the newest queued buffer matters; older ones go straight back.
    pw_buffer* newest = nullptr;
    while (pw_buffer* next = pw_stream_dequeue_buffer(stream)) {
      // Each older buffer goes back to the producer as soon as a newer one is dequeued.
      if (newest) pw_stream_queue_buffer(stream, newest);
      newest = next;
    }
    if (!newest) return;
    TakeCursor(newest->buffer);
    const bool has_picture = TakePicture(newest->buffer);
    // The buffer is requeued only after its pixels were copied into incoming.
    pw_stream_queue_buffer(stream, newest);
    {
      std::lock_guard lock(mutex);
      if (has_picture) {
        // latest gets the new picture, and incoming keeps the old storage for the next copy.
        std::swap(latest, incoming);
        status.width = latest.width;
        status.height = latest.height;
      }
      // The serial also grows for buffers that carry only cursor metadata, so waiters see pointer
      // moves too.
      ++status.serial;
    }
    changed.notify_all();
  }

  static pw_core_events CoreEvents() {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    // Only errors about the core object itself fail the stream; errors reported for other ids are
    // ignored.
    events.error = [](void* impl, std::uint32_t id, int, int res, const char* message) {
      if (id == PW_ID_CORE) {
        static_cast<Impl*>(impl)->Fail(std::string("PipeWire: ") + message + " (" +
                                       spa_strerror(res) + ")");
      }
    };
    return events;
  }

  static pw_stream_events StreamEvents() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void* impl, pw_stream_state, pw_stream_state state,
                              const char* error) {
      // Of all state changes, only the error state is recorded.
      if (state == PW_STREAM_STATE_ERROR) {
        static_cast<Impl*>(impl)->Fail(std::string("PipeWire stream: ") +
                                       (error ? error : "error"));
      }
    };
    events.param_changed = [](void* impl, std::uint32_t id, const spa_pod* param) {
      if (param && id == SPA_PARAM_Format) static_cast<Impl*>(impl)->OnFormat(param);
    };
    events.process = [](void* impl) { static_cast<Impl*>(impl)->OnProcess(); };
    return events;
  }
};

PipeWireStream::PipeWireStream() : impl_(std::make_unique<Impl>()) {}

PipeWireStream::~PipeWireStream() {
  Impl& s = *impl_;
  // When Connect was never called, the loop is null and there is nothing to release.
  if (!s.loop) return;
  // The stream and core are torn down under the loop lock so no callback runs while they are
  // destroyed. The thread is stopped before the context and the loop are destroyed.
  pw_thread_loop_lock(s.loop);
  if (s.stream) {
    pw_stream_disconnect(s.stream);
    pw_stream_destroy(s.stream);
  }
  if (s.core) pw_core_disconnect(s.core);
  pw_thread_loop_unlock(s.loop);
  pw_thread_loop_stop(s.loop);
  if (s.context) pw_context_destroy(s.context);
  pw_thread_loop_destroy(s.loop);
}

bool PipeWireStream::Connect(int remote_fd, std::uint32_t node_id, bool cursor_metadata, int width,
                             int height) {
  Impl& s = *impl_;
  s.cursor_metadata = cursor_metadata;
  InitPipeWireOnce();
  s.loop = pw_thread_loop_new("lumora-capture", nullptr);
  s.context = s.loop ? pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0) : nullptr;
  if (!s.context || pw_thread_loop_start(s.loop) < 0) {
    // Connect owns remote_fd, so it closes the descriptor on this early failure.
    if (remote_fd >= 0) close(remote_fd);
    s.Fail("PipeWire: cannot start its thread");
    return false;
  }
  // The loop thread is already running, so listeners and the stream are set up under its lock.
  pw_thread_loop_lock(s.loop);
  s.core = remote_fd >= 0 ? pw_context_connect_fd(s.context, remote_fd, nullptr, 0)
                          : pw_context_connect(s.context, nullptr, 0);
  if (!s.core) {
    pw_thread_loop_unlock(s.loop);
    s.Fail("PipeWire: cannot connect to the screen-cast stream");
    return false;
  }
  pw_core_add_listener(s.core, &s.core_listener, &s.core_events, &s);
  s.stream = pw_stream_new(s.core, "Lumora Recorder",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  pw_stream_add_listener(s.stream, &s.stream_listener, &s.stream_events, &s);

  // Concrete formats only: a choice the producer cannot fix leaves the negotiation hanging.
  std::uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  // The preferred size is the announced one, or 1920x1080 when none was given. The 1..16384 range
  // lets the producer pick another.
  spa_rectangle size = SPA_RECTANGLE(width > 0 ? static_cast<std::uint32_t>(width) : 1920u,
                                     height > 0 ? static_cast<std::uint32_t>(height) : 1080u);
  spa_rectangle min_size = SPA_RECTANGLE(1, 1), max_size = SPA_RECTANGLE(16384, 16384);
  // The preferred rate is 30/1, and anything from 0 to 1000 is accepted.
  spa_fraction rate = SPA_FRACTION(30, 1), min_rate = SPA_FRACTION(0, 1),
               max_rate = SPA_FRACTION(1000, 1);
  const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                             SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &min_size, &max_size),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &min_rate, &max_rate)))};
  // AUTOCONNECT links the stream to node_id. MAP_BUFFERS maps the memory, so TakePicture can read
  // data.data directly.
  const int result = pw_stream_connect(
      s.stream, PW_DIRECTION_INPUT, node_id,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      1);
  pw_thread_loop_unlock(s.loop);
  // On failure the stream that was created stays in Impl, and the destructor releases it.
  if (result < 0) {
    s.Fail(std::string("PipeWire: cannot connect the stream (") + spa_strerror(result) + ")");
    return false;
  }
  return true;
}

PipeWireStream::Status PipeWireStream::CurrentStatus() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->status;
}

bool PipeWireStream::WaitForFrameAfter(std::uint64_t serial,
                                       std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  const Status& status = impl_->status;
  // The wait ends early if the stream fails. The result is checked again afterwards, so a timeout
  // or a failure yields false unless a frame had arrived.
  impl_->changed.wait_for(lock, timeout, [&] {
    return !status.error.empty() || (status.serial > serial && status.width > 0);
  });
  return status.serial > serial && status.width > 0;
}

bool PipeWireStream::CopyBgrBottomUp(int x, int y, int w, int h, std::uint8_t* out) const {
  std::lock_guard lock(impl_->mutex);
  const Frame& frame = impl_->latest;
  // The rectangle must lie wholly inside the frame. With a width of 1920, x=1900 and w=40 reach
  // 1940 and fail; with no frame, the width is 0 and every request fails.
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > frame.width || y + h > frame.height) {
    return false;
  }
  // Each output row is padded to a multiple of 4 bytes. For example, w=5 packs 15 bytes, and the
  // memset below zeroes the rest of the row.
  const std::size_t stride = BmpStride(24, w);
  // The packer is chosen by the frame's channel order.
  const auto pack = frame.red_first ? PackRgbxRow : PackBgrxRow;
  for (int row = 0; row < h; ++row) {
    const std::uint8_t* src =
        frame.pixels.data() + (static_cast<std::size_t>(y + row) * frame.width + x) * 4;
    // Rows are written bottom-up, so source row 0 of the rectangle lands in the last output row.
    std::uint8_t* dst = out + stride * (h - 1 - row);
    pack(src, dst, w);
    std::memset(dst + 3 * w, 0, stride - 3 * static_cast<std::size_t>(w));
  }
  return true;
}

std::vector<std::uint8_t> PipeWireStream::CopyBgrxFrame(int* width, int* height) const {
  std::lock_guard lock(impl_->mutex);
  const Frame& frame = impl_->latest;
  *width = frame.width;
  *height = frame.height;
  // The pixels are copied under the lock. For RGBx and RGBA frames, bytes 0 and 2 of each pixel
  // swap to give blue first; before any frame this returns an empty vector with a width and height
  // of 0.
  std::vector<std::uint8_t> pixels = frame.pixels;
  if (frame.red_first) {
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
  }
  return pixels;
}
