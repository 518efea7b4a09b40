#include <gtest/gtest.h>

#include <string>

#include "notation/score.hpp"

namespace score_svg_test {

using namespace dravelin::notation;

ScorePart part_of(std::string name, std::vector<std::vector<ScoreItem>> measures, bool bass = false) {
  ScorePart p;
  p.name = std::move(name);
  p.bass = bass;
  for (auto& items : measures) p.measures.push_back({std::move(items), {4, 4}});
  return p;
}

ScoreItem rest(std::uint32_t d) { return {{}, d, false, false}; }
ScoreItem chord(std::vector<std::uint8_t> pitches, std::uint32_t d, bool tie_start = false) {
  return {std::move(pitches), d, tie_start, false};
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const ScoreSettings kSong{"Song", "", 4, true};

TEST(ScoreSvg, OneEmptyMeasureWholePage) {
  const std::string expected =
      R"x(<svg xmlns="http://www.w3.org/2000/svg" width="794" height="268" viewBox="0 0 794 268" font-family="serif">
<rect width="100%" height="100%" fill="white"/>
<text x="397" y="56" font-size="24" text-anchor="middle">Song</text>
<text x="48" y="128.0" font-size="11">Piano</text>
<line x1="122.0" y1="110.0" x2="746.0" y2="110.0" stroke="black" stroke-width="0.8"/>
<line x1="122.0" y1="117.0" x2="746.0" y2="117.0" stroke="black" stroke-width="0.8"/>
<line x1="122.0" y1="124.0" x2="746.0" y2="124.0" stroke="black" stroke-width="0.8"/>
<line x1="122.0" y1="131.0" x2="746.0" y2="131.0" stroke="black" stroke-width="0.8"/>
<line x1="122.0" y1="138.0" x2="746.0" y2="138.0" stroke="black" stroke-width="0.8"/>
<text x="123.0" y="142.2" font-size="36">𝄞</text>
<line x1="300.5" y1="110.0" x2="300.5" y2="138.0" stroke="black" stroke-width="1"/>
<text x="154.0" y="102.0" font-size="9">1</text>
<rect x="157.5" y="117.0" width="9" height="3.5"/>
<line x1="449.0" y1="110.0" x2="449.0" y2="138.0" stroke="black" stroke-width="1"/>
<line x1="597.5" y1="110.0" x2="597.5" y2="138.0" stroke="black" stroke-width="1"/>
<line x1="746.0" y1="110.0" x2="746.0" y2="138.0" stroke="black" stroke-width="1"/>
<line x1="122.0" y1="110.0" x2="122.0" y2="138.0" stroke="black" stroke-width="1.5"/>
</svg>
)x";
  EXPECT_EQ(write_svg({part_of("Piano", {{rest(16)}})}, kSong), expected);
}

TEST(ScoreSvg, NamesTitleAndComposer) {
  const auto parts = std::vector<ScorePart>{part_of("Piano", {{rest(16)}})};
  const std::string hidden = write_svg(parts, {"Song", "", 4, false});
  EXPECT_EQ(count(hidden, "<text x=\"48\""), 0u);
  EXPECT_NE(hidden.find(R"x(<line x1="52.0" y1="110.0" x2="746.0")x"), std::string::npos);  // staff from 82 - 30
  EXPECT_NE(hidden.find(R"x(<text x="53.0" y="142.2" font-size="36">)x"), std::string::npos);

  const std::string empty_title = write_svg(parts, {"", "", 4, true});
  EXPECT_NE(empty_title.find(R"x(<text x="397" y="56" font-size="24" text-anchor="middle"></text>)x"),
            std::string::npos);
  EXPECT_EQ(count(empty_title, "text-anchor=\"end\""), 0u);

  const std::string both = write_svg({part_of("A<B", {{rest(16)}})}, {"Tom & Jerry", "Me \"x\"", 4, true});
  EXPECT_NE(both.find(R"x(text-anchor="middle">Tom &amp; Jerry</text>)x"), std::string::npos);
  EXPECT_NE(both.find(R"x(<text x="746" y="84" font-size="13" text-anchor="end">Me &quot;x&quot;</text>)x"),
            std::string::npos);
  EXPECT_NE(both.find(R"x(font-size="11">A&lt;B</text>)x"), std::string::npos);
}

TEST(ScoreSvg, MiddleCInBothClefs) {
  // Treble: position -2, one ledger line below; the item's x is 162.
  const std::string treble = write_svg({part_of("P", {{chord({60}, 16)}})}, kSong);
  EXPECT_NE(treble.find(R"x(<line x1="155.0" y1="145.0" x2="169.0" y2="145.0" stroke="black" stroke-width="0.8"/>
<ellipse cx="162.0" cy="145.0" rx="4.6" ry="3.3" transform="rotate(-20 162.0 145.0)" fill="white" stroke="black" stroke-width="1.1"/>
)x"),
            std::string::npos);
  // Bass: position 10, one ledger line above.
  const std::string bass = write_svg({part_of("P", {{chord({60}, 4), rest(12)}}, true)}, kSong);
  EXPECT_NE(bass.find(R"x(<text x="123.0" y="131.0" font-size="26">𝄢</text>)x"), std::string::npos);
  EXPECT_NE(bass.find(R"x(<line x1="155.0" y1="103.0" x2="169.0" y2="103.0" stroke="black" stroke-width="0.8"/>
<ellipse cx="162.0" cy="103.0" rx="4.6" ry="3.3" transform="rotate(-20 162.0 103.0)" fill="black" stroke="black" stroke-width="1.1"/>
<line x1="157.7" y1="103.0" x2="157.7" y2="127.5" stroke="black" stroke-width="1"/>
)x"),
            std::string::npos);  // stem down: 10 + 10 is not below 8
}

TEST(ScoreSvg, ChordStemsFlagsDotsAndTies) {
  // C-E-G quarter: three black heads, one ledger line, stem up from the C
  // to 24.5 above the G.
  const std::string triad = write_svg({part_of("P", {{chord({60, 64, 67}, 4), rest(4), rest(8)}})}, kSong);
  EXPECT_EQ(count(triad, R"x(fill="black" stroke="black" stroke-width="1.1")x"), 3u);
  EXPECT_NE(triad.find(R"x(<ellipse cx="162.0" cy="138.0")x"), std::string::npos);
  EXPECT_NE(triad.find(R"x(<ellipse cx="162.0" cy="131.0")x"), std::string::npos);
  EXPECT_NE(triad.find(R"x(<line x1="166.3" y1="145.0" x2="166.3" y2="106.5" stroke="black" stroke-width="1"/>)x"),
            std::string::npos);
  EXPECT_EQ(count(triad, R"x(stroke-width="0.8")x"), 5u + 1u);
  // The quarter rest and the half rest after it: x = 162 + Q * 132.5 / 16.
  EXPECT_NE(
      triad.find(
          R"x(<path d="M193.1 115.0 l 4 5 l -4 4 l 4 5 q -6 -2 -2 5" fill="none" stroke="black" stroke-width="1.8"/>)x"),
      std::string::npos);
  EXPECT_NE(triad.find(R"x(<rect x="223.8" y="120.5" width="9" height="3.5"/>)x"), std::string::npos);

  const auto one = [](ScoreItem item) { return write_svg({part_of("P", {{std::move(item)}})}, kSong); };
  const std::string half = one(chord({67}, 8));
  EXPECT_EQ(count(half, R"x(fill="white" stroke)x"), 1u);
  EXPECT_EQ(count(half, R"x(stroke-width="1"/>)x"), 4u + 1u);  // bar lines and the stem
  const std::string whole = one(chord({67}, 16));
  EXPECT_EQ(count(whole, R"x(fill="white" stroke)x"), 1u);
  EXPECT_EQ(count(whole, R"x(stroke-width="1"/>)x"), 4u);  // no stem

  // G4 is position 2 (y 131), so the stem points up and ends at 106.5.
  const std::string dotted = one(chord({64, 67}, 6));
  EXPECT_NE(dotted.find(R"x(<circle cx="170.0" cy="136.5" r="1.3"/>)x"), std::string::npos);
  EXPECT_NE(dotted.find(R"x(<circle cx="170.0" cy="129.5" r="1.3"/>)x"), std::string::npos);
  const std::string eighth = one(chord({67}, 2));
  EXPECT_EQ(count(eighth, "<path d="), 1u);
  EXPECT_NE(eighth.find(R"x(<path d="M166.3 106.5 q 7 4.5 5 9.0" fill="none" stroke="black" stroke-width="1.4"/>)x"),
            std::string::npos);
  const std::string sixteenth = one(chord({67}, 1));
  EXPECT_NE(sixteenth.find(R"x(<path d="M166.3 106.5 q 7 4.5 5 9.0")x"), std::string::npos);
  EXPECT_NE(sixteenth.find(R"x(<path d="M166.3 111.5 q 7 4.5 5 9.0")x"), std::string::npos);
  const std::string dotted_eighth = one(chord({67}, 3));
  EXPECT_EQ(count(dotted_eighth, "<path d="), 1u);
  EXPECT_EQ(count(dotted_eighth, R"x(r="1.3")x"), 1u);
  // A stem down (B4, position 4: 4 + 4 is not below 8) has its flags below.
  const std::string down = one(chord({71}, 1));
  EXPECT_NE(down.find(R"x(<line x1="157.7" y1="124.0" x2="157.7" y2="148.5" stroke="black" stroke-width="1"/>
<path d="M157.7 148.5 q 7 -4.5 5 -9.0" fill="none" stroke="black" stroke-width="1.4"/>
<path d="M157.7 143.5 q 7 -4.5 5 -9.0" fill="none" stroke="black" stroke-width="1.4"/>
)x"),
            std::string::npos);
  // F#4: a sharp before the head; a tie from the lowest head.
  const std::string sharp = one(chord({66, 69}, 4, true));
  EXPECT_NE(sharp.find(R"x(<text x="148.0" y="138.5" font-size="12">♯</text>)x"), std::string::npos);
  EXPECT_NE(sharp.find(R"x(<path d="M165.0 140.5 q 8 5 16 0" fill="none" stroke="black" stroke-width="0.9"/>)x"),
            std::string::npos);
}

TEST(ScoreSvg, ShortAndDottedRests) {
  const std::string rests = write_svg({part_of("P", {{rest(1), rest(3), rest(12)}})}, kSong);
  // The sixteenth rest at x 162: two dots and a stroke.
  EXPECT_NE(rests.find(R"x(<circle cx="160.0" cy="121.0" r="2"/>
<line x1="164.5" y1="120.0" x2="161.0" y2="131.0" stroke="black" stroke-width="1.2"/>
<circle cx="158.5" cy="126.0" r="2"/>
)x"),
            std::string::npos);
  // The dotted eighth at x 162 + 132.5 / 16: one rest dot, then its dot.
  EXPECT_NE(rests.find(R"x(<circle cx="168.3" cy="121.0" r="2"/>
<line x1="172.8" y1="120.0" x2="169.3" y2="131.0" stroke="black" stroke-width="1.2"/>
<circle cx="177.3" cy="120.5" r="1.3"/>
)x"),
            std::string::npos);
  // The dotted half on the middle line, x 162 + 4 * 132.5 / 16 = 195.125.
  EXPECT_NE(rests.find(R"x(<rect x="190.6" y="120.5" width="9" height="3.5"/>
<circle cx="202.1" cy="120.5" r="1.3"/>
)x"),
            std::string::npos);
}

TEST(ScoreSvg, SevenMeasuresMakeTwoSystems) {
  std::vector<std::vector<ScoreItem>> measures(7, std::vector<ScoreItem>{rest(16)});
  const std::string two = write_svg({part_of("A", measures), part_of("B", measures)}, kSong);
  // H = 2 * 70 + 40 = 180; height 2 * 180 + 158.
  EXPECT_NE(two.find(R"x(width="794" height="518" viewBox="0 0 794 518")x"), std::string::npos);
  EXPECT_EQ(count(two, R"x(font-size="9">)x"), 7u);  // numbers on the first part only
  EXPECT_NE(two.find(R"x(<text x="154.0" y="282.0" font-size="9">5</text>)x"), std::string::npos);
  EXPECT_NE(two.find(R"x(<text x="451.0" y="282.0" font-size="9">7</text>)x"), std::string::npos);
  EXPECT_EQ(count(two, R"x(font-size="9">8<)x"), 0u);
  // The second system's lower staff closes its empty fourth slot.
  EXPECT_NE(two.find(R"x(<line x1="746.0" y1="360.0" x2="746.0" y2="388.0" stroke="black" stroke-width="1"/>
<line x1="122.0" y1="290.0" x2="122.0" y2="388.0" stroke="black" stroke-width="1.5"/>
</svg>
)x"),
            std::string::npos);
  // Names only in the first system.
  EXPECT_EQ(count(two, R"x(<text x="48")x"), 2u);
  EXPECT_EQ(count(two, R"x(stroke-width="1.5")x"), 2u);
}

}  // namespace score_svg_test
