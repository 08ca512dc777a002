// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <filesystem>
#include <string>

// Where the recorder keeps its intermediate files and settings file.
struct WorkFolderPlaces {
  std::filesystem::path programFolder;  // the folder that holds the executable
  std::string xdgCacheHome;             // $XDG_CACHE_HOME, empty when unset
  std::string home;                     // $HOME, empty when unset
};

// Creates (with all missing parents) and returns "<programFolder>/temp", or, when that folder
// cannot be created or written (a system-wide install), "<cache>/lumora/temp" with <cache> =
// xdgCacheHome or home + "/.cache". The result has no trailing separator. Returns the first
// choice uncreated when no place is usable: the later file steps then fail quietly.
std::string PrepareWorkFolder(const WorkFolderPlaces& places);

// "<cache>/lumora/temp" as above, not created; empty without a cache folder.
std::string CacheWorkFolder(const WorkFolderPlaces& places);

// Creates `folder` when it is missing and proves that it takes a file of `bytes` bytes (a full
// or read-only folder does not). access(W_OK) is not enough: it says yes to root on every
// folder, also on a read-only file system.
bool MakeWritableFolder(const std::filesystem::path& folder, std::size_t bytes = 1);

// The places of this process: the executable's folder and the environment.
WorkFolderPlaces CurrentWorkFolderPlaces(const std::filesystem::path& programFolder);
