/*
 * Holds json_text::dump to the text that nlohmann's own dump produces, byte for byte.
 * expect_same_text compares the two writers at several indents, and both the hand-picked values
 * and the random ones go through it. Key orders, which plain json cannot express, are compared
 * with an ordered_json instead.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <limits>
#include <random>

#include "json_text.hpp"

namespace dravelin::mcp {
namespace json_text_test {

using json = nlohmann::json;

// With the replace handler, invalid UTF-8 becomes U+FFFD, where the library's default would throw.
// The `false` leaves non-ASCII characters unescaped.
std::string library_dump(const json& v, int indent) {
  return v.dump(indent, ' ', false, json::error_handler_t::replace);
}

void expect_same_text(const json& v) {
  // -1 writes a single line, while 0 still breaks lines but indents by nothing, so the two are
  // separate cases.
  for (int indent : {-1, 0, 2, 4}) {
    EXPECT_EQ(json_text::dump(v, indent), library_dump(v, indent)) << "indent " << indent;
  }
}

// A reproducible value of every kind, nested a few levels deep.
json random_value(std::mt19937& rng, int depth) {
  // Kinds 7 and 8 are the array and the object. Past depth 3 the bound drops to 6, which leaves
  // scalars and ends the recursion.
  std::uniform_int_distribution<int> kind(0, depth > 3 ? 6 : 8);
  // The longest piece has three bytes and its NUL, so six are enough. \xff and the encoded
  // surrogate are invalid UTF-8 on purpose.
  const char pieces[][6] = {"a",        "\"",           "\\", "\n",   "\x01",        "\x7f",
                            "\xc3\xa9", "\xe2\x80\xa8", " ",  "\xff", "\xed\xa0\x80"};
  switch (kind(rng)) {
    case 0: return nullptr;
    case 1: return bool(rng() & 1);
    case 2: return std::int64_t(rng()) - std::int64_t(1u << 31);
    // The cast widens the draw before the shift, so it fills the high 32 bits. About half of the
    // results lie above the int64 range.
    case 3: return std::uint64_t(rng()) << 32 | rng();
    case 4: return std::ldexp(double(rng()) - 2e9, int(rng() % 80) - 40);
    case 5:
    case 6: {
      std::string s;
      for (unsigned n = rng() % 6; n > 0; --n) s += pieces[rng() % std::size(pieces)];
      return s;
    }
    case 7: {
      json a = json::array();
      for (unsigned n = rng() % 4; n > 0; --n) a.push_back(random_value(rng, depth + 1));
      return a;
    }
    default: {
      json o = json::object();
      // A key is the dumped text of a scalar, since depth 5 allows no containers. A string key
      // thus carries its own quotes and has to be escaped again. Equal keys overwrite, so fewer
      // than n members may remain.
      for (unsigned n = rng() % 4; n > 0; --n)
        o[random_value(rng, 5).dump(-1, ' ', false, json::error_handler_t::replace)] = random_value(rng, depth + 1);
      return o;
    }
  }
}

TEST(JsonText, WritesWhatTheLibraryWrites) {
  const double inf = std::numeric_limits<double>::infinity();
  // The library writes infinity and NaN as null. The text with a NUL inside is built with its
  // length, because a plain C string would end at that NUL.
  const json cases[] = {
      nullptr,
      true,
      json::array(),
      json::object(),
      {{"a", json::array()}, {"b", json::object()}, {"c", {1, 2, {{"d", nullptr}}}}},
      -0.0,
      1.0,
      0.1,
      1e21,
      1.5e-7,
      123456789012345678.0,
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::max(),
      inf,
      std::nan(""),
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      "plain",
      "quote \" backslash \\ slash / tab \t cr \r ff \f bs \b nl \n",
      std::string("nul \0 unit \x1f del \x7f", sizeof "nul \0 unit \x1f del \x7f" - 1),
      "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb5 \xe2\x80\xa8",
      "bad \xff byte, cut \xc3, surrogate \xed\xa0\x80, overlong \xc0\xaf",
      {{"k\xff", "v\n"}, {"\"", {{"\n", 0.25}}}},
  };
  for (const json& v : cases) {
    SCOPED_TRACE(library_dump(v, -1));
    expect_same_text(v);
  }
}

// The records named by key orders keep their order at every indent, exactly
// as the library writes an ordered value; other objects stay sorted.
TEST(JsonText, KeyOrdersApplyToTheirRecordsAlone) {
  constexpr std::array<std::string_view, 3> kEntry = {"id", "name", "features"};
  const std::array<model::json::RecordKeys, 1> orders = {kEntry};
  // The second record lacks `features` and the third sits inside `wrap`, yet both follow the key
  // order. The object around `wrap` has an `id` too but stays sorted.
  const json v = json::parse(R"([{"features":["a"],"id":"x","name":"X"},{"id":"y","name":"Y"},)"
                             R"({"wrap":{"name":"N","features":[],"id":"z"},"id":1}])");
  const auto want = nlohmann::ordered_json::parse(R"([{"id":"x","name":"X","features":["a"]},{"id":"y","name":"Y"},)"
                                                  R"({"id":1,"wrap":{"id":"z","name":"N","features":[]}}])");
  for (int indent : {-1, 0, 2}) EXPECT_EQ(json_text::dump(v, indent, orders), want.dump(indent)) << indent;
  EXPECT_EQ(json_text::dump(v, 2, {}), library_dump(v, 2));
}

TEST(JsonText, RandomValuesMatchTheLibrary) {
  // The fixed seed repeats the same sequence of draws, so a failure can be run again.
  std::mt19937 rng(20261216);
  for (int i = 0; i < 300; ++i) {
    const json v = random_value(rng, 0);
    SCOPED_TRACE(library_dump(v, -1));
    expect_same_text(v);
  }
}

}  // namespace json_text_test
}  // namespace dravelin::mcp
