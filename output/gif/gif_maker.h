// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/rgb_image.h"

// Texts (comments, error texts) are byte strings in GBK; length limits count bytes.

// The settings structures and the disposal names are the builder's published interface and
// keep its spelling.
// NOLINTBEGIN(readability-identifier-naming)

// Animation-wide settings, passed to Create.
struct AnimationInfo {
  std::int16_t Width = 0;  // 0: the first frame added sets the logical width
  std::int16_t Depth = 0;  // 0: the first frame added sets the logical height
  bool LOOP = true;
  std::int16_t LoopCount = 0;     // 0 = endless
  std::uint8_t BgColorIndex = 0;  // ignored: the file's background index is always 0
  std::string exposition;         // animation comment, cut to 255 bytes when written
  std::int32_t FrameCount = 0;    // reader-side, ignored
  std::int16_t ColorNum = 0;      // reader-side, ignored
  bool Interlace = false;
  // Smaller files showing the same animation: each frame is written as the rectangle that
  // changed, unchanged frames add their delay to the frame before, and frames of at most 255
  // colours keep them exactly. Off: every frame whole, as the exact layout.
  bool Optimize = false;
};

// What a viewer does with a frame when its time is over.
enum DisposalMethod : std::uint8_t {
  没有定义 = 0,
  离开 = 1,
  恢复背景 = 2,
  恢复前景 = 3,
};

// Per-frame settings, passed to AddFrame.
struct FrameInfo {
  std::int16_t DelayTime = 60;  // 1/100 s
  std::int16_t Left = 0;
  std::int16_t Top = 0;
  std::uint8_t DisposalMethod = 没有定义;  // only the low 3 bits reach the file
  bool Transparency = false;               // palette index 0 becomes transparent
  std::uint8_t TransparencyIndex = 0;      // ignored: the index written is always 0
  std::int16_t Width = 0;                  // reader-side, ignored
  std::int16_t Depth = 0;                  // reader-side, ignored
  std::string exposition;                  // frame comment, kept cut to 255 bytes
  std::int16_t ColorNum = 0;               // reader-side, ignored
  bool Dither = false;                     // false: popularity palette; true: ordered dither
};

// NOLINTEND(readability-identifier-naming)

// What the builder keeps of a FrameInfo.
struct FrameRecord {
  std::uint16_t delay = 0;
  std::uint16_t left = 0;
  std::uint16_t top = 0;
  std::uint8_t disposal = 0;
  bool transparent = false;
  std::string comment;  // at most 255 bytes
};

// A frame after colour reduction: 8 bits per pixel, 256 palette colours (unused ones black).
struct IndexedFrame {
  int width = 0;
  int height = 0;
  std::uint8_t palette[256][3] = {};  // red, green, blue
  std::vector<std::uint8_t> indices;  // width * height, rows top-down
};

// The animated-GIF builder. Failures return false and leave a GBK text for GetError.
class GifMaker {
 public:
  GifMaker();
  ~GifMaker();
  GifMaker(const GifMaker&) = delete;
  GifMaker& operator=(const GifMaker&) = delete;

  bool Create(const AnimationInfo& info);
  void Clear();
  void Reset();
  // The picture comes from `path` when it is given (bytes are then ignored), else from `bytes`;
  // an argument left out is std::nullopt, which is not the same as an empty one.
  bool AddFrame(const FrameInfo& frame, const std::optional<std::string>& path,
                std::optional<std::span<const std::uint8_t>> bytes);
  // The same for a picture already in memory, as the recorder composes its frames.
  bool AddFrame(const FrameInfo& frame, const RgbImage& image);
  // Sets the delay of the frame added last, once its time on screen is known; nothing is
  // encoded again. For a frame that was not written because it showed nothing new, its share
  // of the delay of the frame before is replaced. False when there is no frame.
  bool SetLastFrameDelay(std::uint16_t delay_cs);
  // In the optimised layout, from the next frame on: a pixel counts as changed only where a
  // primary differs by more than `tolerance` from what it shows (pictures that went through
  // JPEG differ by its noise alone); 0, the default, counts any difference.
  void SetChangeTolerance(int tolerance);
  bool SaveGif(const std::string& path);
  std::string GetError() const;

  // From now on the frames of the animation just created go to a journal file at `path`
  // instead of memory (a recording's frames survive a crash there). False, with an error text,
  // when the file cannot be made or frames were added already.
  bool StartJournal(const std::string& path);
  // The animation a recorder left in the journal at `path`: its settings and every intact
  // frame (none for a recorder killed before its first); a frame whose delay was never recorded
  // shows for 1 s. False with an error text when there is no journal there, or nothing of it
  // can be read.
  bool OpenJournal(const std::string& path);
  // Copies the journal to a new file at `path` (its folder takes no more frames, or the file
  // was deleted) and goes on there; the old file is left to the caller. False with an error
  // text, and then the journal goes on where it was.
  bool MoveJournal(const std::string& path);
  // Whether the journal's file was deleted while it is open: the frames are still there for a
  // save, but a crash would lose them.
  bool JournalDeleted() const;

  bool IsCreated() const;
  // Frames written to the file (an unchanged frame in the optimised mode is not one).
  std::int32_t FrameCount() const;
  // How long the animation plays, in 1/100 s: the delays SaveGif would write, added up (a
  // journal is read through for it).
  std::int64_t Length_cs() const;

 private:
  struct Animation;
  std::unique_ptr<Animation> animation_;  // null while not created
};
