// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// A PipeWire video source for tests: an output stream that drives its own graph and sends
// exactly the frames it is told to, in one 32-bit format, with or without cursor metadata.
class SyntheticProducer {
 public:
  struct Options {
    spa_video_format format = SPA_VIDEO_FORMAT_BGRx;
    int width = 64;
    int height = 48;
    int row_padding = 0;  // bytes after each row, so the stride is not 4 * width
    bool cursor_metadata = false;
    // The one size of pointer picture the metadata has room for, a side in pixels; GNOME's
    // compositor offers 384 and nothing else.
    int cursor_side = 16;
  };
  // One buffer to send: the picture (absent: an empty chunk, as a pointer-only update sends)
  // and the cursor metadata (absent: id 0, nothing new about the pointer).
  struct Buffer {
    // Pixel (x, y) as the 4 bytes of the stream's format.
    std::function<std::uint32_t(int x, int y)> pixel;
    bool corrupted = false;
    std::optional<std::pair<int, int>> pointer;
  };

  explicit SyntheticProducer(Options options);
  ~SyntheticProducer();

  // The node to connect to, once the stream is ready for a consumer; 0 on failure.
  std::uint32_t WaitForNode();
  // True once a consumer is linked and buffers flow.
  bool WaitUntilStreaming();
  // Queues one buffer and returns once the producer has queued it to PipeWire.
  bool Send(Buffer buffer);

  int Stride() const { return options_.width * 4 + options_.row_padding; }

 private:
  void OnParamChanged(std::uint32_t id, const spa_pod* param);
  void OnProcess();
  bool WaitFor(const std::function<bool()>& condition);

  Options options_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  spa_source* timer_ = nullptr;
  pw_stream_events events_{};

  std::mutex mutex_;
  std::condition_variable changed_;
  pw_stream_state state_ = PW_STREAM_STATE_UNCONNECTED;
  std::optional<Buffer> pending_;
  int sent_ = 0;
};
