// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "failure/failure.h"

// Where a recording's frames wait on disk until it has been saved whole: a folder of its own in
// the work folder, "recording-YYYYMMDD-HHMMSS-XXXXXX" after the local time it was made. An AVI
// recording keeps its frame files there and lists each one in "frames.list" once it is complete
// (its file name and recorded time in microseconds, a line each); a GIF recording keeps its
// journal "frames.journal" there; an MP4 or WebM recording its work file "video.mp4" or
// "video.webm", whose whole fragments are playable at any time. A folder left by a crash or a
// kill is found again at the next start, unless its "saved" file says that the recording was
// saved whole. The recorder that makes a folder holds it (an flock on the folder) until it
// removes it or ends, so that a recorder started meanwhile never offers (or deletes) a live one.
//
// When its folder stops taking frames, a recording goes on in a new folder (in the cache work
// folder when the work folder itself takes no writes) whose "continues" file names the folder
// before: an AVI recording's frames are those of both folders in order; a GIF journal is moved
// whole into the new folder, so the last folder's journal holds the recording.
inline constexpr const char* kAviFrameList = "frames.list";
inline constexpr const char* kGifJournal = "frames.journal";
inline constexpr const char* kContinuedFolder = "continues";
inline constexpr const char* kMp4WorkFile = "video.mp4";
inline constexpr const char* kWebMWorkFile = "video.webm";
inline constexpr const char* kSavedMarker = "saved";
// The folders saves of the recording wrote to, a line each, noted before each write began.
inline constexpr const char* kSaveTargets = "saving";
// Where the folders of a recording nothing could be read from are kept, in their work folder,
// for a week after they were set aside, then removed.
inline constexpr const char* kDamagedFolder = "damaged";
inline constexpr std::chrono::hours kDamagedKeptFor{7 * 24};

// Creates a new recording folder, which continues the recording of the folder `continues` when
// that is given; empty when it cannot be made. The folder is in use by this process until
// RemoveRecordingFolders deletes it or the process ends: nobody else offers or deletes it
// meanwhile.
std::string CreateRecordingFolder(const std::string& workFolder, const std::string& continues = {});

// Makes the recording folder again if somebody deleted it while its recording runs, held by this
// process like the one it replaces; true when it stands.
bool KeepRecordingFolder(const std::string& folder);

// Stores one AVI frame file in the folder (made again if it has vanished) and lists it; a frame
// that failed leaves nothing.
std::optional<Failure> StoreAviFrame(const std::string& folder, const std::string& fileName,
                                     const std::vector<std::uint8_t>& bmp,
                                     std::int64_t recorded_us);

// Marks the recording kept in `folder` (the last of its folders) as saved whole, or takes the
// mark back when a frame came after the save; false when the mark cannot be changed.
bool MarkRecordingSaved(const std::string& folder, bool saved);

// Notes in the recording's last folder, before a save to `target` begins, the folder the save
// writes its temporary file in, so that a next start removes what a kill in the middle of the
// save left there. False when the note cannot be written.
bool NoteSaveTarget(const std::string& folder, const std::string& target);

// A recording that was never saved whole.
struct UnsavedRecording {
  std::vector<std::string> folders;    // where it was kept, in order; the last one took it on
  std::string started;                 // local time of its start, "YYYYMMDD-HHMMSS"; or empty
  std::string gifJournal;              // a GIF recording's journal; empty for AVI frame files
  std::string videoFile;               // an MP4 or WebM recording's work file; else empty
  std::vector<std::string> aviFrames;  // the listed frame files that are still there
  std::int64_t aviRecorded_us = 0;     // the recorded time of the last listed frame
};

// The recordings kept in the recording folders of these work folders, oldest first; a
// recording that went on in another folder is found once, with all its folders. Folders with
// nothing to offer (no frame, or saved whole) are deleted, and so are damaged recordings set
// aside longer than kDamagedKeptFor; the temporary files their killed saves left are removed;
// recordings a process still records into (this one or another recorder) are passed over.
std::vector<UnsavedRecording> FindUnsavedRecordings(const std::vector<std::string>& workFolders);

// Moves the folders of a recording nothing can be read from into the "damaged" folder of their
// work folder, marked with the time they were set aside: nothing is deleted unread, and the
// recording is not offered again. False when a folder could not be moved (it then stays).
bool SetAsideDamagedRecording(const std::vector<std::string>& folders);

// This process records no more into these folders: a later search, here or in another process,
// may offer them.
void LetGoOfRecordingFolders(const std::vector<std::string>& folders);

// Deletes recording folders with everything in them.
void RemoveRecordingFolders(const std::vector<std::string>& folders);
