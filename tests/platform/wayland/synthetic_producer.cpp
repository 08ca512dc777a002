// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/platform/wayland/synthetic_producer.h"

#include <spa/buffer/meta.h>

#include <chrono>
#include <cstring>

// Sets up the loop, context, drive timer and output stream. If the core cannot connect, stream_
// stays null: the timer still fires but triggers nothing, and WaitForNode returns 0.
SyntheticProducer::SyntheticProducer(Options options) : options_(options) {
  pw_init(nullptr, nullptr);
  loop_ = pw_thread_loop_new("test-producer", nullptr);
  context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
  pw_thread_loop_start(loop_);
  // The loop thread is already running, so this lock keeps it from dispatching the timer or stream
  // events until the constructor unlocks at its end.
  pw_thread_loop_lock(loop_);
  // Like a real screen source, the producer drives the graph on a clock; a buffer is sent in
  // the cycle after the one that queued it.
  timer_ = pw_loop_add_timer(
      pw_thread_loop_get_loop(loop_),
      [](void* self, std::uint64_t) {
        auto* producer = static_cast<SyntheticProducer*>(self);
        // As the graph's driver the stream runs a cycle only when triggered, so each tick of this
        // timer is what makes OnProcess run.
        if (producer->stream_) pw_stream_trigger_process(producer->stream_);
      },
      this);
  // 10'000'000 ns is 10 ms, about 100 cycles a second; the same value is the first expiry and the
  // interval, and false makes it relative to now.
  timespec period{0, 10'000'000};
  pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer_, &period, &period, false);
  core_ = pw_context_connect(context_, nullptr, 0);
  if (core_) {
    stream_ = pw_stream_new(core_, "test-screen",
                            pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
    events_.version = PW_VERSION_STREAM_EVENTS;
    // Only the new state is kept; it is stored under mutex_ so that WaitFor's condition, read
    // under the same mutex, sees it when woken.
    events_.state_changed = [](void* self, pw_stream_state, pw_stream_state state, const char*) {
      auto* producer = static_cast<SyntheticProducer*>(self);
      {
        std::lock_guard lock(producer->mutex_);
        producer->state_ = state;
      }
      producer->changed_.notify_all();
    };
    events_.param_changed = [](void* self, std::uint32_t id, const spa_pod* param) {
      static_cast<SyntheticProducer*>(self)->OnParamChanged(id, param);
    };
    events_.process = [](void* self) { static_cast<SyntheticProducer*>(self)->OnProcess(); };
    pw_stream_add_listener(stream_, &listener_, &events_, this);

    // The format pod lives in this stack buffer and is only needed until pw_stream_connect, in the
    // same scope.
    std::uint8_t pod[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof(pod));
    spa_rectangle size = SPA_RECTANGLE(static_cast<std::uint32_t>(options_.width),
                                       static_cast<std::uint32_t>(options_.height));
    // A 0/1 framerate names no fixed rate: frames go out only when Send supplies one.
    spa_fraction rate = SPA_FRACTION(0, 1);
    // A single EnumFormat with exactly one format and one size, so a consumer has nothing else to
    // pick.
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(options_.format),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)))};
    // MAP_BUFFERS has each buffer mapped, so data.data in OnProcess is a usable pointer.
    pw_stream_connect(
        stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
        1);
  }
  pw_thread_loop_unlock(loop_);
}

// The timer goes first so it cannot trigger a destroyed stream; the loop is stopped before the
// context built on it is destroyed.
SyntheticProducer::~SyntheticProducer() {
  pw_thread_loop_lock(loop_);
  pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
  if (stream_) pw_stream_destroy(stream_);
  if (core_) pw_core_disconnect(core_);
  pw_thread_loop_unlock(loop_);
  pw_thread_loop_stop(loop_);
  pw_context_destroy(context_);
  pw_thread_loop_destroy(loop_);
}

// Runs once the consumer fixes the format and answers with the buffer layout and, if asked, room
// for cursor metadata.
void SyntheticProducer::OnParamChanged(std::uint32_t id, const spa_pod* param) {
  if (!param || id != SPA_PARAM_Format) return;
  std::uint8_t pod[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof(pod));
  const spa_pod* params[2];
  std::uint32_t count = 0;
  // 4 buffers preferred within 2 to 8, one memfd block each of Stride() × height bytes; e.g. 64 ×
  // 48 with padding 4 gives stride 260 and size 12480.
  params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
      SPA_PARAM_BUFFERS_size, SPA_POD_Int(Stride() * options_.height), SPA_PARAM_BUFFERS_stride,
      SPA_POD_Int(Stride()), SPA_PARAM_BUFFERS_dataType, SPA_POD_Int(1 << SPA_DATA_MemFd)));
  // Cursor struct plus bitmap header plus a square of 4-byte pixels: side 16 adds 1024 bytes.
  if (options_.cursor_metadata) {
    params[count++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) +
                    options_.cursor_side * options_.cursor_side * 4)));
  }
  pw_stream_update_params(stream_, params, count);
}

// At most one buffer goes out per cycle; with nothing pending the cycle sends nothing.
void SyntheticProducer::OnProcess() {
  std::optional<Buffer> buffer;
  {
    std::lock_guard lock(mutex_);
    buffer.swap(pending_);
  }
  if (!buffer) return;
  pw_buffer* pw = pw_stream_dequeue_buffer(stream_);
  if (!pw) {
    std::lock_guard lock(mutex_);
    // With no free PipeWire buffer the frame is kept, so Send keeps waiting rather than losing it.
    pending_.swap(buffer);  // tried again at the next cycle
    return;
  }
  spa_buffer* spa = pw->buffer;
  spa_data& data = spa->datas[0];
  data.chunk->offset = 0;
  data.chunk->stride = Stride();
  data.chunk->flags = buffer->corrupted ? SPA_CHUNK_FLAG_CORRUPTED : SPA_CHUNK_FLAG_NONE;
  // Size stays 0 unless pixels are written, so a Buffer without pixel goes out as an empty chunk.
  data.chunk->size = 0;
  if (buffer->pixel && data.data) {
    auto* bytes = static_cast<std::uint8_t*>(data.data);
    // The 0xEE fill leaves row padding recognisable: with padding 4, bytes 256 to 259 of each
    // 64-pixel row stay 0xEE.
    std::memset(bytes, 0xEE, static_cast<std::size_t>(Stride()) * options_.height);
    for (int y = 0; y < options_.height; ++y) {
      for (int x = 0; x < options_.width; ++x) {
        const std::uint32_t value = buffer->pixel(x, y);
        std::memcpy(bytes + y * Stride() + x * 4, &value, 4);
      }
    }
    data.chunk->size = Stride() * options_.height;
  }
  // Present only when the consumer accepted the cursor meta; hotspot is fixed at (3, 2) and
  // bitmap_offset 0 attaches no pointer picture.
  if (auto* cursor = static_cast<spa_meta_cursor*>(
          spa_buffer_find_meta_data(spa, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
    cursor->id = buffer->pointer ? 1 : 0;
    if (buffer->pointer) {
      cursor->position.x = buffer->pointer->first;
      cursor->position.y = buffer->pointer->second;
      cursor->hotspot.x = 3;
      cursor->hotspot.y = 2;
    }
    cursor->bitmap_offset = 0;
  }
  pw_stream_queue_buffer(stream_, pw);
  {
    std::lock_guard lock(mutex_);
    // Counted after queueing, so a Send that returns has its frame already handed to PipeWire.
    ++sent_;
  }
  changed_.notify_all();
}

bool SyntheticProducer::WaitFor(const std::function<bool()>& condition) {
  std::unique_lock lock(mutex_);
  // Gives up after 20 s; the result is the condition's last value, false on timeout.
  return changed_.wait_for(lock, std::chrono::seconds(20), condition);
}

std::uint32_t SyntheticProducer::WaitForNode() {
  // No stream means the core never connected; 0 is the single failure value.
  if (!stream_) return 0;
  if (!WaitFor([&] {
        return state_ == PW_STREAM_STATE_PAUSED || state_ == PW_STREAM_STATE_STREAMING;
      })) {
    return 0;
  }
  // The stream belongs to the loop thread, so its node id is read under the loop lock;
  // SPA_ID_INVALID is mapped to 0 below.
  pw_thread_loop_lock(loop_);
  const std::uint32_t node = pw_stream_get_node_id(stream_);
  pw_thread_loop_unlock(loop_);
  return node == SPA_ID_INVALID ? 0 : node;
}

bool SyntheticProducer::WaitUntilStreaming() {
  return WaitFor([&] { return state_ == PW_STREAM_STATE_STREAMING; });
}

// Replaces any frame not yet sent and waits for the count to pass its value at the call: after
// three sends, target is 4.
bool SyntheticProducer::Send(Buffer buffer) {
  int target = 0;
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(buffer);
    target = sent_ + 1;
  }
  return WaitFor([&] { return sent_ >= target; });
}
