// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "output/gif/gif_writer.h"

// The frames of one animation kept in a file instead of memory, appended as they are added, so
// that memory stays flat however long a recording runs and a crash loses no frame. The file
// holds the animation's settings, then a record for each frame (its settings and encoded
// picture) and a small record whenever the delay of the frame before becomes known. Every
// record starts with a marker and ends with a checksum: a reader passes over a torn or damaged
// one to the next intact record, so a kill in the middle of a write, or damage on the disk,
// loses only the records it hit. A journal whose settings record is damaged is read for its
// frames, with the picture as large as they reach and the other settings at their defaults.
class FrameJournal {
 public:
  FrameJournal() = default;
  FrameJournal(const FrameJournal&) = delete;
  FrameJournal& operator=(const FrameJournal&) = delete;
  ~FrameJournal();

  // Creates (or empties) the journal at `path` with the animation's settings; false with errno.
  bool Create(const std::string& path, const StreamSettings& settings);
  // Opens a journal a recorder left: its settings and intact frames; false when there is no
  // journal there, or nothing of it can be read. A frame whose delay was never recorded shows
  // for `missingDelay_cs`.
  bool Open(const std::string& path, std::uint16_t missingDelay_cs);

  // Each append reaches the file in one write; false with errno, and then the journal is as it
  // was before the call.
  bool AppendFrame(const EncodedFrame& frame);
  // Entries of the global table (r, g, b each) from `first_entry` on, which the frames after
  // use; Open gathers them into settings().global_palette.
  bool AppendGlobalColours(int first_entry, std::span<const std::uint8_t> rgb);
  bool AppendDelay(std::uint16_t delay_cs);

  // Copies the journal to a new file at `path` and goes on there; the old file is left to the
  // caller. False with errno, and then the journal goes on where it was.
  bool MoveTo(const std::string& path);
  // Whether the journal's file was deleted (it still works, but a crash would lose it).
  bool Deleted() const;

  const StreamSettings& settings() const { return settings_; }
  std::size_t frameCount() const { return frameCount_; }

  // The frames in order, each with its last recorded delay (`lastDelay_cs`, when given, for the
  // last frame), for WriteGifStream.
  class Reader : public FrameSequence {
   public:
    Reader(const FrameJournal& journal, std::optional<std::uint16_t> lastDelay_cs);
    std::size_t Count() const override { return journal_.frameCount_; }
    const EncodedFrame* Next() override;

   private:
    const FrameJournal& journal_;
    std::optional<std::uint16_t> lastDelay_cs_;
    std::uint64_t offset_;
    std::size_t read_ = 0;
    EncodedFrame frame_;
  };

 private:
  struct Record;
  bool Append(char tag, const Bytes& payload);
  // The record at `offset`, if it is whole and intact.
  std::optional<Record> ReadRecord(std::uint64_t offset) const;
  // Adds a global-colours record's entries to settings_; false when it is malformed.
  bool ApplyGlobalColours(const Bytes& payload);
  // The first intact record at or after `offset` (before end_): past damage, at the next marker.
  std::optional<Record> NextIntactRecord(std::uint64_t offset) const;
  // Where the next record marker at or after `from` starts, if there is one before end_.
  std::optional<std::uint64_t> NextMarker(std::uint64_t from) const;
  // The tag of the record at `offset`, without reading its payload; 0 at the end.
  char TagAt(std::uint64_t offset) const;

  int fd_ = -1;
  StreamSettings settings_;
  std::uint64_t firstFrameOffset_ = 0;
  std::uint64_t end_ = 0;  // just past the last whole record
  std::size_t frameCount_ = 0;
  std::optional<std::uint16_t> missingDelay_cs_;
  std::size_t markerBytes_ = 4;  // in front of every record: none in a version 1 journal
};
