/*
 * Exercises add_location and the sanitize methods of MemoryLocation and Group with literal inputs.
 * The numbering tests grow one list step by step, so each expected number depends on the calls and
 * edits before it. Several sanitize checks compare whole objects, which also catches a change in a
 * field that should have stayed as it was.
 */
#include "model/markers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "common/arith.hpp"
#include "common/text.hpp"

namespace dravelin::model {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(MarkerKind, NamesAndLabels) {
  struct Row {
    MarkerKind kind;
    std::string_view name, label;
  };
  const Row rows[] = {{MarkerKind::Marker, "Marker", "marker"},
                      {MarkerKind::Selection, "Selection", "selection"},
                      {MarkerKind::None, "None", "none"}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(rows[i].kind), i);
    EXPECT_EQ(name(rows[i].kind), rows[i].name);
    EXPECT_EQ(label(rows[i].kind), rows[i].label);
    EXPECT_EQ(marker_kind_from_name(rows[i].name), rows[i].kind);
  }
  EXPECT_EQ(marker_kind_from_name("marker"), std::nullopt);
}

// The three calls have rising starts, so each new entry lands at the end: list[0] stays "Intro"
// and back() is the newest one.
TEST(AddLocation, NumbersAndDefaults) {
  std::vector<MemoryLocation> list;
  EXPECT_EQ(next_location_number(list), 1u);
  EXPECT_EQ(add_location(list, 11, "Intro", MarkerKind::Marker, 500, 100), 1u);
  ASSERT_EQ(list.size(), 1u);
  // A later add_location may reallocate the vector, so the checks through this reference come
  // before the next call.
  const MemoryLocation& m = list[0];
  EXPECT_EQ(m.id, 11u);
  EXPECT_EQ(m.number, 1u);
  EXPECT_EQ(m.name, "Intro");
  EXPECT_EQ(m.kind, MarkerKind::Marker);
  EXPECT_EQ(m.start, 500);
  EXPECT_EQ(m.end, 500);  // an end before the start is raised to it
  EXPECT_TRUE(m.comments.empty());
  EXPECT_FALSE(m.color.has_value());
  EXPECT_EQ(m.ruler, 1);
  EXPECT_FALSE(m.track.has_value());

  EXPECT_EQ(add_location(list, 12, "Verse", MarkerKind::Selection, 1000, 2000), 2u);
  EXPECT_EQ(list.back().end, 2000);

  // Numbering follows the highest number, even when lower ones are free.
  list[0].number = 7;
  // The list holds the numbers 7 and 2 at this point, so the next one is 7 + 1 = 8, not 3.
  EXPECT_EQ(add_location(list, 13, "Bridge", MarkerKind::None, 3000, 3000), 8u);

  // It saturates at the largest 32-bit number.
  list.back().number = std::numeric_limits<std::uint32_t>::max();
  EXPECT_EQ(next_location_number(list), std::numeric_limits<std::uint32_t>::max());
}

TEST(AddLocation, KeepsAscendingStartStably) {
  std::vector<MemoryLocation> list;
  add_location(list, 1, "a", MarkerKind::Marker, 300, 300);
  add_location(list, 2, "b", MarkerKind::Marker, 100, 100);
  add_location(list, 3, "c", MarkerKind::Marker, 100, 100);
  add_location(list, 4, "d", MarkerKind::Marker, -50, -50);
  std::vector<std::uint64_t> ids;
  for (const auto& m : list) ids.push_back(m.id);
  // By start the list reads -50, 100, 100, 300. Ids 2 and 3 share start 100 and keep the order in
  // which they were added.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{4, 2, 3, 1}));
  std::vector<std::uint32_t> numbers;
  for (const auto& m : list) numbers.push_back(m.number);
  // Numbers follow the order of the calls, not the place in the list: the entry at -50 was added
  // last, so number 4 stands at the front.
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{4, 2, 3, 1}));
}

TEST(MemoryLocation, Sanitize) {
  const std::int64_t big = std::int64_t{1} << 45;
  struct Case {
    std::int64_t start, end, want_start, want_end;
  };
  const Case cases[] = {
      {0, 10, 0, 10},
      {-big, big, -kPosLimit, kPosLimit},
      {big, -big, kPosLimit, -kPosLimit},  // end is not raised to start
      {std::numeric_limits<std::int64_t>::min(), 5, -kPosLimit, 5},
      {500, 100, 500, 100},
  };
  for (const Case& c : cases) {
    MemoryLocation m{.id = 1, .number = 1, .name = "x", .start = c.start, .end = c.end};
    m.sanitize();
    EXPECT_EQ(m.start, c.want_start);
    EXPECT_EQ(m.end, c.want_end);
  }

  // Each unit of the name is one character of three bytes, so the name shrinks from 900 bytes to
  // 256 * 3 = 768. A cut counted in bytes could split a character.
  MemoryLocation m{.name = repeat("\xE2\x82\xAC", 300), .comments = repeat("ab", 2100)};
  m.ruler = 9;  // kept: only the command clamps rulers
  m.sanitize();
  EXPECT_EQ(char_count(m.name), 256u);
  EXPECT_TRUE(is_valid_utf8(m.name));
  EXPECT_EQ(m.comments.size(), 4096u);
  EXPECT_EQ(m.ruler, 9);

  MemoryLocation exact{.name = repeat("n", 256), .comments = repeat("c", 4096)};
  const MemoryLocation before = exact;
  exact.sanitize();
  EXPECT_EQ(exact, before);
}

TEST(Group, Sanitize) {
  Group g{.id = 3,
          .name = repeat("g", 400),
          .letter = U'\u00e9',
          .members = {42, 7, 99},  // 99 may name no track: it stays
          .edit = true,
          .mix = true,
          .active = true,
          .color = {1, 2, 3},
          .attributes = {"volume", "mute"}};
  // Copied before the repair, so that apart from the shortened name any changed field fails the
  // comparison.
  Group want = g;
  want.name = repeat("g", 256);
  g.sanitize();
  EXPECT_EQ(g, want);
  EXPECT_EQ(kDefaultGroupAttributes.size(), 4u);
}

}  // namespace
}  // namespace dravelin::model
