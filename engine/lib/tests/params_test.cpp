// The shared parameter parsers and availability checks, as tables of cases.

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "test_session.hpp"

namespace dravelin::engine {
namespace {

using nlohmann::json;
using testing::add_track;
using testing::audio_clip;

// Positions too large either way come back as this limit or its negative instead of failing: in
// the Position table 1e30, the largest uint64 and 1e300 seconds all give +1,099,511,627,776
// samples, and -1e30 gives the negative.
constexpr std::int64_t kLimit = std::int64_t{1} << 40;

// Tracks 1 "Drums", 2 "Bass", 3 "drums" (lower case); clips on Drums and Bass.
Engine make_params_engine() {
  model::Session s;
  // Arguments are id, start and length, so clip 10 covers 0 to 1000, clip 11 covers 1000 to 1500
  // and clip 12 covers 3000 to 3100. The butt at 1000 and the gap from 1500 to 3000 are what the
  // point and range cases in ClipIds rest on; moving a clip changes their expected ids.
  add_track(s, "Drums", {audio_clip(10, 0, 1000), audio_clip(11, 1000, 500), audio_clip(12, 3000, 100)});
  // Clip 20 covers 500 to 1500 and so overlaps both clips at the start of Drums.
  add_track(s, "Bass", {audio_clip(20, 500, 1000)});
  // Differs from track 1 in letter case alone and comes after it, which TrackId needs to tell an
  // exact match from a case-blind one. It has no clips.
  add_track(s, "drums");
  return Engine(std::move(s));
}

// Builds the whole text that display() gives for a refused parameter, so the tables hold just the
// part after the colon: err("mix.test", "unknown track 99") is "bad parameters for `mix.test`:
// unknown track 99".
std::string err(const std::string& command, const std::string& message) {
  return "bad parameters for `" + command + "`: " + message;
}

// The expected numbers follow from the session's defaults of 48000 samples a second and two
// seconds to a bar: 1.5 seconds is 72000, "1:30.5" is 90.5 * 48000 = 4344000, and the second bar
// starts at 96000.
TEST(Params, Position) {
  Engine e = make_params_engine();
  const model::Session& s = e.session();
  const struct {
    json params;
    // Empty together with a null `error` means that the call succeeds and reports the position as
    // absent, which is a different outcome from a refusal.
    std::optional<std::int64_t> value;  // when it succeeds
    const char* error;                  // when it fails
  } cases[] = {
      {json{{"at", 96000}}, 96000, nullptr},
      {json{{"at", -5}}, -5, nullptr},
      {json{{"at", 1e30}}, kLimit, nullptr},
      {json{{"at", -1e30}}, -kLimit, nullptr},
      {json{{"at", std::numeric_limits<std::uint64_t>::max()}}, kLimit, nullptr},
      {json{{"at", 2.0}}, 2, nullptr},
      {json{{"at", -7.0}}, -7, nullptr},
      // A bare number is a whole sample count: a fraction is refused, never rounded.
      {json{{"at", 2.5}}, std::nullopt, "`at` must be a whole number of samples"},
      {json{{"at", -0.5}}, std::nullopt, "`at` must be a whole number of samples"},
      {json{{"at", 1e-9}}, std::nullopt, "`at` must be a whole number of samples"},
      {json{{"at", {{"seconds", 1.5}}}}, 72000, nullptr},
      {json{{"at", {{"seconds", 2}}}}, 96000, nullptr},
      {json{{"at", {{"seconds", 1e300}}}}, kLimit, nullptr},
      {json{{"at", "samples:1,200"}}, 1200, nullptr},
      {json{{"at", "Samples:-7"}}, -7, nullptr},
      {json{{"at", "bars_beats:2"}}, 96000, nullptr},
      {json{{"at", "BARS|BEATS:2|1|0"}}, 96000, nullptr},
      {json{{"at", "1:30.5"}}, 4344000, nullptr},    // main counter (Min:Secs) first
      {json{{"at", "2|1|0"}}, 96000, nullptr},       // then bars and beats
      {json{{"at", "0+16"}}, 25600, nullptr},        // feet and frames (16 frames at 30 fps)
      {json{{"other", 5}}, std::nullopt, nullptr},   // absent
      {json::array({1, 2}), std::nullopt, nullptr},  // parameters that are no object
      {json{{"at", nullptr}}, std::nullopt, "`at` must be samples, {seconds}, or a time string"},
      {json{{"at", true}}, std::nullopt, "`at` must be samples, {seconds}, or a time string"},
      {json{{"at", json::array()}}, std::nullopt, "`at` must be samples, {seconds}, or a time string"},
      {json{{"at", {{"seconds", "1.5"}}}}, std::nullopt, "`at` must be samples, {seconds}, or a time string"},
      {json{{"at", {{"secs", 1}}}}, std::nullopt, "`at` must be samples, {seconds}, or a time string"},
      {json{{"at", "samples:1:00"}}, std::nullopt, "cannot parse position `samples:1:00`"},
      {json{{"at", "soon"}}, std::nullopt, "cannot parse position `soon`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    auto r = params::position(e, "edit.test", c.params, "at");
    // The error text alone picks the branch; an empty `value` can't, since absent parameters
    // succeed with an empty value too.
    if (c.error) {
      // The assertion leaves the test at once, so error() is not read from a result that
      // succeeded; the remaining cases are then skipped as well.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, CommandError::Kind::BadParams);
      EXPECT_EQ(r.error().display(), err("edit.test", c.error));
    } else {
      ASSERT_TRUE(r) << r.error().display();
      // Compares two optionals, so one line covers both a found position and an absent one.
      EXPECT_EQ(*r, c.value);
    }
  }
  // Four colon-separated pairs name no format before the first colon: every
  // format is tried on the whole text, and timecode reads it.
  const std::string tc = "00:00:01:00";
  // These two refusals are the precondition of the next check: if minutes or bars could read the
  // text, they would win before timecode is reached.
  ASSERT_FALSE(s.parse_position(tc, model::TimeFormat::MinSecs));
  ASSERT_FALSE(s.parse_position(tc, model::TimeFormat::BarsBeats));
  // The expected value comes from the session's own timecode parser, so no number here depends on
  // the frame rate.
  EXPECT_EQ(*params::position(e, "x", json{{"at", tc}}, "at"), *s.parse_position(tc, model::TimeFormat::Timecode));
  // The main counter decides first: "90" is 90 seconds, or 90 samples.
  EXPECT_EQ(*params::position(e, "x", json{{"at", "90"}}, "at"), 90 * 48000);
  // With the counter on samples the same text "90" gives 90 instead of 90 * 48000 = 4320000.
  e.session_mut().edit.main_counter = model::TimeFormat::Samples;
  EXPECT_EQ(*params::position(e, "x", json{{"at", "90"}}, "at"), 90);
}

// `start` decides the source of the range: with it, `end` comes before `length`, and with neither
// the range is empty at `start`; without it the selection is used, even when `end` or `length` is
// given. Ends in the wrong order are swapped, so start 100 with end 50 gives 50 to 100, and length
// -30 gives 70 to 100.
TEST(Params, Range) {
  Engine e = make_params_engine();
  // Unlike any range the cases spell out, so a result of 400 to 900 can come from the selection
  // alone.
  e.session_mut().edit.selection = {400, 900};
  const struct {
    json params;
    model::Range range;
    const char* error;
    // Defaults to null so that most rows can leave it out; a null here demands that nothing is
    // logged.
    const char* warning = nullptr;
  } cases[] = {
      {json{{"start", 100}, {"end", 50}}, {50, 100}, nullptr},
      {json{{"start", 100}, {"length", -30}}, {70, 100}, nullptr},
      {json{{"start", 100}, {"length", 30}}, {100, 130}, nullptr},
      {json{{"start", 100}, {"end", 300}, {"length", 5}},
       {100, 300},
       nullptr,
       "`length` was ignored: `end` was given, and the range ends there"},
      {json{{"start", 100}}, {100, 100}, nullptr},
      {json{{"end", 100}}, {400, 900}, nullptr},
      {json{{"length", 100}}, {400, 900}, nullptr},
      {json::object(), {400, 900}, nullptr},
      // The first malformed value fails even when it would not be used.
      {json{{"end", 1}, {"length", "x"}}, {}, "cannot parse position `x`"},
      {json{{"start", nullptr}, {"end", "x"}}, {}, "`start` must be samples, {seconds}, or a time string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // Made anew for each case and before the call, so that it holds the records of this one call
    // and none from an earlier row.
    log::Capture capture;
    auto r = params::range(e, "edit.test", c.params);
    std::vector<std::string> told;
    for (const log::Capture::Record& record : capture.take()) told.push_back(record.message);
    // The full list is compared, so an extra record fails as well as a missing one. This stands
    // before the branch on `error`, so refused calls must be silent too.
    EXPECT_EQ(told, c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), err("edit.test", c.error));
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, c.range);
    }
  }
}

// The tracks are read before the range: with both malformed the tracks'
// refusal is the one given, and each refusal is the reader's own.
TEST(Params, TracksAndRange) {
  Engine e = make_params_engine();
  // The range has a fallback but no track is selected, so the last case is refused because of its
  // tracks although its range is good.
  e.session_mut().edit.selection = {400, 900};
  const json cases[] = {
      json{{"tracks", json::array({"Bass", 1})}, {"start", 10}, {"end", 20}},
      json{{"track", "Drums"}},
      json{{"tracks", "Bass"}, {"start", "x"}},
      json{{"tracks", json::array({2})}, {"start", "x"}},
      json{{"start", 10}, {"end", 20}},  // no track given and none selected
  };
  for (const json& c : cases) {
    SCOPED_TRACE(c.dump());
    // The combined reader is held against the two separate ones on the same input, so this loop
    // needs no table of expected results.
    const auto both = params::tracks_and_range(e, "edit.test", c);
    const auto tracks = params::tracks_or_selection(e, "edit.test", c);
    const auto range = params::range(e, "edit.test", c);
    // The order of these branches is the rule under test: the tracks' refusal is looked for first,
    // and the range's counts only when the tracks are good, as with tracks [2] and start "x".
    if (!tracks) {
      ASSERT_FALSE(both);
      EXPECT_EQ(both.error(), tracks.error());
    } else if (!range) {
      ASSERT_FALSE(both);
      EXPECT_EQ(both.error(), range.error());
    } else {
      ASSERT_TRUE(both) << both.error().display();
      EXPECT_EQ(both->tracks, *tracks);
      EXPECT_EQ(both->range, *range);
    }
  }
  // The loop shows agreement between the readers; this pins one case to fixed values. "Bass" is
  // track 2, and the ids keep the order in which they were given, 2 before 1.
  const auto given = params::tracks_and_range(e, "edit.test", cases[0]);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->tracks, (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(given->range, (model::Range{10, 20}));
}

// Track ids are stricter than positions: 3.0 is refused here, while a position of 2.0 is accepted
// as 2. A well-formed id or name that matches no track gets a message of its own, apart from the
// one for a wrong type.
TEST(Params, TrackId) {
  Engine e = make_params_engine();
  const struct {
    json value;
    std::optional<std::uint64_t> id;
    const char* error;
  } cases[] = {
      {2, 2, nullptr},
      {"Bass", 2, nullptr},
      {"BASS", 2, nullptr},   // letter case ignored when no name matches exactly
      {"drums", 3, nullptr},  // an exact match wins over an earlier case-blind one
      {99, std::nullopt, "no track with id 99"},
      {"Keys", std::nullopt, "no track named `Keys`"},
      {3.0, std::nullopt, "`track` must be a track id or name"},
      {-1, std::nullopt, "`track` must be a track id or name"},
      {nullptr, std::nullopt, "`track` must be a track id or name"},
      {true, std::nullopt, "`track` must be a track id or name"},
      {json::array({1}), std::nullopt, "`track` must be a track id or name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto r = params::track_id(e, "track.test", json{{"track", c.value}}, "track");
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), err("track.test", c.error));
    } else {
      ASSERT_TRUE(r) << r.error().display();
      // The reader returns an optional inside its result, so `*r` is still an optional and is
      // compared as one.
      EXPECT_EQ(*r, c.id);
    }
  }
  // A missing key is a success without an id, whereas a null value is refused in the table above.
  EXPECT_EQ(*params::track_id(e, "x", json::object(), "track"), std::nullopt);
}

// The sources are tried in the order `tracks`, `track`, selection, and the first one present
// settles the result. An unknown entry in `tracks` refuses the whole list and is quoted as JSON,
// so a text appears with its quotes: unknown track "Keys".
TEST(Params, Tracks) {
  Engine e = make_params_engine();
  e.session_mut().edit.selected_tracks = {3, 1, 77};  // 77 names no track
  using Ids = std::vector<std::uint64_t>;
  const struct {
    json params;
    Ids ids;
    const char* error;
  } cases[] = {
      {json{{"tracks", {2, "Drums"}}}, {2, 1}, nullptr},
      // A track named again, by id or by name, is kept at its first appearance only.
      {json{{"tracks", {2, 2}}}, {2}, nullptr},
      {json{{"tracks", {"Bass", 1, 2, "Drums", 3, 1}}}, {2, 1, 3}, nullptr},
      {json{{"tracks", json::array()}}, {}, nullptr},  // the selection is not consulted
      {json{{"tracks", {1}}, {"track", 2}}, {1}, nullptr},
      {json{{"track", "Bass"}}, {2}, nullptr},
      {json::object(), {1, 3}, nullptr},  // the selection, in session order, stale ids dropped
      {json{{"tracks", {1, 99}}}, {}, "unknown track 99"},
      {json{{"tracks", {"Keys"}}}, {}, "unknown track \"Keys\""},
      {json{{"tracks", {-1}}}, {}, "unknown track -1"},
      {json{{"tracks", {1.5}}}, {}, "unknown track 1.5"},
      {json{{"tracks", {{{"id", 1}}}}}, {}, "unknown track {\"id\":1}"},
      {json{{"track", 99}}, {}, "no track with id 99"},
      // Present but not an array: refused, never replaced by `track` or the selection.
      {json{{"tracks", "Bass"}}, {}, "`tracks` must be an array of track ids or names"},
      {json{{"tracks", nullptr}, {"track", 2}}, {}, "`tracks` must be an array of track ids or names"},
      {json{{"tracks", 2}}, {}, "`tracks` must be an array of track ids or names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    auto r = params::tracks(e, "mix.test", c.params);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), err("mix.test", c.error));
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, c.ids);
    }
  }
  // Gives the same ids as tracks() when there are some, but turns an empty result into a refusal.
  EXPECT_EQ(*params::tracks_or_selection(e, "mix.test", json::object()), (Ids{1, 3}));
  const char* none = "no tracks: pass `track`/`tracks` or select tracks";
  // Tracks 1 and 3 are still selected at this point, so the refusal shows that an empty array
  // doesn't fall back to the selection.
  EXPECT_EQ(params::tracks_or_selection(e, "mix.test", json{{"tracks", json::array()}}).error().display(),
            err("mix.test", none));
  // Now neither the parameters nor the selection name a track, which gives the same message as the
  // empty array.
  e.session_mut().edit.selected_tracks.clear();
  EXPECT_EQ(params::tracks_or_selection(e, "mix.test", json::object()).error().display(), err("mix.test", none));
}

// The sources are tried in the order `clips`, `clip`, selected clips, then the clips under the
// selection on the selected tracks. Entries of `clips` that aren't non-negative integers are
// dropped, while a malformed `clip` is refused. Ids aren't looked up in the session: 4, 7 and 9
// exist on no track here.
TEST(Params, ClipIds) {
  using Ids = std::vector<std::uint64_t>;
  const struct {
    // Names the case in the trace, because many rows share the same empty parameters and differ in
    // the selection alone.
    const char* what;
    json params;
    Ids selected_clips;
    Ids selected_tracks;
    // Clips count as half-open: the point 1000 finds clip 11, which starts there, and not clip 10,
    // which ends there. The range 900 to 1200 on tracks 2 and 1 finds 10, 11 and 20, in session
    // order and not in the order of selection.
    model::Range selection;
    Ids ids;
    const char* error;
  } cases[] = {
      {"array", json{{"clips", {4, "x", -1, 7, 2.0}}}, {}, {}, {}, {4, 7}, nullptr},
      {"repeats", json{{"clips", {7, 4, 7, 7, 4, 9}}}, {}, {}, {}, {7, 4, 9}, nullptr},
      {"selected twice", json::object(), {11, 10, 11}, {1}, {0, 5000}, {11, 10}, nullptr},
      {"empty array", json{{"clips", json::array()}}, {10}, {}, {}, {}, nullptr},
      {"one clip", json{{"clip", 12}}, {10}, {}, {}, {12}, nullptr},
      {"array before clip", json{{"clips", {5}}, {"clip", 12}}, {}, {}, {}, {5}, nullptr},
      {"selected clips", json::object(), {11, 10}, {1}, {0, 5000}, {11, 10}, nullptr},
      {"under the range", json::object(), {}, {2, 1}, {900, 1200}, {10, 11, 20}, nullptr},
      {"under the point", json::object(), {}, {1}, {1000, 1000}, {11}, nullptr},
      {"point at a clip end", json::object(), {}, {1}, {3100, 3100}, {}, nullptr},
      {"range touching a start", json::object(), {}, {1}, {2000, 3000}, {}, nullptr},
      {"no selection", json::object(), {}, {}, {0, 5000}, {}, nullptr},
      // Present but malformed: refused, never replaced by the selection.
      {"clips not an array", json{{"clips", 5}}, {10}, {}, {}, {}, "`clips` must be an array of clip ids"},
      {"clips null", json{{"clips", nullptr}}, {10}, {}, {}, {}, "`clips` must be an array of clip ids"},
      {"clip text", json{{"clip", "10"}}, {10}, {}, {}, {}, "`clip` id required"},
      {"clip negative", json{{"clip", -3}}, {10}, {}, {}, {}, "`clip` id required"},
      {"clip null", json{{"clip", nullptr}}, {10}, {}, {}, {}, "`clip` id required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built inside the loop because the case overwrites the edit state; a shared engine would
    // carry one row's selection into the next.
    Engine e = make_params_engine();
    model::EditState& ed = e.session_mut().edit;
    ed.selected_clips = c.selected_clips;
    ed.selected_tracks = c.selected_tracks;
    ed.selection = c.selection;
    auto r = params::clip_ids(e, "clip.test", c.params);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), err("clip.test", c.error));
    } else {
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, c.ids);
    }
  }
}

// These readers differ in how they meet bad input: clip_id refuses it, id_list skips it, and
// bool_or and string behave as if the key were absent.
TEST(Params, SmallReaders) {
  EXPECT_EQ(*params::clip_id("c", json{{"clip", 7}}), 7u);
  // Covers a missing key, null, a negative number, a float with a whole value, the plural key, and
  // parameters that are no object; one message serves them all.
  for (const json& p : {json::object(), json{{"clip", nullptr}}, json{{"clip", -1}}, json{{"clip", 7.0}},
                        json{{"clips", {7}}}, json::array()})
    EXPECT_EQ(params::clip_id("c", p).error().display(), "bad parameters for `c`: `clip` id required") << p.dump();

  // -2, "3" and 4.0 are skipped without an error, and the two remaining ids keep their order.
  EXPECT_EQ(params::id_list(json{1, -2, "3", 4.0, 5}), (std::vector<std::uint64_t>{1, 5}));
  EXPECT_TRUE(params::id_list(json{{"a", 1}}).empty());

  const json p = {{"yes", true}, {"no", false}, {"one", 1}, {"null", nullptr}, {"text", "hi"}};
  EXPECT_TRUE(params::bool_or(p, "yes", false));
  EXPECT_FALSE(params::bool_or(p, "no", true));
  // Asked with both fallbacks, 1 returns the fallback each time, which shows that it isn't
  // converted to true.
  EXPECT_TRUE(params::bool_or(p, "one", true));
  EXPECT_FALSE(params::bool_or(p, "one", false));
  EXPECT_TRUE(params::bool_or(p, "null", true));
  EXPECT_TRUE(params::bool_or(p, "absent", true));
  // Parameters that are no object give the fallback as well, instead of throwing on the key
  // lookup.
  EXPECT_TRUE(params::bool_or(json::array(), "yes", true));
  EXPECT_EQ(params::string(p, "text"), "hi");
  EXPECT_EQ(params::string(p, "one"), std::nullopt);
  EXPECT_EQ(params::string(p, "absent"), std::nullopt);
}

// A check answers with the reason why a command is unavailable, and with an empty optional when it
// is available.
TEST(Checks, Reasons) {
  using Check = std::optional<std::string> (*)(const Engine&);
  const struct {
    const char* what;
    Check check;
    // A plain function pointer, so the setup lambdas can't capture; whatever they need has to be
    // reached through the engine they are handed. The same pointer type lets the table hold
    // different checks side by side.
    void (*setup)(Engine&);
    std::optional<std::string> reason;
  } cases[] = {
      {"always", &check::always, [](Engine&) {}, std::nullopt},
      {"nothing selected", &check::has_selection, [](Engine&) {}, "nothing is selected"},
      {"a track selected", &check::has_selection, [](Engine& e) { e.session_mut().edit.selected_tracks = {99}; },
       std::nullopt},
      {"a clip selected", &check::has_selection, [](Engine& e) { e.session_mut().edit.selected_clips = {99}; },
       std::nullopt},
      {"track without range", &check::has_edit_selection, [](Engine& e) { e.session_mut().edit.selected_tracks = {1}; },
       "make an edit selection first"},
      {"range without track", &check::has_edit_selection,
       [](Engine& e) {
         e.session_mut().edit.selection = {0, 10};
       },
       "make an edit selection first"},
      {"track and range", &check::has_edit_selection,
       [](Engine& e) {
         e.session_mut().edit.selected_tracks = {1};
         e.session_mut().edit.selection = {0, 10};
       },
       std::nullopt},
      {"clip only", &check::has_edit_selection, [](Engine& e) { e.session_mut().edit.selected_clips = {10}; },
       std::nullopt},
      {"empty clipboard", &check::clipboard_not_empty, [](Engine&) {}, "the clipboard is empty"},
      {"automation only", &check::clipboard_not_empty, [](Engine& e) { e.clipboard.mut().automation.push_back({}); },
       "the clipboard is empty"},
      {"one empty clip list", &check::clipboard_not_empty, [](Engine& e) { e.clipboard.mut().clips.push_back({}); },
       std::nullopt},
      {"nothing to undo", &check::can_undo, [](Engine&) {}, "nothing to undo"},
      {"nothing to redo", &check::can_redo, [](Engine&) {}, "nothing to redo"},
      {"undo", &check::can_undo,
       [](Engine& e) {
         // Taken before the rename, since push_undo is given the session as it was before the
         // change.
         const SessionPtr before = e.session_ptr();
         e.session_mut().name = "x";
         e.push_undo("X", before);
       },
       std::nullopt},
      {"no tracks", &check::has_tracks, [](Engine& e) { e.set_session(model::Session{}); },
       "the session has no tracks"},
      {"tracks", &check::has_tracks, [](Engine&) {}, std::nullopt},
      {"no clip list selection", &check::clip_list_selection, [](Engine&) {}, "select clips or files in the Clip List"},
      {"a source selected", &check::clip_list_selection, [](Engine& e) { e.session_mut().edit.selected_sources = {4}; },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh engine for each row, because the setups change the selection, the clipboard, the
    // undo history or the whole session.
    Engine e = make_params_engine();
    c.setup(e);
    EXPECT_EQ(c.check(e), c.reason);
  }
}

}  // namespace
}  // namespace dravelin::engine
