// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "screen/region_rect.h"

// A PipeWire video stream consumed on PipeWire's own thread (pw_thread_loop). It offers the
// 32-bit formats BGRx, BGRA, RGBx and RGBA in shared memory, and cursor metadata if asked to.
// Frames arrive only when the picture changes, so the latest one is kept and stays valid
// until the next one replaces it. All methods are safe to call from any one other thread.
class PipeWireStream {
 public:
  struct Status {
    int width = 0;  // of the latest frame; 0 before the first one
    int height = 0;
    // Counts the frames received; a picture that changed has a higher serial.
    std::uint64_t serial = 0;
    // True once the producer has reported the pointer in cursor metadata.
    bool has_pointer = false;
    ScreenPoint pointer;  // frame pixels, valid while has_pointer
    std::string error;    // non-empty once the stream has failed
  };

  PipeWireStream();
  ~PipeWireStream();
  PipeWireStream(const PipeWireStream&) = delete;
  PipeWireStream& operator=(const PipeWireStream&) = delete;

  // Connects to the node `node_id` of the PipeWire remote behind `remote_fd`, which it takes
  // over (-1: the daemon of the environment, as PIPEWIRE_REMOTE or the default socket name).
  // `width` and `height` are the size the producer announced (0: unknown). Cursor metadata
  // is asked for only with `cursor_metadata`: asking renegotiates the buffers, and a producer
  // that sends only on change may have sent its one frame into the old ones. False, with
  // Status().error set, when the connection cannot be made.
  bool Connect(int remote_fd, std::uint32_t node_id, bool cursor_metadata, int width = 0,
               int height = 0);

  Status CurrentStatus() const;

  // Waits until a frame with a serial above `serial` has arrived or the stream has failed.
  // True when such a frame is there.
  bool WaitForFrameAfter(std::uint64_t serial, std::chrono::milliseconds timeout) const;

  // Copies the rectangle (x, y, w, h) of the latest frame into `out` as 24-bit BMP rows:
  // bottom row first, blue, green, red, each row padded to a multiple of 4 bytes. False when
  // there is no frame yet or the rectangle does not lie wholly on it.
  bool CopyBgrBottomUp(int x, int y, int w, int h, std::uint8_t* out) const;

  // The whole latest frame as top-down rows of blue, green, red, unused (4 * width bytes
  // each); empty before the first frame.
  std::vector<std::uint8_t> CopyBgrxFrame(int* width, int* height) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
