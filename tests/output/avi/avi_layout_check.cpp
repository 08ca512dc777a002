// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/output/avi/avi_layout_check.h"

#include <gtest/gtest.h>

#include "tests/output/avi/riff_tree.h"

namespace {

// Keeps only the '00db' frame chunks of a 'movi' list, in file order, leaving out other chunks
// such as its 'ix00'.
std::vector<const RiffChunk*> FrameChunks(const RiffChunk& movi) {
  std::vector<const RiffChunk*> frames;
  for (const RiffChunk& chunk : movi.children) {
    if (chunk.id == "00db") frames.push_back(&chunk);
  }
  return frames;
}

// AVIMAINHEADER fields by byte offset. dwTotalFrames is checked against the first RIFF part's
// frames only; the full count is checked in 'dmlh'.
void ExpectMainHeader(const RiffFile& file, const RiffChunk& avih, const AviExpectation& e,
                      int frames_in_first_part) {
  const std::uint64_t d = avih.dataOffset();
  ASSERT_EQ(avih.size, 56u);
  // Integer division: at 3 frames a second this is 333,333 microseconds.
  EXPECT_EQ(file.U32(d + 0), 1'000'000u / std::uint32_t(e.rate)) << "dwMicroSecPerFrame";
  EXPECT_EQ(file.U32(d + 12) & 0x10, 0x10u) << "AVIF_HASINDEX";
  EXPECT_EQ(file.U32(d + 16), std::uint32_t(frames_in_first_part)) << "dwTotalFrames";
  EXPECT_EQ(file.U32(d + 24), 1u) << "dwStreams";
  EXPECT_EQ(file.U32(d + 28), std::uint32_t(e.stride * e.height)) << "dwSuggestedBufferSize";
  EXPECT_EQ(file.U32(d + 32), std::uint32_t(e.width));
  EXPECT_EQ(file.U32(d + 36), std::uint32_t(e.height));
}

// AVISTREAMHEADER fields by byte offset. The frame is raw, so there is no handler and no fixed
// sample size.
void ExpectStreamHeader(const RiffFile& file, const RiffChunk& strh, const AviExpectation& e) {
  ASSERT_EQ(strh.size, 56u);
  const std::uint64_t d = strh.dataOffset();
  EXPECT_EQ(file.FourCc(d), "vids");
  EXPECT_EQ(file.U32(d + 4), 0u) << "fccHandler";
  EXPECT_EQ(file.U32(d + 8), 0u) << "dwFlags";
  EXPECT_EQ(file.U32(d + 12), 0u) << "wPriority, wLanguage";
  EXPECT_EQ(file.U32(d + 16), 0u) << "dwInitialFrames";
  EXPECT_EQ(file.U32(d + 20), 1u) << "dwScale";
  EXPECT_EQ(file.U32(d + 24), std::uint32_t(e.rate)) << "dwRate";
  EXPECT_EQ(file.U32(d + 28), 0u) << "dwStart";
  EXPECT_EQ(file.U32(d + 32), std::uint32_t(e.frames)) << "dwLength";
  EXPECT_EQ(file.U32(d + 36), std::uint32_t(e.stride * e.height)) << "dwSuggestedBufferSize";
  EXPECT_EQ(file.U32(d + 40), 0u) << "dwQuality";
  EXPECT_EQ(file.U32(d + 44), 0u) << "dwSampleSize";
  EXPECT_EQ(file.U32(d + 48), 0u) << "rcFrame left, top";
  // rcFrame is four 16-bit values. Right (the width) sits in the low half of the word at offset 52
  // and bottom (the height) in the high half.
  EXPECT_EQ(file.U32(d + 52), std::uint32_t(e.width) | std::uint32_t(e.height) << 16)
      << "rcFrame right, bottom";
}

// The part's 'ix00' must list its frame chunks in order, as key frames.
void ExpectStandardIndex(const RiffFile& file, const RiffChunk& ix00,
                         const std::vector<const RiffChunk*>& frames, const AviExpectation& e) {
  const std::uint64_t d = ix00.dataOffset();
  // The first dword packs wLongsPerEntry in its low 16 bits and bIndexType in its top byte. Two
  // longs make each entry an offset plus a size.
  EXPECT_EQ(file.U32(d) & 0xFFFF, 2u) << "wLongsPerEntry";
  EXPECT_EQ(file.U32(d) >> 24, 1u) << "AVI_INDEX_OF_CHUNKS";
  ASSERT_EQ(file.U32(d + 4), frames.size()) << "nEntriesInUse";
  EXPECT_EQ(file.FourCc(d + 8), "00db");
  // The chunk is 24 header bytes (including qwBaseOffset at +12 and a reserved dword at +20) plus
  // 8 bytes per frame.
  EXPECT_EQ(ix00.size, 24 + 8 * frames.size());
  const std::uint64_t base = file.U64(d + 12);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::uint64_t entry = d + 24 + 8 * i;
    // An ix00 entry's offset plus qwBaseOffset points at the frame chunk's data, past its 8-byte
    // header.
    EXPECT_EQ(base + file.U32(entry), frames[i]->dataOffset()) << "ix00 entry " << i;
    EXPECT_EQ(file.U32(entry + 4), std::uint32_t(e.stride * e.height))
        << "ix00 entry " << i << " (top bit set would mean no key frame)";
  }
}

// 'idx1' offsets count from the 'movi' list type code.
void ExpectClassicIndex(const RiffFile& file, const RiffChunk& idx1, const RiffChunk& movi,
                        const std::vector<const RiffChunk*>& frames, const AviExpectation& e) {
  ASSERT_EQ(idx1.size, 16 * frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::uint64_t entry = idx1.dataOffset() + 16 * i;
    EXPECT_EQ(file.FourCc(entry), "00db");
    EXPECT_EQ(file.U32(entry + 4), 0x10u) << "AVIIF_KEYFRAME, idx1 entry " << i;
    // idx1 offsets, unlike ix00, point at the chunk's header. The count starts at the 'movi' type
    // code, 8 bytes into the LIST.
    EXPECT_EQ(movi.offset + 8 + file.U32(entry + 8), frames[i]->offset) << "idx1 entry " << i;
    EXPECT_EQ(file.U32(entry + 12), std::uint32_t(e.stride * e.height));
  }
}

}  // namespace

// Walks every RIFF part of the file in turn. The headers are read from the first part, and the
// frame count runs on across parts.
void ExpectAviLayout(const std::string& path, const AviExpectation& e) {
  const RiffFile file = ReadRiffFile(path);
  ASSERT_EQ(file.error, "");
  ASSERT_FALSE(file.top.empty());
  const RiffChunk& first = file.top[0];
  // The first part must be 'RIFF' of type 'AVI '. Every later part is an 'AVIX' extension.
  ASSERT_EQ(first.id + first.type, "RIFFAVI ");
  for (std::size_t part = 1; part < file.top.size(); ++part) {
    EXPECT_EQ(file.top[part].id + file.top[part].type, "RIFFAVIX") << "part " << part;
  }

  const RiffChunk* hdrl = first.Find("LIST", "hdrl");
  ASSERT_NE(hdrl, nullptr);
  const RiffChunk* strl = hdrl->Find("LIST", "strl");
  ASSERT_NE(strl, nullptr);
  const RiffChunk* strh = strl->Find("strh");
  const RiffChunk* strf = strl->Find("strf");
  const RiffChunk* indx = strl->Find("indx");
  const RiffChunk* avih = hdrl->Find("avih");
  const RiffChunk* odml = hdrl->Find("LIST", "odml");
  ASSERT_TRUE(strh && strf && indx && avih && odml);
  const RiffChunk* dmlh = odml->Find("dmlh");
  ASSERT_NE(dmlh, nullptr);

  ExpectStreamHeader(file, *strh, e);
  // The 'strf' chunk must be byte-for-byte the first frame's BITMAPINFOHEADER.
  EXPECT_EQ(file.Read(strf->dataOffset(), strf->size), e.infoHeader) << "strf";
  // Unlike avih, 'dmlh' carries the frame count of the whole file, across all parts.
  EXPECT_EQ(file.U32(dmlh->dataOffset()), std::uint32_t(e.frames)) << "dmlh dwTotalFrames";

  // The super index lists one 'ix00' per part, in order.
  const std::uint64_t sx = indx->dataOffset();
  // Each super index entry is 4 longs: an 8-byte qwOffset, a dwSize and a dwDuration. Type 0 marks
  // an index of indexes.
  EXPECT_EQ(file.U32(sx) & 0xFFFF, 4u) << "indx wLongsPerEntry";
  EXPECT_EQ(file.U32(sx) >> 24, 0u) << "AVI_INDEX_OF_INDEXES";
  // One entry per RIFF part, since each part has one 'ix00'.
  ASSERT_EQ(file.U32(sx + 4), file.top.size()) << "indx nEntriesInUse";
  EXPECT_EQ(file.FourCc(sx + 8), "00db");

  // Counts frames across all parts, so framePixels is indexed by the frame's place in the whole
  // file.
  int frame_number = 0;
  for (std::size_t part = 0; part < file.top.size(); ++part) {
    SCOPED_TRACE("part " + std::to_string(part));
    const RiffChunk& riff = file.top[part];
    const RiffChunk* movi = riff.Find("LIST", "movi");
    ASSERT_NE(movi, nullptr);
    const std::vector<const RiffChunk*> frames = FrameChunks(*movi);
    ASSERT_FALSE(frames.empty());
    // Only a part of one frame may pass the limit: a frame is never split.
    if (frames.size() > 1) {
      EXPECT_LE(riff.size + 8ull, e.riffLimit);
    }
    for (const RiffChunk* frame : frames) {
      ASSERT_EQ(frame->size, std::uint32_t(e.stride * e.height)) << "frame " << frame_number;
      if (!e.framePixels.empty()) {
        EXPECT_EQ(file.Read(frame->dataOffset(), frame->size), e.framePixels.at(frame_number))
            << "frame " << frame_number;
      }
      ++frame_number;
    }
    const RiffChunk* ix00 = movi->Find("ix00");
    ASSERT_NE(ix00, nullptr);
    ExpectStandardIndex(file, *ix00, frames, e);

    // Super index entries are 16 bytes each and start 24 bytes into 'indx', after its header.
    const std::uint64_t entry = sx + 24 + 16 * part;
    EXPECT_EQ(file.U64(entry), ix00->offset) << "indx qwOffset";
    // dwSize counts the 'ix00' chunk including its 8-byte header.
    EXPECT_EQ(file.U32(entry + 8), ix00->size + 8) << "indx dwSize";
    // dwDuration is the number of frames in that part.
    EXPECT_EQ(file.U32(entry + 12), frames.size()) << "indx dwDuration";

    const RiffChunk* idx1 = riff.Find("idx1");
    if (part == 0) {
      // The main header and 'idx1' are only checked in the first part, which is the only part
      // 'idx1' may appear in.
      ExpectMainHeader(file, *avih, e, int(frames.size()));
      ASSERT_NE(idx1, nullptr);
      ExpectClassicIndex(file, *idx1, *movi, frames, e);
    } else {
      EXPECT_EQ(idx1, nullptr) << "only the first part has idx1";
    }
  }
  // Every expected frame must be found, with none missing and none extra across the parts.
  EXPECT_EQ(frame_number, e.frames);
}
