// The decoded picture buffer on its own: sliding window, reference lists of
// P and B slices, list modification, bumping, IDR and memory management.

#include <gtest/gtest.h>

#include "video/h264/dpb.hpp"

namespace dravelin::video {
namespace h264_dpb_test {

using h264::Dpb;
using h264::DpbEntry;
using h264::Marking;
using h264::SliceHeader;
using h264::SliceType;

std::shared_ptr<const h264::DecodedPicture> picture(std::uint32_t id, std::int32_t poc = 0) {
  auto p = std::make_shared<h264::DecodedPicture>();
  p->picture_id = id;
  p->poc = poc;
  return p;
}

const auto kInfo = std::make_shared<const h264::PictureInfo>();

DpbEntry entry(std::uint32_t id, std::int32_t frame_num, std::int32_t poc, Marking marking = Marking::ShortTerm,
               std::int32_t long_term_idx = 0) {
  DpbEntry e;
  e.picture = picture(id, poc);
  e.info = kInfo;
  e.poc = poc;
  e.frame_num = frame_num;
  e.marking = marking;
  e.long_term_frame_idx = long_term_idx;
  return e;
}

SliceHeader slice(SliceType type, std::uint32_t frame_num, std::uint32_t l0 = 0, std::uint32_t l1 = 0) {
  SliceHeader h;
  h.type = type;
  h.frame_num = frame_num;
  h.num_ref_idx_l0_active = l0;
  h.num_ref_idx_l1_active = l1;
  h.nal_ref_idc = 1;
  return h;
}

std::vector<std::uint32_t> ids(const h264::RefPicList& list) {
  std::vector<std::uint32_t> out;
  for (const auto& e : list) out.push_back(e.picture->picture_id);
  return out;
}

std::vector<std::int32_t> pocs(const std::vector<h264::OutputEntry>& out) {
  std::vector<std::int32_t> v;
  for (const auto& e : out) v.push_back(e.poc);
  return v;
}

}  // namespace h264_dpb_test

using namespace h264_dpb_test;

TEST(H264Dpb, SlidingWindowUnmarksTheSmallestFrameNumWrap) {
  Dpb dpb;
  dpb.entries = {entry(1, 14, 0), entry(2, 15, 2), entry(3, 0, 4)};
  dpb.sliding_window(1, 16, 3);
  ASSERT_EQ(dpb.entries.size(), 2u);
  EXPECT_EQ(dpb.entries[0].frame_num, 15);
  EXPECT_EQ(dpb.entries[1].frame_num, 0);
}

TEST(H264Dpb, InitialListsOfPAndBSlices) {
  Dpb p;
  p.entries = {entry(3, 3, 0), entry(1, 1, 0), entry(9, 0, 0, Marking::LongTerm, 0), entry(2, 2, 0)};
  const auto lists = p.ref_pic_lists(slice(SliceType::P, 4, 4), 0, 16);
  ASSERT_TRUE(lists.has_value());
  EXPECT_EQ(ids(lists->first), (std::vector<std::uint32_t>{3, 2, 1, 9}));
  EXPECT_TRUE(lists->first[3].long_term);
  EXPECT_TRUE(lists->second.empty());

  Dpb b;
  b.entries = {entry(2, 0, 2), entry(10, 3, 10), entry(4, 1, 4), entry(8, 2, 8)};
  const auto bl = b.ref_pic_lists(slice(SliceType::B, 4, 4, 4), 6, 16);
  ASSERT_TRUE(bl.has_value());
  EXPECT_EQ(ids(bl->first), (std::vector<std::uint32_t>{4, 2, 8, 10}));
  EXPECT_EQ(ids(bl->second), (std::vector<std::uint32_t>{8, 10, 4, 2}));

  // One reference before and none after: equal lists of one, no swap;
  // two before only: list 1 swaps its first two.
  Dpb one;
  one.entries = {entry(1, 0, 0)};
  const auto ol = one.ref_pic_lists(slice(SliceType::B, 1, 1, 1), 6, 16);
  EXPECT_EQ(ids(ol->first), ids(ol->second));
  Dpb two;
  two.entries = {entry(1, 0, 0), entry(2, 1, 2)};
  const auto tl = two.ref_pic_lists(slice(SliceType::B, 2, 2, 2), 6, 16);
  EXPECT_EQ(ids(tl->first), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(ids(tl->second), (std::vector<std::uint32_t>{1, 2}));

  // Four slots over two references: the empty slots repeat the first entry.
  const auto padded = two.ref_pic_lists(slice(SliceType::P, 2, 4), 0, 16);
  EXPECT_EQ(ids(padded->first), (std::vector<std::uint32_t>{2, 1, 2, 2}));
}

TEST(H264Dpb, ListModification) {
  Dpb dpb;
  dpb.entries = {entry(1, 1, 0), entry(2, 2, 0), entry(3, 3, 0), entry(7, 0, 0, Marking::LongTerm, 5)};
  SliceHeader h = slice(SliceType::P, 4, 3);
  // Picture 1 (PicNum 1 = 4 - 3) first, then long-term 5; the other copies
  // move up and the list is cut back to three.
  h.modifications_l0 = {{0, 2}, {2, 5}};
  const auto lists = dpb.ref_pic_lists(h, 0, 16);
  ASSERT_TRUE(lists.has_value());
  EXPECT_EQ(ids(lists->first), (std::vector<std::uint32_t>{1, 7, 3}));
  // A difference of 2^32 names no picture and changes nothing.
  h.modifications_l0 = {{1, 0xFFFFFFFFu}};
  EXPECT_EQ(ids(dpb.ref_pic_lists(h, 0, 16)->first), (std::vector<std::uint32_t>{3, 2, 1}));
  h.num_ref_idx_l0_active = 1;
  h.modifications_l0 = {{0, 0}, {0, 0}};
  const auto too_many = dpb.ref_pic_lists(h, 0, 16);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().display(), "invalid bitstream: too many ref_pic_list_modification entries");
}

TEST(H264Dpb, OutputOrderIdrAndNonReferencePictures) {
  Dpb dpb;
  dpb.size = 2;
  dpb.waiting_limit = 2;
  std::vector<h264::OutputEntry> out;
  dpb.store_picture(slice(SliceType::P, 0), picture(1), 4, 16, 1, kInfo, out);
  dpb.store_picture(slice(SliceType::P, 1), picture(2), 8, 16, 1, kInfo, out);
  EXPECT_TRUE(out.empty());
  // A non-reference picture older than all waiting ones leaves at once.
  SliceHeader b = slice(SliceType::B, 2);
  b.nal_ref_idc = 0;
  dpb.store_picture(b, picture(3), 2, 16, 1, kInfo, out);
  EXPECT_EQ(pocs(out), (std::vector<std::int32_t>{2}));
  out.clear();
  std::vector<h264::OutputEntry> flushed;
  dpb.flush_idr(false, flushed);
  EXPECT_EQ(pocs(flushed), (std::vector<std::int32_t>{4, 8}));
  EXPECT_TRUE(dpb.entries.empty());

  dpb.store_picture(slice(SliceType::P, 0), picture(4), 0, 16, 1, kInfo, out);
  dpb.flush_idr(true, out);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(dpb.entries.empty());
}

TEST(H264Dpb, Mmco5OutputsEverythingBeforeThePicture) {
  Dpb dpb;
  std::vector<h264::OutputEntry> out;
  dpb.store_picture(slice(SliceType::P, 0), picture(1), 4, 16, 4, kInfo, out);
  dpb.store_picture(slice(SliceType::P, 1), picture(2), 2, 16, 4, kInfo, out);
  SliceHeader h = slice(SliceType::P, 2);
  h.adaptive_ref_pic_marking_mode_flag = true;
  h.mmcos = {{5, 0, 0, 0, 0}};
  dpb.store_picture(h, picture(3), 0, 16, 4, kInfo, out);
  EXPECT_EQ(pocs(out), (std::vector<std::int32_t>{2, 4}));
  ASSERT_EQ(dpb.entries.size(), 1u);
  EXPECT_EQ(dpb.entries[0].frame_num, 0);
}

// Every picture made long-term under a fresh index (operation 6), or a
// short-term one moved to a fresh index (operation 3), would stay a
// reference for ever: the buffer keeps at most max_num_ref_frames
// references, giving up the smallest long-term indices.
TEST(H264Dpb, FreshLongTermIndicesDoNotPinEveryPicture) {
  for (const std::uint32_t op : {6u, 3u}) {
    SCOPED_TRACE(op);
    Dpb dpb;
    std::vector<h264::OutputEntry> out;
    for (std::uint32_t n = 0; n < 40; ++n) {
      SliceHeader h = slice(SliceType::P, n % 16);
      h.adaptive_ref_pic_marking_mode_flag = true;
      h.mmcos = {{op, 0, 0, n, 0}};  // op 3 moves the previous picture to index n
      dpb.store_picture(h, picture(n + 1), std::int32_t(2 * n), 16, 3, kInfo, out);
      std::size_t refs = 0;
      for (const auto& e : dpb.entries) refs += e.marking != Marking::Unused;
      ASSERT_LE(refs, 3u) << n;
    }
    std::vector<std::int32_t> long_term;
    for (const auto& e : dpb.entries) {
      if (e.marking == Marking::LongTerm) long_term.push_back(e.long_term_frame_idx);
    }
    EXPECT_EQ(long_term.back(), 39);
    EXPECT_LE(dpb.entries.size(), 16u + 3u);
  }
}

TEST(H264Dpb, GapFillMakesPlaceholdersOnlyForTheLastReferences) {
  Dpb dpb;
  dpb.entries = {entry(1, 0, 0)};
  std::uint32_t made = 0;
  std::vector<std::uint32_t> reported;
  dpb.fill_frame_num_gap(
      0, 60000, 65536, 2,
      [&] {
        ++made;
        return h264::Placeholder{picture(100 + made), kInfo};
      },
      [&](std::uint32_t v) { reported.push_back(v); });
  EXPECT_EQ(made, 2u);
  ASSERT_EQ(reported.size(), 59999u);
  EXPECT_EQ(reported.front(), 1u);
  EXPECT_EQ(reported.back(), 59999u);
  // As after filling every value: the last two, the first frame unmarked.
  ASSERT_EQ(dpb.entries.size(), 2u);
  EXPECT_EQ(dpb.entries[0].frame_num, 59998);
  EXPECT_EQ(dpb.entries[1].frame_num, 59999);
  EXPECT_TRUE(dpb.entries[1].gap);
  EXPECT_FALSE(dpb.entries[1].waiting);
}

}  // namespace dravelin::video
