// The value-tree parser and the writer.

#include "model/json.hpp"
#include "model/json_record.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

namespace json = dravelin::model::json;
using value_t = nlohmann::json::value_t;

namespace {

// A failed parse is only recorded here, because gtest's fatal ASSERT macros cannot be used in a
// function that returns a value. The caller then goes on with a null value, so a test that indexes
// into the result should check its type first.
nlohmann::json parsed(std::string_view text) {
  auto r = json::parse(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().text());
  return r ? *r : nlohmann::json();
}

// Accepted text gives "(parsed)", which equals no expected message, so a text that wrongly parses
// shows up as an ordinary mismatch in the tables below.
std::string parse_error(std::string_view text) {
  auto r = json::parse(text);
  if (r) return "(parsed)";
  return r.error().text();
}

}  // namespace

// Whole numbers stay exact as long as they fit: unsigned up to 18446744073709551615, negative down
// to -9223372036854775808. One step past either end gives a double, as does a point or an
// exponent. "-0" is a double too, since an integer cannot hold its sign.
TEST(JsonParse, NumbersKeepTheirKind) {
  struct Row {
    const char* text;
    value_t kind;
    const char* written;  // compact text written back
  };
  const Row rows[] = {
      {"0", value_t::number_unsigned, "0"},
      {"42", value_t::number_unsigned, "42"},
      {"18446744073709551615", value_t::number_unsigned, "18446744073709551615"},
      {"18446744073709551616", value_t::number_float, "1.8446744073709552e19"},
      {"-1", value_t::number_integer, "-1"},
      {"-9223372036854775808", value_t::number_integer, "-9223372036854775808"},
      {"-9223372036854775809", value_t::number_float, "-9.223372036854776e18"},
      {"-0", value_t::number_float, "-0.0"},
      {"1.0", value_t::number_float, "1.0"},
      {"1e2", value_t::number_float, "100.0"},
      {"1E+2", value_t::number_float, "100.0"},
      {"2.5e-3", value_t::number_float, "0.0025"},
      {"1e-400", value_t::number_float, "0.0"},
      {"-1e-400", value_t::number_float, "-0.0"},
      {"1.7976931348623157e308", value_t::number_float, "1.7976931348623157e308"},
      {"123456789012345678901234567890", value_t::number_float, "1.2345678901234568e29"},
  };
  for (const auto& row : rows) {
    auto v = parsed(row.text);
    // The kind needs its own check, because nlohmann's equality compares numbers by value across
    // kinds and would let 1 pass for 1.0.
    EXPECT_EQ(v.type(), row.kind) << row.text;
    EXPECT_EQ(json::write(v, json::Style::Compact), row.written) << row.text;
  }
  // -0.0 == 0.0 is true, so only the sign bit tells them apart.
  EXPECT_TRUE(std::signbit(parsed("-0").get<double>()));
}

TEST(JsonParse, SyntaxErrorsNameTheProblemAndItsPosition) {
  struct Row {
    std::string text;
    const char* error;
  };
  const Row rows[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\": 1 \"b\": 2}", "expected `,` or `}` at line 1 column 9"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.5e99999]", "number out of range at line 1 column 11"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{\n  \"a\": tru\n}", "expected ident at line 2 column 11"},
      {"{\n  \"a\": 1,\n  \"b\": [1, 2,]\n}", "trailing comma at line 3 column 14"},
      {std::string(129, '['), "recursion limit exceeded at line 1 column 129"},
      {[] {
         // Each level adds the five bytes {"k": so the 129th brace stands at 128 * 5 + 1 = 641,
         // the column expected below.
         std::string s;
         for (int i = 0; i < 129; ++i) s += "{\"k\":";
         return s;
       }(),
       "recursion limit exceeded at line 1 column 641"},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_error(row.text), row.error) << row.text;
}

// The accepting side of the limit: 128 levels pass for arrays and objects alike, while the error
// table above refuses the 129th. Both tests must change together if the limit moves.
TEST(JsonParse, NestingUpTo128IsAccepted) {
  std::string deep = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::parse(deep));
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"k\":";
  // The innermost key still needs a value, so the 1 goes in before the closing braces.
  objects += "1" + std::string(128, '}');
  EXPECT_TRUE(json::parse(objects));
}

// Five members give four keys, because the second "b" replaces the first. Byte order puts "B"
// (0x42) before "a" (0x61), and "é" last, as its UTF-8 form starts with 0xC3.
TEST(JsonParse, ObjectsHoldTheLastOfRepeatedKeysInByteOrder) {
  auto v = parsed(R"({"b": 1, "a": 2, "b": {"x": [1]}, "B": 3, "é": 4})");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(v.size(), 4u);
  // The expected value comes from nlohmann's own parser, so this does not rest on the parser under
  // test.
  EXPECT_EQ(v["b"], nlohmann::json::parse(R"({"x": [1]})"));
  std::string keys;
  for (auto& [k, _] : v.items()) keys += k + ",";
  EXPECT_EQ(keys, "B,a,b,é,");
}

// JSON white space is space, tab, carriage return and line feed. A form feed is therefore trailing
// text, and the column points at the first byte that is not white space: 4 in "{} {}".
TEST(JsonParse, OnlyWhiteSpaceMayFollow) {
  EXPECT_TRUE(json::parse(" \t\r\n{} \t\r\n"));
  EXPECT_EQ(parse_error("{}\f"), "trailing characters at line 1 column 3");
  EXPECT_EQ(parse_error("{} {}"), "trailing characters at line 1 column 4");
  EXPECT_EQ(parse_error("1 2"), "trailing characters at line 1 column 3");
}

TEST(JsonParse, StringsDecodeEscapesAndRepairBadText) {
  struct Row {
    std::string text;
    std::string value;
  };
  // clang-format off
  const Row rows[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0000")", std::string(1, '\0')},
      {R"("\u00e9\u20AC")", "é€"},
      {R"("\ud834\udd1e")", "\xF0\x9D\x84\x9E"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\ud834\udd1e")", "\xEF\xBF\xBD\xF0\x9D\x84\x9E"},
      {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD"},             // truncated sequence: one replacement
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte replaced
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\"ok \xF0\x9F\x8E\xB5 \x7F\"", "ok \xF0\x9F\x8E\xB5 \x7F"},
  };
  // clang-format on
  for (const auto& row : rows) {
    auto v = parsed("[" + row.text + "]");
    // Must be fatal: after a failed parse v is null, v[0] would turn it into an array holding
    // null, and reading that as a string would throw.
    ASSERT_TRUE(v.is_array()) << row.text;
    EXPECT_EQ(v[0].get<std::string>(), row.value) << row.text;
  }
}

TEST(JsonParse, LongStringsAndKeysSurviveTheFastScan) {
  std::string s;
  for (int i = 0; i < 1000; ++i) s += char('a' + i % 26);
  // Appends two characters, a backslash and a quote, which the parser decodes to a single quote.
  // The expected text is thus 1000 letters, one quote and 40 times z.
  s += "\\\"";
  s += std::string(40, 'z');
  // The same text serves as key and value, and the value gets one more escape at its very end,
  // after the long plain run.
  auto v = parsed("{\"" + s + "\": \"" + s + "\\u00e9\"}");
  std::string expect = s.substr(0, 1000) + "\"" + std::string(40, 'z');
  EXPECT_EQ(v.begin().key(), expect);
  EXPECT_EQ(v.begin().value().get<std::string>(), expect + "é");
  // A quote or a control byte at every offset of a 16-byte block.
  for (std::size_t at = 0; at < 20; ++at) {
    // Lengths 0 to 19 put the stopping byte at each place in the first 16 bytes and a little past
    // them.
    std::string body(at, 'x');
    EXPECT_EQ(parsed("\"" + body + "\"").get<std::string>(), body);
    // The opening quote is column 1 and the body fills the next columns, so the control byte is at
    // its offset plus 2: column 2 for an empty body.
    EXPECT_EQ(
        parse_error("\"" + body + "\x01\""),
        "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + std::to_string(at + 2));
  }
}

// ---------------------------------------------------------------------------
// Writer

TEST(JsonWrite, PrettyLayout) {
  // The keys are given out of order on purpose of the layout below, which lists them sorted at
  // each level.
  auto v = parsed(R"({"name": "Song", "tracks": [{"id": 1, "clips": []}, {"id": 2, "meta": {}}],
                      "gain": -6.5, "on": true, "none": null, "list": [1, [2, []]]})");
  EXPECT_EQ(json::write(v),
            "{\n"
            "  \"gain\": -6.5,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    [\n"
            "      2,\n"
            "      []\n"
            "    ]\n"
            "  ],\n"
            "  \"name\": \"Song\",\n"
            "  \"none\": null,\n"
            "  \"on\": true,\n"
            "  \"tracks\": [\n"
            "    {\n"
            "      \"clips\": [],\n"
            "      \"id\": 1\n"
            "    },\n"
            "    {\n"
            "      \"id\": 2,\n"
            "      \"meta\": {}\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(json::write(v, json::Style::Compact),
            R"({"gain":-6.5,"list":[1,[2,[]]],"name":"Song","none":null,"on":true,)"
            R"("tracks":[{"clips":[],"id":1},{"id":2,"meta":{}}]})");
  // Empty containers stay on one line even in the default pretty style.
  EXPECT_EQ(json::write(nlohmann::json::object()), "{}");
  EXPECT_EQ(json::write(nlohmann::json::array()), "[]");
  EXPECT_EQ(json::write(nlohmann::json("x")), "\"x\"");
}

// A record that keeps its key order is written in that order wherever it
// stands; an object with a key more or less, or other keys, stays sorted.
TEST(JsonWrite, KeyOrdersApplyToTheirRecordsAlone) {
  constexpr std::array<std::string_view, 3> kEntry = {"id", "name", "features"};
  constexpr std::array<std::string_view, 2> kParam = {"name", "default"};
  // The orders refer to the arrays above rather than copying them, as the pointer comparison below
  // relies on, so the arrays must outlive every use of the orders.
  const std::array<json::RecordKeys, 2> orders = {kEntry, kParam};
  // Traced by element: the first has exactly the three entry keys and is reordered. The second
  // lacks "features" and the third has an extra "z", so both stay sorted. Inside the fourth, "a"
  // matches the parameter keys exactly, while "b" has an extra "min" and stays sorted.
  const auto v = parsed(R"([{"features": [], "id": "x", "name": "X"}, {"id": "y", "name": "Y"},
                            {"features": 1, "id": 2, "name": 3, "z": 4},
                            {"a": {"default": 0, "name": "p"}, "b": {"name": "q", "default": 1, "min": 0}}])");
  EXPECT_EQ(json::write(v, json::Style::Compact, orders),
            R"([{"id":"x","name":"X","features":[]},{"id":"y","name":"Y"},{"features":1,"id":2,"name":3,"z":4},)"
            R"({"a":{"name":"p","default":0},"b":{"default":1,"min":0,"name":"q"}}])");
  EXPECT_EQ(json::write(v.at(3), json::Style::Pretty, orders),
            "{\n  \"a\": {\n    \"name\": \"p\",\n    \"default\": 0\n  },\n"
            "  \"b\": {\n    \"default\": 1,\n    \"min\": 0,\n    \"name\": \"q\"\n  }\n}");
  // An empty set of orders must behave just like leaving the argument out.
  EXPECT_EQ(json::write(v, json::Style::Compact, json::KeyOrders{}), json::write(v, json::Style::Compact));
  // Comparing addresses shows which order was chosen, not merely one with equal keys.
  EXPECT_EQ(json::record_keys(v.at(0), orders)->data(), kEntry.data());
  EXPECT_FALSE(json::record_keys(v.at(1), orders));
  EXPECT_FALSE(json::record_keys(nlohmann::json::array(), orders));
}

// Only the quote, the backslash and bytes below 0x20 are escaped; the slash, 0x7F and valid UTF-8
// go out as they are. Rows with invalid UTF-8 clear the flag, since U+FFFD takes the place of
// their bad bytes and the original cannot come back.
TEST(JsonWrite, StringEscaping) {
  struct Row {
    std::string value;
    std::string written;
    bool valid_utf8 = true;
  };
  const Row rows[] = {
      {"plain", R"("plain")"},
      {"tab\tquote\"", R"("tab\tquote\"")"},
      {"back\\slash/", R"("back\\slash/")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7F", "\"\x7F\""},
      {"é€🎵", "\"é€🎵\""},
      {"bad\xFFtext", "\"bad\xEF\xBF\xBDtext\"", false},
      {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\"", false},
  };
  for (const auto& row : rows) {
    std::string out;
    json::append_quoted(out, row.value);
    EXPECT_EQ(out, row.written);
    // Everything written reads back; valid text reads back unchanged.
    auto back = json::parse(out);
    ASSERT_TRUE(back) << out;
    if (row.valid_utf8) {
      EXPECT_EQ(back->get<std::string>(), row.value);
    }
  }
  // Keys are escaped the same way.
  nlohmann::json obj;
  obj["k\"\n"] = 1;
  EXPECT_EQ(json::write(obj, json::Style::Compact), R"({"k\"\n":1})");
}

// Values from 0.00001 up to just below 1e16 are written plainly, others with an exponent, and a
// whole number in plain form keeps ".0" so that it reads back as a double. Digits depend on the
// width: 0.1f gives "0.1" as a float but "0.10000000149011612" once widened.
TEST(JsonWrite, FloatsInShortestForm) {
  struct Row {
    double value;
    const char* written;
  };
  const Row rows[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-6.0, "-6.0"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {123456.789, "123456.789"},
      {double(0.1f), "0.10000000149011612"},
      {double(-6.02f), "-6.019999980926514"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e20, "1e20"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {9.99e-6, "9.99e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {-2.5e-300, "-2.5e-300"},
  };
  for (const auto& row : rows) EXPECT_EQ(json::format_f64(row.value), row.written) << row.written;

  struct Row32 {
    float value;
    const char* written;
  };
  // Zeros pad the shortest digits; they do not spell out the exact value. 1e15f really holds
  // 999999986991104, yet is written as 1000000000000000.0, which reads back as the same float.
  const Row32 rows32[] = {
      {0.1f, "0.1"},       {-6.02f, "-6.02"},   {1.0f, "1.0"},
      {0.3f, "0.3"},       {1e16f, "1e16"},     {1e15f, "1000000000000000.0"},
      {1.5e-7f, "1.5e-7"}, {-144.0f, "-144.0"}, {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},
  };
  for (const auto& row : rows32) EXPECT_EQ(json::format_f32(row.value), row.written) << row.written;
}

// JSON has no spelling for NaN or infinity. Each becomes null in its own place, so the other
// elements keep their index.
TEST(JsonWrite, NonFiniteNumbersBecomeNull) {
  nlohmann::json v =
      nlohmann::json::array({std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1.0});
  EXPECT_EQ(json::write(v, json::Style::Compact), "[null,null,null,1.0]");
}

TEST(JsonWrite, ShortestFormsReadBackExactly) {
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261215);
  for (int i = 0; i < 20000; ++i) {
    // Random bits, unlike a uniform range, spread the values over all exponents, subnormals and
    // both signs.
    double d = std::bit_cast<double>(rng());
    // About one pattern in 2048 is NaN or infinite and has no number text; skipping it also skips
    // the float half of that round.
    if (!std::isfinite(d)) continue;
    std::string text = json::format_f64(d);
    auto back = json::parse(text);
    ASSERT_TRUE(back) << text;
    // Fails if a whole value were written without a point or exponent, since it would come back as
    // an integer.
    ASSERT_TRUE(back->is_number_float()) << text;
    // Comparing bits also catches a lost sign on zero, which == would miss.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back->get<double>()), std::bit_cast<std::uint64_t>(d)) << text;

    float f = std::bit_cast<float>(std::uint32_t(rng()));
    if (!std::isfinite(f)) continue;
    std::string ftext = json::format_f32(f);
    auto fback = json::parse(ftext);
    ASSERT_TRUE(fback) << ftext;
    // The text is read as a double and then narrowed, so the float must survive both roundings.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(float(fback->get<double>())), std::bit_cast<std::uint32_t>(f)) << ftext;
  }
}

// Both extremes need more than the 53 bits a double holds, so any detour through floating point
// would change their digits.
TEST(JsonWrite, IntegersExactly) {
  nlohmann::json v = nlohmann::json::array(
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(), 0, -1});
  EXPECT_EQ(json::write(v, json::Style::Compact), "[18446744073709551615,-9223372036854775808,0,-1]");
}

TEST(JsonWrite, PrettyTextOfAParsedPrettyDocumentIsUnchanged) {
  const std::string doc =
      "{\n"
      "  \"a\": [\n"
      "    1.5,\n"
      "    -2,\n"
      "    \"x\\u0001\"\n"
      "  ],\n"
      "  \"b\": {\n"
      "    \"c\": {},\n"
      "    \"d\": 1e20\n"
      "  }\n"
      "}";
  EXPECT_EQ(json::write(parsed(doc)), doc);
}

// Damaged documents: whatever the bytes, both readers answer with a value or
// an error, and whatever the tree reader accepts writes back readably.
TEST(JsonParse, DamagedDocumentsNeverBreakTheReaders) {
  const std::string base =
      "{\n  \"name\": \"Caf\\u00e9 \\\"live\\\" \xF0\x9F\x8E\xB5\",\n  \"rate\": 48000,\n"
      "  \"gain\": -6.02,\n  \"big\": 1e300,\n  \"tiny\": 2.5e-310,\n  \"neg\": -9223372036854775808,\n"
      "  \"list\": [true, false, null, [], {}, [1, [2, [3]]]],\n"
      "  \"nested\": {\"a\": {\"b\": {\"c\": \"\\ud834\\udd1e\\t\"}}}\n}";
  // Mostly bytes with a role in JSON syntax, plus a control byte and two that break UTF-8, so that
  // edits often hit structure, numbers, escapes or encoding.
  const char interesting[] = "{}[],:\"\\0-e.E+ \n\xFF\x80\x01ut9";
  std::mt19937 rng(7);
  for (int round = 0; round < 5000; ++round) {
    std::string doc = base;
    int edits = 1 + int(rng() % 4);
    // Truncating at 0 or deleting the last byte can empty the text, and the modulo below would
    // then divide by zero.
    for (int e = 0; e < edits && !doc.empty(); ++e) {
      std::size_t at = rng() % doc.size();
      // The minus one leaves out the literal's terminating null.
      char c = interesting[rng() % (sizeof(interesting) - 1)];
      switch (rng() % 4) {
        case 0: doc[at] = c; break;
        case 1: doc.erase(at, 1); break;
        case 2: doc.insert(doc.begin() + std::ptrdiff_t(at), c); break;
        default: doc.resize(at); break;
      }
    }
    auto tree = json::parse(doc);
    auto text = json::from_text<nlohmann::json>(doc);
    // The check runs one way only: text the text reader accepts must parse to an equal tree, but
    // the tree parser may accept more, because it repairs bad UTF-8 that the text reader refuses.
    if (text) {
      ASSERT_TRUE(tree) << doc;
      EXPECT_EQ(*text, *tree) << doc;
    }
    if (!tree) {
      EXPECT_TRUE(tree.error().has_position());
      continue;
    }
    // The comparison is between trees, not with the damaged text, since repairs, repeated keys and
    // number forms can all change the bytes.
    std::string written = json::write(*tree);
    auto again = json::parse(written);
    ASSERT_TRUE(again) << written;
    EXPECT_EQ(*again, *tree);
  }
}
