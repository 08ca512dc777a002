#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Where a recording's frames wait on disk until it has been saved whole: a folder of its own in
// the work folder, "recording-XXXXXX". An AVI recording keeps its frame files there and lists
// each one in "frames.list" once it is complete (its file name and recorded time in
// microseconds, a line each); a GIF recording keeps its journal "frames.journal" there. A folder
// left by a crash or a kill is found again at the next start.
inline constexpr const char* kAviFrameList = "frames.list";
inline constexpr const char* kGifJournal = "frames.journal";

// Creates a new recording folder; empty when it cannot be made.
std::string CreateRecordingFolder(const std::string& workFolder);

// Stores one AVI frame file in the folder (made again if it has vanished) and lists it. Returns
// an empty text on success, else the reason for the user; a frame that failed leaves nothing.
std::string StoreAviFrame(const std::string& folder, const std::string& fileName,
                          const std::vector<std::uint8_t>& bmp, std::int64_t recorded_us);

// A recording that was never saved whole.
struct UnsavedRecording {
  std::string folder;
  bool gif = false;                    // a GIF journal; otherwise AVI frame files
  std::vector<std::string> aviFrames;  // the listed frame files that are still there
  std::int64_t aviRecorded_us = 0;     // the recorded time of the last listed frame
};

// The recording folders in the work folder, oldest first.
std::vector<UnsavedRecording> FindUnsavedRecordings(const std::string& workFolder);

// Deletes a recording folder with everything in it.
void RemoveRecordingFolder(const std::string& folder);
