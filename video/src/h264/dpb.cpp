/*
 * Keeps decoded pictures while they are needed for reference or for output, and builds the
 * reference lists of P and B slices from them. The marking and the waiting flag of an entry are
 * independent, and the regular sweep removes an entry once both are spent. The limits are set
 * first, then an IDR flush or a gap fill prepares the entries, the lists are built for each slice,
 * and storing the finished picture applies its marking. Released pictures are appended to the
 * caller's vector in output order.
 */
#include "video/h264/dpb.hpp"

#include <algorithm>

namespace dravelin::video::h264 {
namespace {

bool is_ref(const DpbEntry& e) { return e.marking != Marking::Unused; }

// A frame number above the current one dates from before the counter wrapped, so it is made
// negative to sort as older. With current 2 and a maximum of 16, entry 14 becomes -2 and entry 1
// stays 1.
std::int64_t frame_num_wrap(const DpbEntry& e, std::int64_t frame_num, std::int64_t max_frame_num) {
  return e.frame_num > frame_num ? e.frame_num - max_frame_num : e.frame_num;
}

}  // namespace

// Derives how many pictures may be stored and how many may wait for output. Without a limit from
// the stream, reordering may use the full size, which costs delay but keeps the order right.
void Dpb::set_limits(const Sps& sps) {
  size = Sps::dpb_size(sps);
  std::uint64_t reorder = size;
  if (sps.vui && sps.vui->bitstream_restriction) {
    reorder = sps.vui->bitstream_restriction->max_num_reorder_frames;
  } else {
    const bool intra_profile = sps.profile_idc == 44 || sps.profile_idc == 86 || sps.profile_idc == 100 ||
                               sps.profile_idc == 110 || sps.profile_idc == 122 || sps.profile_idc == 244;
    // With this flag these profiles contain intra pictures only, which need no reordering, so each
    // picture can go out at once.
    if (intra_profile && (sps.constraint_flags & 0x10) != 0) reorder = 0;
  }
  waiting_limit = std::min(size, reorder);
}

std::size_t Dpb::reference_count() const { return static_cast<std::size_t>(std::ranges::count_if(entries, is_ref)); }

// Erasing moves entries, so pointers into the vector must not be used after this call.
void Dpb::remove_unused() {
  std::erase_if(entries, [](const DpbEntry& e) { return !is_ref(e) && !e.waiting; });
}

// Releases the waiting picture with the smallest POC and returns false if none waits, which ends
// the callers' loops. A picture still used as a reference stays stored, so a successful call does
// not necessarily free a slot.
bool Dpb::bump(std::vector<OutputEntry>& out) {
  DpbEntry* best = nullptr;
  for (auto& e : entries) {
    if (e.waiting && (!best || e.poc < best->poc)) best = &e;
  }
  if (!best) return false;
  best->waiting = false;
  // Must come before remove_unused, which may erase the entry `best` points to.
  out.push_back({best->picture, best->info, best->poc});
  remove_unused();
  return true;
}

// Makes room for one more reference by unmarking the oldest short-term pictures: with a limit of 4
// and 4 references, one goes. Long-term pictures are left alone, so the loop also stops when no
// short-term one remains. Unmarked pictures that still wait for output stay stored.
void Dpb::sliding_window(std::uint32_t frame_num, std::uint32_t max_frame_num, std::uint32_t max_num_ref_frames) {
  const std::size_t limit = std::max<std::uint32_t>(max_num_ref_frames, 1);
  while (reference_count() >= limit) {
    DpbEntry* oldest = nullptr;
    for (auto& e : entries) {
      if (e.marking != Marking::ShortTerm) continue;
      if (!oldest || frame_num_wrap(e, frame_num, max_frame_num) < frame_num_wrap(*oldest, frame_num, max_frame_num)) {
        oldest = &e;
      }
    }
    if (!oldest) break;
    oldest->marking = Marking::Unused;
  }
  remove_unused();
}

void Dpb::fill_frame_num_gap(std::uint32_t prev_ref_frame_num, std::uint32_t frame_num, std::uint32_t max_frame_num,
                             std::uint32_t max_num_ref_frames, const std::function<Placeholder()>& make_placeholder,
                             const std::function<void(std::uint32_t)>& report_frame_num) {
  if (max_frame_num == 0) return;
  const std::uint32_t first = (prev_ref_frame_num + 1) % max_frame_num;
  // Counts the missing numbers across the wrap. With previous 14, current 2 and a maximum of 16,
  // first is 15 and count is (2 + 16 - 15) % 16 = 3, for 15, 0 and 1.
  const std::uint32_t count = (frame_num % max_frame_num + max_frame_num - first) % max_frame_num;
  const std::uint32_t kept = std::max<std::uint32_t>(max_num_ref_frames, 1);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t value = (first + i) % max_frame_num;
    // Only the last `kept` frames get a placeholder, since the window would push out earlier ones
    // anyway. For 10 missing frames and 4 references, placeholders begin at i = 6, which bounds
    // the work for large gaps.
    if (count - i <= kept) {
      sliding_window(value, max_frame_num, max_num_ref_frames);
      Placeholder p = make_placeholder();
      DpbEntry e;
      e.picture = std::move(p.picture);
      e.info = std::move(p.info);
      e.poc = 0;
      e.frame_num = static_cast<std::int32_t>(value);
      e.marking = Marking::ShortTerm;
      // Lets begin_picture tell this entry from a real picture.
      e.gap = true;
      entries.push_back(std::move(e));
    }
    // Called for each missing number in order, also for those without a placeholder, so that the
    // caller's order counting follows the whole gap.
    report_frame_num(value);
  }
}

// Ends all references and leaves the DPB empty. Waiting pictures are output in POC order, or
// thrown away if the stream asks for no output of prior pictures.
void Dpb::flush_idr(bool no_output_of_prior_pics, std::vector<OutputEntry>& out) {
  for (auto& e : entries) e.marking = Marking::Unused;
  if (no_output_of_prior_pics) {
    entries.clear();
    return;
  }
  while (bump(out)) {
  }
  remove_unused();
}

// Applies the reference marking of a finished picture, makes room and adds it, then releases
// pictures beyond the reordering limit. Entries are changed before the picture joins them, so the
// operations below act on earlier pictures only.
void Dpb::store_picture(const SliceHeader& first, std::shared_ptr<const DecodedPicture> picture, std::int32_t poc,
                        std::uint32_t max_frame_num, std::uint32_t max_num_ref_frames,
                        std::shared_ptr<const PictureInfo> info, std::vector<OutputEntry>& out) {
  DpbEntry current;
  current.picture = std::move(picture);
  current.info = std::move(info);
  current.poc = poc;
  current.frame_num = static_cast<std::int32_t>(first.frame_num);
  current.waiting = true;
  const std::size_t ref_limit = std::max<std::uint32_t>(max_num_ref_frames, 1);
  if (first.nal_ref_idc != 0) {
    if (first.idr) {
      current.marking = first.long_term_reference_flag ? Marking::LongTerm : Marking::ShortTerm;
    } else if (first.adaptive_ref_pic_marking_mode_flag) {
      const std::int64_t curr_pic_num = first.frame_num;
      bool mmco5 = false;
      bool current_long_term = false;
      for (const auto& op : first.mmcos) {
        // The target is given as a distance back from the current number. From 5, a coded 1 means
        // 5 - 2 = 3; from 1 it means -1, which matches frame 15 when the maximum is 16, because
        // pic_num wraps the same way.
        const std::int64_t pic_num_x = curr_pic_num - (std::int64_t(op.difference_of_pic_nums_minus1) + 1);
        const auto pic_num = [&](const DpbEntry& e) { return frame_num_wrap(e, first.frame_num, max_frame_num); };
        switch (op.memory_management_control_operation) {
          case 1:
            for (auto& e : entries) {
              if (e.marking == Marking::ShortTerm && pic_num(e) == pic_num_x) e.marking = Marking::Unused;
            }
            break;
          case 2:
            for (auto& e : entries) {
              if (e.marking == Marking::LongTerm && std::int64_t(e.long_term_frame_idx) == op.long_term_pic_num) {
                e.marking = Marking::Unused;
              }
            }
            break;
          case 3:
            // The index is first taken from its present holder, so that two entries do not share
            // it once the short-term picture below receives it.
            for (auto& e : entries) {
              if (e.marking == Marking::LongTerm && std::int64_t(e.long_term_frame_idx) == op.long_term_frame_idx) {
                e.marking = Marking::Unused;
              }
            }
            for (auto& e : entries) {
              if (e.marking == Marking::ShortTerm && pic_num(e) == pic_num_x) {
                e.marking = Marking::LongTerm;
                e.long_term_frame_idx = static_cast<std::int32_t>(op.long_term_frame_idx);
              }
            }
            break;
          case 4:
            // Keeps the indices below the coded value: 3 keeps 0 to 2, and 0 drops every long-term
            // picture.
            for (auto& e : entries) {
              if (e.marking == Marking::LongTerm &&
                  (op.max_long_term_frame_idx_plus1 == 0 ||
                   std::int64_t(e.long_term_frame_idx) > std::int64_t(op.max_long_term_frame_idx_plus1) - 1)) {
                e.marking = Marking::Unused;
              }
            }
            break;
          case 5:
            for (auto& e : entries) e.marking = Marking::Unused;
            mmco5 = true;
            break;
          case 6:
            for (auto& e : entries) {
              if (e.marking == Marking::LongTerm && std::int64_t(e.long_term_frame_idx) == op.long_term_frame_idx) {
                e.marking = Marking::Unused;
              }
            }
            // The current picture is not in `entries` yet, so its long-term marking is remembered
            // until the loop is over.
            current_long_term = true;
            current.long_term_frame_idx = static_cast<std::int32_t>(op.long_term_frame_idx);
            break;
          default: break;
        }
      }
      remove_unused();
      // Operation 5 restarts order counting and the picture is stored with POC 0. Earlier pictures
      // must go out first, or it would be output ahead of them.
      if (mmco5) {
        while (bump(out)) {
        }
        remove_unused();
        current.frame_num = 0;
      }
      if (current_long_term) {
        current.marking = Marking::LongTerm;
      } else {
        current.marking = Marking::ShortTerm;
        // The window is needed only if the operations above did not leave room themselves.
        if (!entries.empty() && reference_count() >= ref_limit) {
          sliding_window(static_cast<std::uint32_t>(current.frame_num), max_frame_num, max_num_ref_frames);
        }
      }
      // Long-term indices handed out freely would pin every picture: keep at
      // most the stream's reference count, dropping the smallest indices.
      while (reference_count() + 1 > ref_limit) {
        DpbEntry* smallest = nullptr;
        for (auto& e : entries) {
          if (e.marking == Marking::LongTerm && (!smallest || e.long_term_frame_idx < smallest->long_term_frame_idx)) {
            smallest = &e;
          }
        }
        if (!smallest) break;
        smallest->marking = Marking::Unused;
      }
      remove_unused();
    } else {
      sliding_window(first.frame_num, max_frame_num, max_num_ref_frames);
      current.marking = Marking::ShortTerm;
    }
    // A bumped picture that is still a reference keeps its slot, so several may be released before
    // one gets free. If none waits any more, the loop ends and the new picture is stored
    // regardless.
    while (entries.size() >= size) {
      if (!bump(out)) break;
    }
  } else {
    while (entries.size() >= size) {
      const DpbEntry* smallest = nullptr;
      for (const auto& e : entries) {
        if (e.waiting && (!smallest || e.poc < smallest->poc)) smallest = &e;
      }
      // A non-reference picture that precedes all waiting ones goes straight to output and is not
      // stored. With 6 and 8 waiting in a full DPB, POC 4 goes out directly, while POC 7 first
      // releases 6.
      if (!smallest || current.poc < smallest->poc) {
        out.push_back({current.picture, current.info, current.poc});
        return;
      }
      if (!bump(out)) break;
    }
    current.marking = Marking::Unused;
  }
  entries.push_back(std::move(current));
  // Releases pictures until no more than waiting_limit wait. With a limit of 2, POCs 0, 8 and 4
  // make three, so 0 goes out; with a limit of 0 each picture leaves at once.
  for (;;) {
    const auto waiting =
        static_cast<std::uint64_t>(std::ranges::count_if(entries, [](const DpbEntry& e) { return e.waiting; }));
    if (waiting <= waiting_limit || !bump(out)) break;
  }
}

// Builds the default order, applies the slice's modifications and fills the holes. Slices other
// than P and B get two empty lists, and the only error is a modification beyond the active list
// length.
std::expected<std::pair<RefPicList, RefPicList>, H264Error> Dpb::ref_pic_lists(const SliceHeader& header,
                                                                               std::int32_t current_poc,
                                                                               std::uint32_t max_frame_num) const {
  std::pair<RefPicList, RefPicList> result;
  if (header.type != SliceType::P && header.type != SliceType::B) return result;
  const std::int64_t curr = header.frame_num;
  const std::int64_t max_pic_num = max_frame_num;
  std::vector<const DpbEntry*> short_term;
  std::vector<const DpbEntry*> long_term;
  for (const auto& e : entries) {
    if (e.marking == Marking::ShortTerm) short_term.push_back(&e);
    if (e.marking == Marking::LongTerm) long_term.push_back(&e);
  }
  std::ranges::stable_sort(long_term, {}, [](const DpbEntry* e) { return e->long_term_frame_idx; });
  const auto pic_num = [&](const DpbEntry* e) { return frame_num_wrap(*e, curr, max_pic_num); };
  using Slots = std::vector<const DpbEntry*>;
  Slots l0;
  Slots l1;
  if (header.type == SliceType::P) {
    l0 = short_term;
    // Most recent first, by wrapped number: for current 2 and a maximum of 16, frames 15, 0 and 1
    // count as -1, 0 and 1 and are listed as 1, 0, 15.
    std::ranges::stable_sort(l0, std::greater<>{}, pic_num);
    l0.insert(l0.end(), long_term.begin(), long_term.end());
  } else {
    // B slices sort by distance in POC. For current 8 and references 0, 4, 12 and 16, l0 is 4, 0,
    // 12, 16 and l1 is 12, 16, 4, 0.
    Slots before;
    Slots after;
    for (const DpbEntry* e : short_term) {
      if (e->poc < current_poc) before.push_back(e);
      if (e->poc > current_poc) after.push_back(e);
    }
    std::ranges::stable_sort(before, std::greater<>{}, [](const DpbEntry* e) { return e->poc; });
    std::ranges::stable_sort(after, std::less<>{}, [](const DpbEntry* e) { return e->poc; });
    l0 = before;
    l0.insert(l0.end(), after.begin(), after.end());
    l0.insert(l0.end(), long_term.begin(), long_term.end());
    l1 = after;
    l1.insert(l1.end(), before.begin(), before.end());
    l1.insert(l1.end(), long_term.begin(), long_term.end());
    // If all references lie on one side, both lists come out equal; the swap gives l1 a different
    // first entry.
    if (l1.size() > 1 && l1 == l0) std::swap(l1[0], l1[1]);
  }
  const auto build = [&](Slots list, std::uint32_t n,
                         const std::vector<RefPicListModification>& mods) -> std::expected<RefPicList, H264Error> {
    // Cuts the list to the active length or pads it with null slots, which are filled at the end.
    list.resize(n, nullptr);
    std::int64_t pred = curr;
    std::uint32_t ref_idx = 0;
    for (const auto& m : mods) {
      if (ref_idx >= n) return std::unexpected(H264Error::invalid("too many ref_pic_list_modification entries"));
      const DpbEntry* pick = nullptr;
      const std::uint32_t idc = m.modification_of_pic_nums_idc;
      std::int64_t next_pred = pred;
      if (idc == 0 || idc == 1) {
        // abs_diff_pic_num_minus1 + 1 may be 2^32: summed in 64 bits.
        const std::int64_t diff = std::int64_t(m.argument) + 1;
        // Each difference counts from the picture picked last, starting at the current one: from
        // 5, arguments 0 and 1 with idc 0 lead to 4 and then to 2.
        std::int64_t no_wrap = idc == 0 ? pred - diff : pred + diff;
        if (idc == 0 && no_wrap < 0) no_wrap += max_pic_num;
        if (idc == 1 && no_wrap >= max_pic_num) no_wrap -= max_pic_num;
        next_pred = no_wrap;
        // Converts back to the wrapped form used by pic_num. With current 1, a maximum of 16 and a
        // difference of 3, 1 - 3 = -2 becomes 14 above and -2 again here.
        const std::int64_t target = no_wrap > curr ? no_wrap - max_pic_num : no_wrap;
        for (const DpbEntry* e : short_term) {
          if (pic_num(e) == target) {
            pick = e;
            break;
          }
        }
      } else if (idc == 2) {
        for (const DpbEntry* e : long_term) {
          if (std::int64_t(e->long_term_frame_idx) == m.argument) {
            pick = e;
            break;
          }
        }
      } else {
        continue;
      }
      if (!pick) continue;
      pred = next_pred;
      list.insert(list.begin() + ref_idx, pick);
      ++ref_idx;
      // The insertion made the list one longer, so the later copy of the pick is squeezed out: A B
      // C with C picked first becomes C A B C, then C A B. The resizes restore exactly n slots.
      std::size_t write = ref_idx;
      for (std::size_t read = ref_idx; read < list.size(); ++read) {
        const DpbEntry* e = list[read];
        const bool same = e && (e == pick || (e->marking == Marking::LongTerm && pick->marking == Marking::LongTerm &&
                                              e->long_term_frame_idx == pick->long_term_frame_idx));
        if (!same) list[write++] = e;
      }
      list.resize(write);
      list.resize(n, nullptr);
    }
    // Empty slots repeat the first reference in the list, or the entry stored last if the list has
    // none, so that any index a slice uses finds a picture. The result is empty when the DPB is,
    // which decode_slice rejects for P and B slices.
    const DpbEntry* fallback = nullptr;
    for (const DpbEntry* e : list) {
      if (e) {
        fallback = e;
        break;
      }
    }
    if (!fallback && !entries.empty()) fallback = &entries.back();
    RefPicList out;
    for (const DpbEntry* e : list) {
      const DpbEntry* used = e ? e : fallback;
      if (used) out.push_back({used->picture, used->marking == Marking::LongTerm});
    }
    return out;
  };
  auto r0 = build(std::move(l0), header.num_ref_idx_l0_active, header.modifications_l0);
  if (!r0) return std::unexpected(r0.error());
  result.first = std::move(*r0);
  if (header.type == SliceType::B) {
    auto r1 = build(std::move(l1), header.num_ref_idx_l1_active, header.modifications_l1);
    if (!r1) return std::unexpected(r1.error());
    result.second = std::move(*r1);
  }
  return result;
}

}  // namespace dravelin::video::h264
