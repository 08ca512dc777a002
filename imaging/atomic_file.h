// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>
#include <span>
#include <string>

// A file written under a temporary name in its target's folder and renamed over the target
// only once it is complete and on disk, so the target is never seen half-written and a failed
// write leaves an existing file as it was. An uncommitted temporary file is removed. A file
// saved over keeps its mode (and its owner where the user may). A device or a pipe is written
// in place; a pipe without a reader is refused (ENXIO) rather than waited for.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Creates the temporary file, open for writing; false (with errno) when it cannot be made.
  bool Create(const std::string& target);
  // The temporary file's descriptor while it is open; -1 otherwise.
  int fd() const { return fd_; }
  // Whether the target is written in place (a device or a pipe), not replaced.
  bool InPlace() const { return fd_ >= 0 && temporary_.empty(); }
  // Writes the data to disk, closes the file and renames it over the target. False (with errno)
  // on any failure: the temporary file is then gone and the target untouched.
  bool Commit();
  // Closes and removes the temporary file; the target is untouched.
  void Discard();

 private:
  bool OpenInPlace(bool pipe);

  int fd_ = -1;
  std::string target_;
  std::string temporary_;
};

// The name of every temporary file starts so, followed by six random letters or digits.
inline constexpr const char* kTemporaryPrefix = ".lumora-";

// Removes the temporary files in `folder` that a writer killed in the middle of its write left:
// this user's files with the temporary name that no writer holds open. A file being written is
// held from just after its creation until it was renamed or removed.
void RemoveLeftTemporaryFiles(const std::string& folder);

// Replaces the file with exactly these bytes through an AtomicFile; false (with errno) when that
// failed, and then the file is as it was.
bool ReplaceFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);

// Makes a write past the file-size limit fail with EFBIG instead of ending the process, so a
// too-large output is reported like any other failed write.
void IgnoreFileSizeSignal();
