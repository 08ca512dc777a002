// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <filesystem>
#include <string>

// Where the recorder may keep its settings file and recordings, from the environment.
struct WorkFolderPlaces {
  std::string workFolder;    // $LUMORA_WORK_FOLDER: replaces the state folder; empty when unset
  std::string xdgStateHome;  // $XDG_STATE_HOME, empty when unset
  std::string xdgCacheHome;  // $XDG_CACHE_HOME, empty when unset
  std::string home;          // $HOME, empty when unset
  std::string display;       // the display recorded, ":0" or "wayland-0"
};

// The folders the recorder works in, all the user's own (mode 0700).
struct WorkFolder {
  std::string settings;    // holds ScreenRecord.ini: "<state>/lumora" or $LUMORA_WORK_FOLDER
  std::string recordings;  // this display's recordings and work files: "<settings>/<display>"
  // This display's folder in "<cache>/lumora", where a recording moves on when `recordings`
  // stops taking writes; empty when that is `recordings` itself.
  std::string cache;
  // Why the first choice was not used (English), empty when it was.
  std::string refusal;
};

// Creates the work folder and this display's folder in it, or, when either is refused (owned by
// another user, writable by others, not a folder, or taking no file), the same pair in the cache
// folder. Nothing is ever made beside the program. When no place is usable the first choice is
// returned uncreated: the later file steps then fail quietly.
WorkFolder PrepareWorkFolder(const WorkFolderPlaces& places);

// The name of a display's folder: ":0.0" → ":0" (the screen number left out), and a '/' (a
// socket path) becomes '_'; "none" for an empty name.
std::string DisplayFolderName(const std::string& display);

// Creates `folder` (and its missing parents, each 0700) when it is missing and proves that it
// takes a file of `bytes` bytes (a full or read-only folder does not). access(W_OK) is not
// enough: it says yes to root on every folder, also on a read-only file system. The proof is a
// file of a name nobody can foresee, made exclusively, so no link planted in the folder is
// followed.
bool MakeWritableFolder(const std::filesystem::path& folder, std::size_t bytes = 1);

// Creates the folder and its missing parents, each 0700 as the base-directory rules ask; true
// when it is a folder.
bool MakePrivateFolders(const std::filesystem::path& folder);

// The places of this process for the display `display` (from the environment).
WorkFolderPlaces CurrentWorkFolderPlaces(const std::string& display);
