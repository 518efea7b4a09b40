// Surround panners of strips and sends, the main output format with the
// renames it brings, and every refusal of the three commands.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cmd/surround.hpp"
#include "engine/engine.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::SurroundPan;
using model::TrackKind;
using nlohmann::json;

// Exercises `mix.surround_pan`, `mix.send_surround_pan` and `setup.main_format` on a rig that
// holds one track of each kind they treat differently. The table-driven tests share one path:
// adjust the rig, start an Engine from its session, run the command, then compare the reply and
// the stored state. Where a step was made, undoing it must lead back to the rig's session. Each
// case builds a new rig, so no case depends on another. Refusals run on an engine that already has
// one undo step, to show that this step survives.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The defaults describe a centred send that follows the strip's pan. The surround panner is left
// unset; a test that needs one assigns it afterwards.
model::SendSlot send_to(model::Route target, float pan = 0, bool follow = true) {
  model::SendSlot s;
  s.target = std::move(target);
  s.pan = pan;
  s.follow_main_pan = follow;
  return s;
}

// M (audio, mono, panned -0.4), S (audio, stereo), X (aux), V (VCA) and the
// Master at -3 dB. M sends from slot A (following its pan), C (pan 0.5, not
// following) and D (its own surround pan). Nothing is selected.
struct SurroundRig {
  model::Session session;
  std::uint64_t m = 0, s = 0, x = 0, v = 0, master = 0;
  SurroundRig() {
    m = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "M");
    s = *session.add_track(TrackKind::Audio, ChannelFormat::Stereo, "S");
    x = *session.add_track(TrackKind::Aux, ChannelFormat::Stereo, "X");
    v = *session.add_track(TrackKind::Vca, ChannelFormat::Mono, "V");
    master = *session.add_track(TrackKind::Master, ChannelFormat::Stereo, "Master");
    // A mono strip has a single pan value, which is what a new surround panner takes its x from.
    mixer(m).pan = {-0.4f};
    mixer(master).volume_db = -3;
    // The rig creates no bus with this id. The sends only need a target to count as occupied
    // slots.
    const model::Route bus = model::route::Bus{99};
    // Index 0 is slot A, 2 is C and 3 is D. The slots left out are empty, which the refusals rely
    // on.
    mixer(m).sends[0] = send_to(bus);
    mixer(m).sends[2] = send_to(bus, 0.5f, false);
    mixer(m).sends[3] = send_to(bus);
    mixer(m).sends[3]->surround = SurroundPan{0.1f, 0.2f, 0.3f, 0.4f, 50, -20};
  }
  // Gives write access to the rig's own session, so changes belong before the Engine is built. The
  // id must be one of the rig's, because the lookup is not checked.
  model::Mixer& mixer(std::uint64_t id) { return session.track_by_id_mut(id)->mixer; }
};

// Expected replies pass through the same conversion as the real ones, so a reply check alone would
// not catch a mistake in it. The numbers are checked separately by comparing the stored panners.
json pan_json(const SurroundPan& p) { return surround::to_json(p); }

// Runs a refusal on an engine that already holds one undo step and expects
// the message, the session and the undo stack as they were.
void expect_refusal(const model::Session& start, std::string_view command, const json& params,
                    const std::string& message) {
  Engine e(start);
  // The session passed in must have a track named "S". With one step already there, a refusal that
  // cleared the stack would show as well as one that added to it.
  ASSERT_TRUE(e.execute("mix.surround_pan", {{"track", "S"}, {"x", 0.5}}).has_value());
  // Taken after the first command, since that state and not `start` is what the refusal must
  // preserve.
  const model::Session before = e.session();
  auto res = e.execute(command, params);
  // A fatal assertion leaves only this helper, so the caller's loop still goes on to its next
  // case.
  ASSERT_FALSE(res.has_value()) << command << " " << params.dump();
  EXPECT_EQ(res.error().display(), message) << params.dump();
  EXPECT_EQ(e.session(), before) << params.dump();
  EXPECT_EQ(e.undo_stack().size(), 1u) << params.dump();
}

TEST(SurroundPan, StartsFromTheStripAndClamps) {
  struct Case {
    std::string what;
    std::string track;
    std::optional<SurroundPan> present;  // the strip's panner before
    std::vector<float> strip_pan;        // empty: the track's own
    json params;
    SurroundPan stored;
  };
  // The fields are x, y, z, divergence, centre and LFE level. The cases show their limits: x and y
  // run from -1 to 1, z and divergence from 0 to 1, centre from 0 to 100 and the LFE from -144 to
  // 12 dB. A finite number far outside, such as -1e300, is limited to -144, while an infinite
  // centre is ignored like a wrong type.
  const SurroundPan p{0.2f, 0.3f, 0.4f, 0.5f, 60, -10};
  // clang-format off
  const Case cases[] = {
      {"a mono strip's pan gives x", "M", std::nullopt, {}, json::object(), {-0.4f, 1, 0, 0, 100, -144}},
      {"a stereo strip starts centred", "S", std::nullopt, {}, json::object(), {0, 1, 0, 0, 100, -144}},
      {"a NaN mono pan starts centred", "M", std::nullopt, {kNaN}, json::object(), {0, 1, 0, 0, 100, -144}},
      {"an out-of-range mono pan is limited", "M", std::nullopt, {3}, json::object(), {1, 1, 0, 0, 100, -144}},
      {"x above 1", "S", std::nullopt, {}, {{"x", 2}}, {1, 1, 0, 0, 100, -144}},
      {"centre above 100", "S", std::nullopt, {}, {{"center", 150}}, {0, 1, 0, 0, 100, -144}},
      {"LFE above 12 dB", "S", std::nullopt, {}, {{"lfe_db", 20}}, {0, 1, 0, 0, 100, 12}},
      {"height below 0", "S", std::nullopt, {}, {{"z", -0.5}}, {0, 1, 0, 0, 100, -144}},
      {"y and divergence limited", "S", std::nullopt, {}, {{"y", -3}, {"divergence", 2u}}, {0, -1, 0, 1, 100, -144}},
      {"beyond the float range", "S", std::nullopt, {}, {{"lfe_db", -1e300}}, {0, 1, 0, 0, 100, -144}},
      {"every component set", "S", std::nullopt, {},
       {{"x", -0.5}, {"y", 0.25}, {"z", 0.75}, {"divergence", 0.5}, {"center", 40}, {"lfe_db", -6}},
       {-0.5f, 0.25f, 0.75f, 0.5f, 40, -6}},
      {"malformed components are ignored", "M", std::nullopt, {},
       {{"x", "left"}, {"y", nullptr}, {"z", true}, {"center", kInf}, {"lfe_db", {1}}}, {-0.4f, 1, 0, 0, 100, -144}},
      {"a present panner keeps what is not given", "M", p, {}, {{"center", 10}}, {0.2f, 0.3f, 0.4f, 0.5f, 10, -10}},
      {"a stored NaN takes its default", "S", SurroundPan{0.2f, kNaN, 0, 0, kNaN, -10}, {}, json::object(),
       {0.2f, 1, 0, 0, 100, -10}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SurroundRig r;
    const std::uint64_t id = r.session.track_by_name(c.track)->id;
    // Written for each case, so one without a panner starts with none and the command has to
    // derive it from the strip.
    r.mixer(id).surround = c.present;
    // An empty list means the track keeps the rig's pan, so M stays at -0.4 unless a case replaces
    // it.
    if (!c.strip_pan.empty()) r.mixer(id).pan = c.strip_pan;
    Engine e(r.session);
    json params = c.params;
    params["track"] = c.track;
    auto res = e.execute("mix.surround_pan", params);
    ASSERT_TRUE(res.has_value()) << c.what << ": " << res.error().display();
    // Checks the stored panner itself, in which components that were not given must hold the
    // strip's earlier values or the defaults.
    EXPECT_EQ(e.session().track_by_id(id)->mixer.surround, c.stored) << c.what;
    EXPECT_EQ(*res, (json{{"tracks", {{{"track", id}, {"surround", pan_json(c.stored)}}}}})) << c.what;
    EXPECT_EQ(e.undo_stack().back().label, "Set Surround Pan") << c.what;
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), r.session) << c.what;
  }
}

TEST(SurroundPan, TargetsSkipMasterAndVcaAndClear) {
  SurroundRig r;
  // Gives S a panner with y at 0.5, so that an edit of x alone can be told from a fresh start: S
  // keeps 0.5 while X gets the default y of 1.
  r.mixer(r.s).surround = SurroundPan{0.5f, 0.5f, 0, 0, 100, -144};
  Engine e(r.session);
  // Tracks may be named or given by id in the same list. The Master and the VCA are passed over
  // without an error, and the other tracks are still processed.
  auto res = e.execute("mix.surround_pan", {{"tracks", {r.master, "S", "V", "X", "S"}}, {"x", -1}});
  ASSERT_TRUE(res.has_value());
  const json s_pan = pan_json({-1, 0.5f, 0, 0, 100, -144});
  const json x_pan = pan_json({-1, 1, 0, 0, 100, -144});
  // A repeated track is processed and listed once.
  EXPECT_EQ(*res, (json{{"tracks", {{{"track", r.s}, {"surround", s_pan}}, {{"track", r.x}, {"surround", x_pan}}}}}));
  EXPECT_FALSE(e.session().track_by_id(r.master)->mixer.surround);
  EXPECT_FALSE(e.session().track_by_id(r.v)->mixer.surround);

  // Only the boolean true clears.
  ASSERT_TRUE(e.execute("mix.surround_pan", {{"track", "S"}, {"clear", "true"}}).has_value());
  EXPECT_TRUE(e.session().track_by_id(r.s)->mixer.surround);
  // `clear` takes precedence over the components, so the x given with it must not create a new
  // panner.
  res = e.execute("mix.surround_pan", {{"tracks", {"S", "X"}}, {"clear", true}, {"x", 0.3}});
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(*res,
            (json{{"tracks", {{{"track", r.s}, {"surround", nullptr}}, {{"track", r.x}, {"surround", nullptr}}}}}));
  EXPECT_FALSE(e.session().track_by_id(r.s)->mixer.surround);
  EXPECT_FALSE(e.session().track_by_id(r.x)->mixer.surround);

  // Only the master: a step that changes nothing.
  res = e.execute("mix.surround_pan", {{"track", r.master}});
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(*res, (json{{"tracks", json::array()}}));
}

TEST(SendSurroundPan, StartingPanBySendAndStrip) {
  struct Case {
    std::string what;
    json slot;
    std::optional<SurroundPan> strip;  // M's own panner
    float send_pan;                    // the pan of the send in slot C
    json params;
    std::size_t index;
    std::optional<SurroundPan> stored;
  };
  // Differs from M's plain pan of -0.4 in x, and from the defaults in the other fields, so the
  // result shows which source was used. A send's own panner comes first; without one, a following
  // send starts from the strip and an independent send from its own pan.
  const SurroundPan strip{-0.9f, 0.5f, 0.5f, 0, 80, -30};
  // clang-format off
  const Case cases[] = {
      {"a following send starts from the strip's default", 0, std::nullopt, 0.5f, json::object(), 0,
       SurroundPan{-0.4f, 1, 0, 0, 100, -144}},
      {"a following send starts from the strip's panner", "a", strip, 0.5f, {{"z", 0.25}}, 0,
       SurroundPan{-0.9f, 0.5f, 0.25f, 0, 80, -30}},
      {"an independent send starts from its own pan", "C", strip, 0.5f, json::object(), 2,
       SurroundPan{0.5f, 1, 0, 0, 100, -144}},
      {"its pan limited", " c ", std::nullopt, -7, json::object(), 2, SurroundPan{-1, 1, 0, 0, 100, -144}},
      {"its NaN pan centred", "+2", std::nullopt, kNaN, json::object(), 2, SurroundPan{0, 1, 0, 0, 100, -144}},
      {"a send's own panner comes first", "d", strip, 0.5f, {{"x", 5}, {"center", -1}}, 3,
       SurroundPan{1, 0.2f, 0.3f, 0.4f, 0, -20}},
      {"clear removes the panner", 3u, strip, 0.5f, {{"clear", true}, {"x", 0}}, 3, std::nullopt},
      {"clearing a send without one", 2, std::nullopt, 0.5f, {{"clear", true}}, 2, std::nullopt},
      {"a clear that is not a boolean is no clear", 3, std::nullopt, 0.5f, {{"clear", 1}}, 3,
       SurroundPan{0.1f, 0.2f, 0.3f, 0.4f, 50, -20}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SurroundRig r;
    r.mixer(r.m).surround = c.strip;
    // Set in each case, but it matters only for slot C, the one send that does not follow the
    // strip.
    r.mixer(r.m).sends[2]->pan = c.send_pan;
    Engine e(r.session);
    json params = c.params;
    params["track"] = "M";
    // The cases give the slot as a number or as text: "a", " c " and "+2" lead to 0, 2 and 2. The
    // reply always carries the index.
    params["slot"] = c.slot;
    auto res = e.execute("mix.send_surround_pan", params);
    ASSERT_TRUE(res.has_value()) << c.what << ": " << res.error().display();
    // A send without a panner is reported as null, not left out of the reply.
    const json stored = c.stored ? pan_json(*c.stored) : json(nullptr);
    EXPECT_EQ(*res, (json{{"track", r.m}, {"slot", c.index}, {"surround", stored}})) << c.what;
    const model::Mixer& after = e.session().track_by_id(r.m)->mixer;
    EXPECT_EQ(after.sends[c.index]->surround, c.stored) << c.what;
    // Editing the send must leave the strip's panner alone, even when the send started from it.
    EXPECT_EQ(after.surround, c.strip) << c.what;
    // Two cases end here: clearing a send that has no panner, and the `clear` that is no boolean,
    // which writes back the panner slot D already had.
    if (e.session() == r.session) {
      EXPECT_TRUE(e.undo_stack().empty()) << c.what;  // nothing changed: no step
      continue;
    }
    ASSERT_FALSE(e.undo_stack().empty()) << c.what;
    EXPECT_EQ(e.undo_stack().back().label, "Set Send Surround Pan") << c.what;
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), r.session) << c.what;
  }
}

TEST(MainFormat, OutputRenamesAndMasterFormat) {
  struct Case {
    std::string what;
    std::string output;  // the first output's name before; empty: no outputs
    std::string format;
    ChannelFormat want;
    std::string renamed;  // the first output's name after
  };
  // A name is replaced only if it is exactly "Out 1-" and a number that fits in 64 unsigned bits,
  // with one plus or leading zeros allowed. The new number is the channel count, so 5.1 gives "Out
  // 1-6" and quad gives "Out 1-4". Names that fail this keep their text, yet their path still
  // takes the new format.
  const Case cases[] = {
      {"5.1 on the default output", "Out 1-2", "5.1", ChannelFormat::Surround51, "Out 1-6"},
      {"a name the user gave is kept", "Stage", "7.1.4", ChannelFormat::Atmos714, "Stage"},
      {"third order in lower case", "Out 1-2", " 3rd order ambisonics", ChannelFormat::ambisonics(3), "Out 1-16"},
      {"the same width keeps the name", "Out 1-2", "STEREO", ChannelFormat::Stereo, "Out 1-2"},
      {"an automatic name with a plus", "Out 1-+8", "quad", ChannelFormat::Quad, "Out 1-4"},
      {"an automatic name with leading zeros", "Out 1-006", "LCR", ChannelFormat::Lcr, "Out 1-3"},
      {"the largest 64-bit number", "Out 1-18446744073709551615", "5.0", ChannelFormat::Surround50, "Out 1-5"},
      {"a number past 64 bits is the user's", "Out 1-18446744073709551616", "5.0", ChannelFormat::Surround50,
       "Out 1-18446744073709551616"},
      {"no number", "Out 1-", "5.0", ChannelFormat::Surround50, "Out 1-"},
      {"a lone plus", "Out 1-+", "5.0", ChannelFormat::Surround50, "Out 1-+"},
      {"a minus", "Out 1--2", "5.0", ChannelFormat::Surround50, "Out 1--2"},
      {"two pluses", "Out 1-++2", "5.0", ChannelFormat::Surround50, "Out 1-++2"},
      {"another case", "out 1-2", "5.0", ChannelFormat::Surround50, "out 1-2"},
      {"a trailing space", "Out 1-2 ", "5.0", ChannelFormat::Surround50, "Out 1-2 "},
      {"no outputs: one is added", "", "7.1", ChannelFormat::Surround71, "Out 1-8"},
  };
  for (const Case& c : cases) {
    SurroundRig r;
    // The rig's session starts with a default output, which has to go so that each case controls
    // the list, including the one without outputs.
    r.session.outputs.clear();
    if (!c.output.empty()) {
      // Starts at channel 4 to show that the command keeps the first channel. The automatic name
      // counts from 1 regardless of it.
      r.session.outputs.push_back({c.output, 4, ChannelFormat::Stereo});
      r.session.outputs.push_back({"Out 3-4", 2, ChannelFormat::Stereo});
    }
    // S is routed to the path that changes and X to the one that does not, while M stays on the
    // main route, so the three together show which routes are rewritten.
    r.mixer(r.s).output = model::route::Hardware{c.output};
    r.mixer(r.x).output = model::route::Hardware{"Out 3-4"};
    Engine e(r.session);
    auto res = e.execute("setup.main_format", {{"format", c.format}});
    ASSERT_TRUE(res.has_value()) << c.what << ": " << res.error().display();
    // The reply uses the format's display name, whatever case or spaces the request had.
    EXPECT_EQ(*res, (json{{"format", c.want.display_name()}, {"channels", c.want.channels()}, {"output", c.renamed}}))
        << c.what;

    const model::Session& s = e.session();
    if (c.output.empty()) {
      // An output added by the command starts at channel 0 and is the only one in the list.
      EXPECT_EQ(s.outputs, (std::vector<model::OutputPath>{{c.renamed, 0, c.want}})) << c.what;
    } else {
      // The first path changes; routes follow its rename, the other path
      // and the routes to it stay.
      EXPECT_EQ(s.outputs,
                (std::vector<model::OutputPath>{{c.renamed, 4, c.want}, {"Out 3-4", 2, ChannelFormat::Stereo}}))
          << c.what;
      EXPECT_EQ(s.track_by_id(r.s)->mixer.output, model::Route(model::route::Hardware{c.renamed})) << c.what;
    }
    // Holds also for the case without outputs: a route to a path that is not there is left as it
    // was.
    EXPECT_EQ(s.track_by_id(r.x)->mixer.output, model::Route(model::route::Hardware{"Out 3-4"})) << c.what;
    EXPECT_EQ(s.track_by_id(r.m)->mixer.output, model::Route(model::route::Main{})) << c.what;

    // The Master takes the format with a new strip's pans; the rest stays.
    const model::Track& master = *s.track_by_id(r.master);
    EXPECT_EQ(master.format, c.want) << c.what;
    // Built from the Master's earlier mixer with only the pans exchanged, so the comparison also
    // fails if the volume of -3 dB or another setting gets lost.
    model::Mixer want_mixer = r.session.track_by_id(r.master)->mixer;
    want_mixer.pan = model::Mixer::create(c.want).pan;
    EXPECT_EQ(master.mixer, want_mixer) << c.what;
    // Only the Master changes its format; a strip routed to the main output keeps its own.
    EXPECT_EQ(s.track_by_id(r.s)->format, ChannelFormat::Stereo) << c.what;

    if (e.session() == r.session) continue;  // already so: no step
    ASSERT_FALSE(e.undo_stack().empty()) << c.what;
    EXPECT_EQ(e.undo_stack().back().label, "Main Output Format") << c.what;
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), r.session) << c.what;
  }
}

TEST(MainFormat, FiveOneEmptiesTheMasterPan) {
  SurroundRig r;
  Engine e(r.session);
  ASSERT_TRUE(e.execute("setup.main_format", {{"format", "5.1"}}).has_value());
  // A strip in 5.1 has no plain pan values, so the two of the stereo Master must not be left
  // behind.
  EXPECT_TRUE(e.session().track_by_id(r.master)->mixer.pan.empty());
  EXPECT_EQ(e.session().track_by_id(r.master)->mixer.volume_db, -3);
}

TEST(MainFormat, AmbisonicsOfAnotherOrderIsAnotherFormat) {
  SurroundRig r;
  // Starting from first order makes the order the only difference, so a comparison that looked
  // just at the kind of format would wrongly find nothing to do.
  r.session.track_by_id_mut(r.master)->format = ChannelFormat::ambisonics(1);
  r.mixer(r.master).pan = {};
  Engine e(r.session);
  ASSERT_TRUE(e.execute("setup.main_format", {{"format", "2nd Order Ambisonics"}}).has_value());
  EXPECT_EQ(e.session().track_by_id(r.master)->format, ChannelFormat::ambisonics(2));
  // Second order has (2 + 1) squared, that is 9 channels.
  EXPECT_EQ(e.session().outputs.front().name, "Out 1-9");
}

// Sends to the renamed output follow it like the strip outputs do; sends to
// other paths, busses and the strip outputs of other paths stay.
TEST(MainFormat, SendsToTheRenamedOutputFollowIt) {
  SurroundRig r;
  // The sends lie in different slots of two tracks, so the rename has to go through all of them
  // rather than stop at the first match.
  r.mixer(r.s).sends[1] = send_to(model::route::Hardware{"Out 1-2"});
  r.mixer(r.s).sends[4] = send_to(model::route::Hardware{"Out 3-4"});
  r.mixer(r.x).sends[9] = send_to(model::route::Hardware{"Out 1-2"}, 0.25f, false);
  Engine e(r.session);
  ASSERT_TRUE(e.execute("setup.main_format", {{"format", "5.1"}}).has_value());
  const model::Session& s = e.session();
  EXPECT_EQ(s.track_by_id(r.s)->mixer.sends[1]->target, model::Route(model::route::Hardware{"Out 1-6"}));
  EXPECT_EQ(s.track_by_id(r.s)->mixer.sends[4]->target, model::Route(model::route::Hardware{"Out 3-4"}));
  // Starts from the earlier slot and changes only the target, so the send's pan of 0.25 and its
  // independence from the strip have to survive the move.
  model::SendSlot moved = *r.session.track_by_id(r.x)->mixer.sends[9];
  moved.target = model::route::Hardware{"Out 1-6"};
  EXPECT_EQ(s.track_by_id(r.x)->mixer.sends[9], moved);
  // M sends only to a bus, so its slots must be equal to the old ones as a whole.
  EXPECT_EQ(s.track_by_id(r.m)->mixer.sends, r.session.track_by_id(r.m)->mixer.sends);
}

TEST(Surround, RefusalsLeaveSessionAndUndoAlone) {
  struct Case {
    std::string command;
    json params;
    std::string message;
  };
  // Errors in parameters share this prefix with the command's id. The row with neither tracks nor
  // a selection has a different form, because the command is then reported as not available.
  const std::string pan = "bad parameters for `mix.surround_pan`: ";
  const std::string send = "bad parameters for `mix.send_surround_pan`: ";
  const std::string main = "bad parameters for `setup.main_format`: ";
  const std::string no_tracks = "no tracks: pass `track`/`tracks` or select tracks";
  const std::string slot = "`slot` must be 0..9 or a..j";
  // An unknown track refuses the whole call, so S is not changed either when it is listed beside
  // 999. Slot "e" is valid and means index 4, but it is empty on M; clearing an empty slot is
  // refused too. The order n of an ambisonics format gives (n + 1) squared channels: the third has
  // 16 and is just allowed, the fourth has 25 and is not.
  const Case cases[] = {
      {"mix.surround_pan", {{"tracks", json::array()}}, pan + no_tracks},
      {"mix.surround_pan", {{"tracks", {"S", 999}}}, pan + "unknown track 999"},
      {"mix.surround_pan", {{"track", "Nope"}, {"x", 1}}, pan + "no track named `Nope`"},
      {"mix.surround_pan", {{"x", 1}}, "`mix.surround_pan` is not available: nothing is selected"},
      {"mix.send_surround_pan", {{"tracks", json::array()}, {"slot", 0}}, send + no_tracks},
      {"mix.send_surround_pan", {{"track", 999}, {"slot", 0}}, send + "no track with id 999"},
      {"mix.send_surround_pan", {{"track", "M"}}, send + slot},
      {"mix.send_surround_pan", {{"track", "M"}, {"slot", "10"}}, send + slot},
      {"mix.send_surround_pan", {{"track", "M"}, {"slot", 10}}, send + slot},
      {"mix.send_surround_pan", {{"track", "M"}, {"slot", "k"}}, send + slot},
      {"mix.send_surround_pan", {{"track", "M"}, {"slot", "+"}}, send + slot},
      {"mix.send_surround_pan", {{"track", "M"}, {"slot", "-"}}, send + slot},
      {"mix.send_surround_pan", {{"track", "M"}, {"slot", ""}}, send + slot},
      {"mix.send_surround_pan", {{"track", "M"}, {"slot", -1}}, send + slot},
      {"mix.send_surround_pan", {{"track", "M"}, {"slot", 2.5}}, send + slot},
      {"mix.send_surround_pan", {{"track", "M"}, {"slot", "-1"}}, send + slot},
      {"mix.send_surround_pan", {{"track", "M"}, {"slot", "e"}}, send + "empty send slot"},
      {"mix.send_surround_pan", {{"track", "S"}, {"slot", 0}, {"clear", true}}, send + "empty send slot"},
      {"setup.main_format", json::object(), main + "`format` required"},
      {"setup.main_format", {{"format", 6}}, main + "`format` required"},
      {"setup.main_format", {{"format", nullptr}}, main + "`format` required"},
      {"setup.main_format", {{"format", " 5.2 "}}, main + "unknown format ` 5.2 `"},
      {"setup.main_format", {{"format", "Surround51"}}, main + "unknown format `Surround51`"},
      {"setup.main_format", {{"format", "mono"}}, main + "the main output must have 2 to 16 channels (`Mono` has 1)"},
      {"setup.main_format",
       {{"format", "4th Order Ambisonics"}},
       main + "the main output must have 2 to 16 channels (`4th Order Ambisonics` has 25)"},
      {"setup.main_format",
       {{"format", "7TH ORDER AMBISONICS"}},
       main + "the main output must have 2 to 16 channels (`7th Order Ambisonics` has 64)"},
  };
  for (const Case& c : cases) {
    // A fresh rig with nothing selected, which the row without a track depends on.
    SurroundRig r;
    expect_refusal(r.session, c.command, c.params, c.message);
  }
}

}  // namespace
}  // namespace dravelin::cmd
