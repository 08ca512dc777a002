// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/pipewire/desktop_sound.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

namespace {

// Nobody takes the buffers while a recording is paused: beyond this much sound the oldest go.
constexpr std::size_t kMaxWaitingSamples = std::size_t(5) * SoundBuffer::kRate;
// How long Start waits for the session manager to link the stream (about 0.1 s here), so that
// the recording has its sound from its first moment; a desktop without an output goes on
// silent after it.
constexpr auto kFirstBufferWait = std::chrono::milliseconds(500);

// pw_init runs once per process, even when several sources start, from any thread.
void InitPipeWireOnce() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// Fallback stamp in nanoseconds on the monotonic clock, the same unit as pw_time.now, so both
// divide alike below.
std::int64_t MonotonicNow_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

struct DesktopSound::Stream {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook streamListener{};
  pw_stream_events events = Events();  // PipeWire keeps a pointer to it

  std::mutex mutex;
  std::condition_variable firstBuffer;
  std::deque<SoundBuffer> waiting;  // guarded by mutex, like the two below
  std::size_t waitingSamples = 0;
  bool flowing = false;  // a buffer has come

  // The stream and core go under the loop lock, since the loop thread may be inside a callback;
  // the loop stops before the context it runs on is destroyed.
  ~Stream() {
    if (loop == nullptr) return;
    pw_thread_loop_lock(loop);
    if (stream != nullptr) pw_stream_destroy(stream);
    if (core != nullptr) pw_core_disconnect(core);
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    if (context != nullptr) pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
  }

  // On PipeWire's thread: every queued buffer is copied, stamped and handed back.
  void OnProcess() {
    // Drains every buffer ready in this cycle, not just one.
    while (pw_buffer* queued = pw_stream_dequeue_buffer(stream)) {
      const spa_buffer* buffer = queued->buffer;
      const spa_data& data = buffer->datas[0];
      SoundBuffer sound;
      // A buffer without mapped data or flagged corrupted leaves `sound` empty; it is still handed
      // back, then skipped.
      if (buffer->n_datas > 0 && data.data != nullptr && data.chunk != nullptr &&
          (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) == 0) {
        // Offset and size are clamped to maxsize. Example: offset 100, size 4000, maxsize 4096
        // give size 3996, 999 floats, cut to 998 so that only whole stereo frames (499) are kept.
        const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        const std::uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
        const auto* first =
            reinterpret_cast<const float*>(static_cast<const char*>(data.data) + offset);
        sound.samples.assign(
            first, first + size / sizeof(float) / SoundBuffer::kChannels * SoundBuffer::kChannels);
      }
      // Handed back as soon as it is copied, so PipeWire can refill it.
      pw_stream_queue_buffer(stream, queued);
      if (sound.samples.empty()) continue;
      pw_time time{};
      // A time of zero means the stream has no timing yet; the monotonic clock stands in.
      const bool timed = pw_stream_get_time_n(stream, &time, sizeof time) == 0 && time.now > 0;
      sound.captured_us = (timed ? time.now : MonotonicNow_ns()) / 1000;
      Keep(std::move(sound));
    }
  }

  // Runs on PipeWire's thread; the first buffer wakes Start's wait.
  void Keep(SoundBuffer sound) {
    std::lock_guard lock(mutex);
    if (!flowing) {
      flowing = true;
      firstBuffer.notify_all();
    }
    // Counts frames, not floats, the unit of kMaxWaitingSamples (5 × kRate frames, five seconds).
    waitingSamples += sound.samples.size() / SoundBuffer::kChannels;
    waiting.push_back(std::move(sound));
    // Whole buffers are dropped oldest first, so the queue may end a little under the limit.
    while (waitingSamples > kMaxWaitingSamples) {
      waitingSamples -= waiting.front().samples.size() / SoundBuffer::kChannels;
      waiting.pop_front();
    }
  }

  // Only the process callback is set; the other events stay null.
  static pw_stream_events Events() {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.process = [](void* self) { static_cast<Stream*>(self)->OnProcess(); };
    return events;
  }
};

DesktopSound::DesktopSound() = default;
DesktopSound::~DesktopSound() = default;

std::optional<Failure> DesktopSound::Start() {
  // Resetting stream_ tears down whatever was made so far, and TakeBuffers then returns nothing.
  const auto fail = [this](std::string why) {
    stream_.reset();
    return Failure{Failure::What::kRecordSound, std::move(why)};
  };
  InitPipeWireOnce();
  // A second Start replaces, and so destroys, the earlier stream.
  stream_ = std::make_unique<Stream>();
  Stream& s = *stream_;
  s.loop = pw_thread_loop_new("lumora-sound", nullptr);
  s.context =
      s.loop != nullptr ? pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0) : nullptr;
  if (s.context == nullptr || pw_thread_loop_start(s.loop) < 0)
    return fail("PipeWire cannot start its thread");
  pw_thread_loop_lock(s.loop);
  s.core = pw_context_connect(s.context, nullptr, 0);
  if (s.core == nullptr) {
    // errno is saved before the unlock, which may change it.
    const int error = errno;
    pw_thread_loop_unlock(s.loop);
    return fail(std::string("no PipeWire daemon answers (") + std::strerror(error) + ")");
  }
  // stream.capture.sink: the session manager links the monitor of the default output.
  s.stream =
      pw_stream_new(s.core, "Lumora Recorder",
                    pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                                      PW_KEY_MEDIA_ROLE, "Screen", PW_KEY_STREAM_CAPTURE_SINK,
                                      "true", PW_KEY_NODE_NAME, "lumora-desktop-sound", nullptr));
  // &s is the callback data OnProcess is reached through; the Stream lives on the heap, so that
  // address stays put.
  pw_stream_add_listener(s.stream, &s.streamListener, &s.events, &s);
  std::uint8_t podBuffer[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof(podBuffer));
  spa_audio_info_raw format{};
  format.format = SPA_AUDIO_FORMAT_F32;
  format.rate = SoundBuffer::kRate;
  format.channels = SoundBuffer::kChannels;
  format.position[0] = SPA_AUDIO_CHANNEL_FL;
  format.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
  // MAP_BUFFERS makes data.data a readable pointer in OnProcess; AUTOCONNECT leaves the choice of
  // source to the session manager.
  const int connected = pw_stream_connect(
      s.stream, PW_DIRECTION_INPUT, PW_ID_ANY,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      1);
  // Unlocked before waiting, or the loop thread could never run OnProcess to signal.
  pw_thread_loop_unlock(s.loop);
  if (connected < 0)
    return fail(std::string("the PipeWire stream cannot connect (") + spa_strerror(connected) +
                ")");
  std::unique_lock lock(s.mutex);
  // A timeout is not a failure: Start returns success and sound arrives whenever the link is made.
  s.firstBuffer.wait_for(lock, kFirstBufferWait, [&s] { return s.flowing; });
  return std::nullopt;
}

// Moves out the whole queue in arrival order and resets the frame count; empty when never started
// or failed.
std::vector<SoundBuffer> DesktopSound::TakeBuffers() {
  if (stream_ == nullptr) return {};
  std::lock_guard lock(stream_->mutex);
  std::vector<SoundBuffer> taken(std::make_move_iterator(stream_->waiting.begin()),
                                 std::make_move_iterator(stream_->waiting.end()));
  stream_->waiting.clear();
  stream_->waitingSamples = 0;
  return taken;
}
