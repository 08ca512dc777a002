// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <string>

// A fragmented MP4 work file (its header boxes 'ftyp' and 'moov', then a 'moof' and 'mdat' pair
// a fragment) that damage on the disk may have hit. A demuxer that meets a fragment whose box
// header is damaged reads nothing after it; the fragments here are found by their boxes
// instead, past the damage to the next 'moof' whose 'mdat' follows whole.
//
// Writes to `repaired` the header boxes and every whole fragment of the work file at `workPath`,
// when a damaged stretch lies before a whole fragment; true then. False, writing nothing, when
// the file needs no repair (a torn last fragment alone is no damage: readers stop there) or
// cannot be read or written.
bool CopyWholeFragments(const std::string& workPath, const std::string& repaired);
