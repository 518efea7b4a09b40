// The insert and instrument slots and the plug-in picker: the pure lists,
// then slots drawn window-less over a real engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mix_window_driver.hpp"
#include "stub_player.hpp"
#include "ui/lib/app.hpp"
#include "ui/mix_window/plugin_picker.hpp"
#include "ui/mix_window/search_field.hpp"
#include "ui/mix_window/slots.hpp"
#include "ui/mix_window/strip_menus.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui::mix_window {
namespace mix_window_picker_test {

using mix_window_testing::MixDriver;
using mix_window_testing::shapes_of_kind;
using mix_window_testing::texts_of;
using model::ChannelFormat;
using model::TrackKind;
using uitk::Rect;
using uitk::Vec2;

bool has_text(const std::vector<std::string>& texts, std::string_view t) {
  return std::ranges::find(texts, t) != texts.end();
}

// Stands in for a drawn field in the pure list tests. The needle is taken as it is, so it must
// already be trimmed and in small letters.
SearchField needle_field(std::string needle) {
  SearchField f;
  f.needle = std::move(needle);
  return f;
}

TEST(MixWindowPicker, DisplayNamesAndCategories) {
  EXPECT_EQ(slot_display_name("compressor"), (SlotName{"Comp", true}));
  // An id the catalogues do not know is shown as it stands and marked as not known, so the slot
  // still has a name.
  EXPECT_EQ(slot_display_name("clap:org.example.never-installed"),
            (SlotName{"clap:org.example.never-installed", false}));
  EXPECT_EQ(slot_display_name("vst3:0123456789ABCDEF0123456789ABCDEF").known, false);
  EXPECT_EQ(plugin_full_name("sampler"), "Sampler");
  EXPECT_FALSE(plugin_full_name("nothing"));

  std::vector<std::string_view> names;
  for (dsp::Category c : effect_categories()) names.push_back(dsp::category_name(c));
  // The order is part of the check, as menus list the categories this way; instruments are no
  // effect category.
  EXPECT_EQ(names, (std::vector<std::string_view>{"Eq", "Dynamics", "Reverb", "Delay", "Modulation", "Harmonic",
                                                  "PitchShift", "Other", "Dither"}));

  // The flag switches the modifier named in the text from Ctrl to the Command sign.
  EXPECT_EQ(insert_hover_text("Reverb", false),
            "Reverb: click to open \u00b7 Ctrl+click to bypass \u00b7 right-click to change");
  EXPECT_EQ(insert_hover_text("Reverb", true),
            "Reverb: click to open \u00b7 \u2318click to bypass \u00b7 right-click to change");
  // Told by the prefix of the id; no such plug-in needs to exist.
  EXPECT_TRUE(is_hosted_plugin("au:x"));
  EXPECT_FALSE(is_hosted_plugin("sampler"));
}

TEST(MixWindowPicker, ASearchFieldInANarrowMenuShowsItsWholeHint) {
  MixDriver d;
  for (std::string_view hint : {kBusSearchHint, kInstrumentSearchHint}) {
    SCOPED_TRACE(hint);
    const auto out = d.frame([&](uitk::Ui& ui) {
      uitk::Ui narrow = ui.child(Rect::from_min_size({10, 10}, {60, 20}), uitk::Layout::top_down());
      (void)search_field(narrow, uitk::Id::root("narrow-search").with(std::string(hint)), hint);
    });
    bool whole = false;
    // Walks the flattened list directly because shapes_of_kind drops the clip, which is what could
    // cut the hint off.
    for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) {
      const auto* t = std::get_if<uitk::TextShape>(&shape->v);
      if (!t || t->galley->job.text != hint) continue;
      whole = clip.max.x >= t->pos.x + t->galley->size().x;
    }
    EXPECT_TRUE(whole) << "the hint is cut short";
  }
}

TEST(MixWindowPicker, VendorGroupsAreExactTextsInOrderOfFirstEntry) {
  // "Acme" and "ACME" sort together but their names interleave.
  const std::vector<menus::PluginEntry> entries{
      {"clap:g", "Gamma", "Acme"}, {"clap:b", "Beta", "ACME"}, {"clap:a", "Alpha", "Acme"}, {"clap:z", "Zed", ""}};
  // Vendors sort without regard to capitals and then by name: the empty vendor comes first, then
  // Alpha (Acme), Beta (ACME) and Gamma (Acme).
  const std::vector<menus::PluginEntry> sorted = sorted_plugin_entries(entries);
  std::vector<std::string> order;
  for (const auto& e : sorted) order.push_back(e.name);
  EXPECT_EQ(order, (std::vector<std::string>{"Zed", "Alpha", "Beta", "Gamma"}));
  const std::vector<std::string> groups = vendor_groups(sorted);
  // Acme has entries on both sides of ACME, so grouping by neighbours would list it twice. Each
  // exact text appears once, at the place of its first entry.
  EXPECT_EQ(groups, (std::vector<std::string>{"", "Acme", "ACME"}));
  EXPECT_EQ(vendor_label(groups[0]), "Unknown vendor");
  EXPECT_EQ(vendor_label("ACME"), "ACME");
}

TEST(MixWindowPicker, VendorSubmenusAreOnePerGroup) {
  const std::vector<menus::PluginEntry> entries{
      {"clap:g", "Gamma", "Acme"}, {"clap:b", "Beta", "ACME"}, {"clap:a", "Alpha", "Acme"}};
  MixDriver d;
  const auto out = d.frame([&](uitk::Ui& ui) { (void)plugin_list(ui, entries, "none"); });
  const std::vector<std::string> texts = texts_of(out);
  EXPECT_EQ(std::ranges::count(texts, "Acme"), 1);
  EXPECT_EQ(std::ranges::count(texts, "ACME"), 1);
  // With no entries the list shows the text passed as its last argument instead.
  const auto empty = d.frame([&](uitk::Ui& ui) { (void)plugin_list(ui, {}, menus::kNoClapPlugins); });
  EXPECT_TRUE(has_text(texts_of(empty), "No CLAP plugins found"));
}

// The vendor and plug-in submenus are as wide as their names, which the
// scrolled lists inside them would otherwise cut short.
TEST(MixWindowPicker, VendorAndPluginSubmenusShowWholeNames) {
  const std::vector<menus::PluginEntry> entries{{"clap:x2", "ZaMultiCompX2", "Damien Zammit"},
                                                {"clap:mc", "ZaMultiComp", "Damien Zammit"},
                                                {"clap:as", "ZamAutoSat", "Damien Zammit"}};
  MixDriver d;
  const MixDriver::Body body = [&](uitk::Ui& ui) {
    uitk::menu_button(ui, "CLAP", [&](uitk::Ui& menu) { (void)plugin_list(menu, entries, "none"); });
  };
  const auto at = [&](const uitk::FullOutput& out, std::string_view text) {
    const auto found = uitk::testing::find_texts(out.shapes, text);
    // A text not found gives a point off the screen, so the click hits nothing and the `seen`
    // check below reports it.
    return found.empty() ? uitk::Vec2{-1, -1} : found.front()->pos + uitk::Vec2{3, 4};
  };
  d.click(at(d.frame(body), "CLAP"), body);
  d.click(at(d.frame(body), "Damien Zammit"), body);
  uitk::FullOutput out = d.frame(body);
  // The second frame is the one judged, which leaves the newly opened submenu a frame to settle
  // its width.
  out = d.frame(body);
  for (std::string_view name : {"Damien Zammit", "ZaMultiCompX2", "ZaMultiComp", "ZamAutoSat"}) {
    SCOPED_TRACE(name);
    bool seen = false, whole = false;
    for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) {
      const auto* t = std::get_if<uitk::TextShape>(&shape->v);
      if (!t || t->galley->job.text != name) continue;
      seen = true;
      // Half a point of slack lets a clip edge rounded to pixels pass.
      whole = clip.max.x + 0.5f >= t->pos.x + t->galley->size().x;
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(whole) << "the name is cut short";
  }
}

TEST(MixWindowPicker, FlatSearchOrderAndTexts) {
  // The VST3 Squash is given before its CLAP twin and must come out after it, so the result cannot
  // be the input order.
  const std::vector<HostedRow> hosted{{"vst3:1", "Squash", "CompCo", "VST3"},
                                      {"clap:1", "Squash", "CompCo", "CLAP"},
                                      {"clap:2", "Alpha", "", "CLAP"},
                                      {"clap:3", "Compact Synth", "Other", "CLAP"}};
  const struct {
    std::string needle;
    std::vector<PluginSearchRow> rows;
  } cases[] = {
      {"comp",
       {{"compressor", "Compressor/Limiter"},
        {"clap:3", "Compact Synth \u2014 Other (CLAP)"},
        {"clap:1", "Squash \u2014 CompCo (CLAP)"},
        {"vst3:1", "Squash \u2014 CompCo (VST3)"}}},
      {"alpha", {{"clap:2", "Alpha (CLAP)"}}},
      {"zzz", {}},
  };
  // For "comp" the built-in comes first, then the hosted rows by name. Compact Synth matches by
  // name and both Squash rows by their vendor, CompCo. Alpha has no vendor, so its text has no
  // dash.
  for (const auto& c : cases) EXPECT_EQ(plugin_search_rows(needle_field(c.needle), false, hosted), c.rows) << c.needle;
  EXPECT_EQ(scan_buttons(false, false), (std::vector<std::string_view>{"Scan CLAP", "Scan VST3"}));
  // A flag set to true drops that format's button, and with both set none is left.
  EXPECT_EQ(scan_buttons(true, false), (std::vector<std::string_view>{"Scan VST3"}));
  EXPECT_TRUE(scan_buttons(true, true).empty());
  // Instruments list the built-in instruments only.
  const auto synths = plugin_search_rows(needle_field("synth"), true, {});
  ASSERT_EQ(synths.size(), 2u);
  EXPECT_EQ(synths[0].id, "drum_synth");
  EXPECT_EQ(synths[1].id, "subtractive_synth");
}

// An App over a few tracks, its engine real.
struct SlotRig {
  MixDriver d{{500, 700}};
  // Must stay declared before `app`: members are built in this order, and the initialiser of `app`
  // calls session(), which fills this map.
  std::map<std::string, std::uint64_t, std::less<>> ids;
  App app = App::make(engine::Engine(session()), nullptr);

  model::Session session() {
    model::Session s;
    s.name = "Slots";
    ids["Vox"] = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Vox");
    ids["Keys"] = *s.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "Keys");
    ids["Pads"] = *s.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "Pads");
    model::Track& vox = *s.track_by_id_mut(ids["Vox"]);
    vox.mixer.inserts[0] = model::Insert{.plugin = "compressor"};
    // Starts bypassed, so one test can see that a bypassed slot still shows its name.
    vox.mixer.inserts[1] = model::Insert{.plugin = "gain", .bypass = true};
    vox.mixer.inserts.resize(5);  // slots past the list are empty
    s.track_by_id_mut(ids["Keys"])->instrument = model::Insert{.plugin = "sampler"};
    s.track_by_id_mut(ids["Pads"])->instrument = model::Insert{.plugin = "clap:org.example.missing-synth"};
    return s;
  }
  // Takes the names added in session() alone; the iterator is not checked, so another name would
  // be undefined behaviour.
  std::uint64_t id(std::string_view name) const { return ids.find(name)->second; }
  const model::Track& track(std::string_view name) const { return *app.engine.session().track_by_id(id(name)); }
  std::optional<Vec2> where(const uitk::FullOutput& out, std::string_view text) {
    for (const auto* t : shapes_of_kind<uitk::TextShape>(out))
      if (t->galley->job.text == text) return t->pos + t->galley->size() * 0.5f;
    return std::nullopt;
  }
  // Clicks the text the body drew; false when it drew none.
  bool click_text(const MixDriver::Body& body, std::string_view text) {
    const auto out = d.frame(body);
    const auto at = where(out, text);
    if (!at) return false;
    d.click(*at, body);
    return true;
  }
};

// Used both for drawing a slot and for aiming the clicks, so the two cannot drift apart.
const Rect kSlotRect = Rect::from_min_max({10, 10}, {100, 25});

TEST(MixWindowInsertSlot, ClicksOpenOnceAndCtrlClickBypasses) {
  SlotRig r;
  const auto vox = r.id("Vox");
  const auto body = [&](uitk::Ui& ui) { insert_slot(r.app, ui, vox, 0, kSlotRect); };
  r.d.click(kSlotRect.center(), body);
  // The driver pauses before each click, so this is a second single click and not a double-click.
  // It must find the window already listed and not add another.
  r.d.click(kSlotRect.center(), body);
  EXPECT_EQ(r.app.ui.plugin_windows, (std::vector<PluginWindow>{{vox, 0}}));

  // Both are set so that the chord holds whether the slot reads ctrl or command. They stay set for
  // the empty slot below.
  r.d.modifiers.ctrl = r.d.modifiers.command = true;
  r.d.click(kSlotRect.center(), body);
  EXPECT_TRUE(r.track("Vox").mixer.inserts[0]->bypass);  // flipped: no `value`
  r.d.click(kSlotRect.center(), body);
  EXPECT_FALSE(r.track("Vox").mixer.inserts[0]->bypass);
  // Ctrl-click on an empty slot does nothing: no step, window or menu.
  const std::size_t steps = r.app.engine.undo_stack().size();
  // Slot 7 lies past the five the track holds, so this also draws a slot with no entry in the
  // list.
  const auto empty = [&](uitk::Ui& ui) { insert_slot(r.app, ui, vox, 7, kSlotRect); };
  r.d.click(kSlotRect.center(), empty);
  // "Dynamics" is a category in the insert menu, so its absence shows that no menu opened.
  EXPECT_FALSE(has_text(texts_of(r.d.frame(empty)), "Dynamics"));
  EXPECT_EQ(r.app.engine.undo_stack().size(), steps);
  EXPECT_EQ(r.app.ui.plugin_windows.size(), 1u);
}

TEST(MixWindowInsertSlot, FacesShowShortNamesAndLabels) {
  SlotRig r;
  const auto vox = r.id("Vox");
  const auto out = r.d.frame([&](uitk::Ui& ui) {
    insert_slot(r.app, ui, vox, 0, kSlotRect);
    // Each slot is 15 points high and moved down by 20, so none overlaps the next.
    insert_slot(r.app, ui, vox, 1, kSlotRect.translate({0, 20}));
    insert_slot(r.app, ui, vox, 4, kSlotRect.translate({0, 40}));
    instrument_slot(r.app, ui, r.id("Keys"), kSlotRect.translate({0, 60}));
  });
  const auto texts = texts_of(out);
  EXPECT_TRUE(has_text(texts, "Comp"));
  EXPECT_TRUE(has_text(texts, "Gain"));
  EXPECT_TRUE(has_text(texts, "Sampler"));
  const auto& nodes = r.d.ctx().last_accessibility();
  // The letter follows the slot number, 0 to A, 1 to B and 4 to E, and the empty slot E is
  // announced as well.
  for (std::string_view label : {"Insert A", "Insert B", "Insert E", "Instrument"})
    EXPECT_TRUE(std::ranges::any_of(nodes, [&](const auto& n) { return n.info.label == label; })) << label;
}

TEST(MixWindowInsertSlot, MenusOfEmptyAndOccupiedSlots) {
  // A right click opens the slot's menu; on an empty slot a left click
  // does too, and its hover text says so.
  SlotRig r;
  const auto vox = r.id("Vox");
  const struct {
    std::size_t slot;
    bool occupied;
    uitk::PointerButton button;
  } cases[] = {{7, false, uitk::PointerButton::Secondary},
               {7, false, uitk::PointerButton::Primary},
               {0, true, uitk::PointerButton::Secondary}};
  for (const auto& [slot, occupied, button] : cases) {
    SCOPED_TRACE(int(button));
    const auto body = [&](uitk::Ui& ui) { insert_slot(r.app, ui, vox, slot, kSlotRect); };
    // The rig is shared by all three cases, so time must pass or this press could join the
    // previous case's click.
    r.d.pause();
    // The pointer comes from outside the slot (a click holds its hover text
    // back until the pointer has left).
    r.d.frame({MixDriver::moved({480, 680})}, body);
    r.d.frame({MixDriver::moved(kSlotRect.center())}, body);
    if (!occupied) {
      // The hover text shows once the pointer rests on the slot.
      std::vector<std::string> hovered;
      // Frames move the driver's clock on, so this waits for the hover delay without sleeping. It
      // stops at the first sight of the text and gives up after 40 frames.
      for (int i = 0; i < 40 && !has_text(hovered, kEmptySlotHover); ++i) hovered = texts_of(r.d.frame(body));
      EXPECT_TRUE(has_text(hovered, kEmptySlotHover));
    }
    r.d.frame({MixDriver::pressed(kSlotRect.center(), button)}, body);
    r.d.frame({MixDriver::released(kSlotRect.center(), button)}, body);
    // Drawn after the release, which is the frame that opens the menu.
    const auto texts = texts_of(r.d.frame(body));
    EXPECT_EQ(has_text(texts, "Bypass"), occupied) << slot;
    EXPECT_EQ(has_text(texts, "no insert"), occupied) << slot;
    EXPECT_TRUE(has_text(texts, "Dynamics")) << slot;
    EXPECT_FALSE(has_text(texts, "Instrument")) << slot;  // no instrument category
    EXPECT_TRUE(has_text(texts, "CLAP")) << slot;
    // Open popups live in the shared context, so a menu left open would show in the next case.
    uitk::close_popups(r.d.ctx());
  }
}

TEST(MixWindowInsertSlot, TypingCompAndEnterInserts) {
  SlotRig r;
  const auto vox = r.id("Vox");
  // Draws the menu's contents directly, without a slot or a popup around them.
  const auto body = [&](uitk::Ui& ui) { insert_menu(r.app, ui, vox, 3, false); };
  r.d.frame(body);  // the field takes the focus
  const auto listed = r.d.frame({MixDriver::text("comp")}, body);
  const auto texts = texts_of(listed);
  // Takes the first listed text that starts with "Comp", since Enter picks the highlighted row,
  // which is the first after typing.
  const auto first = std::ranges::find_if(texts, [](const std::string& t) { return t.find("Comp") == 0; });
  ASSERT_NE(first, texts.end());
  EXPECT_EQ(*first, "Compressor/Limiter");
  EXPECT_FALSE(has_text(texts, "Dynamics"));  // searching replaces the menu
  // Opened by hand because the menu here is not in a popup; without it the check at the end could
  // not tell that Enter closes popups.
  uitk::open_popup(r.d.ctx(), uitk::Id::root("some-menu"));
  r.d.frame({MixDriver::key(uitk::Key::Enter)}, body);
  // The size is tested first, as indexing past the list would be undefined, and then that the slot
  // holds an insert.
  ASSERT_TRUE(r.track("Vox").mixer.inserts.size() > 3 && r.track("Vox").mixer.inserts[3]);
  EXPECT_EQ(r.track("Vox").mixer.inserts[3]->plugin, "compressor");
  EXPECT_FALSE(uitk::any_popup_open(r.d.ctx()));
}

TEST(MixWindowInsertSlot, ARefusedInsertStillClosesTheMenu) {
  SlotRig r;
  uitk::open_popup(r.d.ctx(), uitk::Id::root("some-menu"));
  r.d.frame([&](uitk::Ui& ui) {
    // Closing must not depend on the command succeeding: the engine's refusal goes to the status
    // text and the popup still goes away.
    run_and_close(r.app, ui, "mix.insert",
                  nlohmann::json{{"track", r.id("Vox")}, {"slot", 2}, {"plugin", "clap:not.a.plugin"}});
  });
  EXPECT_FALSE(uitk::any_popup_open(r.d.ctx()));
  EXPECT_NE(r.app.ui.status.find("unknown plugin"), std::string::npos) << r.app.ui.status;
}

TEST(MixWindowInstrumentSlot, BuiltInAndMissingHostedInstruments) {
  SlotRig r;
  const auto keys = r.id("Keys"), pads = r.id("Pads");
  const auto sampler = [&](uitk::Ui& ui) { instrument_slot(r.app, ui, keys, kSlotRect); };
  r.d.click(kSlotRect.center(), sampler);
  EXPECT_TRUE(r.app.ui.plugin_windows.empty()) << "a built-in instrument's slot has no click action";
  const auto menu = [&](uitk::Ui& ui) { instrument_menu(r.app, ui, keys); };
  // For a built-in instrument the menu entry, not the slot's face, is the way to its parameter
  // window.
  ASSERT_TRUE(r.click_text(menu, "Edit Parameters\u2026"));
  EXPECT_EQ(r.app.ui.plugin_windows, (std::vector<PluginWindow>{{keys, kInstrumentSlot}}));

  // A CLAP instrument no catalogue knows: the empty look, yet it clicks.
  const auto missing = [&](uitk::Ui& ui) { instrument_slot(r.app, ui, pads, kSlotRect); };
  const auto texts = texts_of(r.d.frame(missing));
  EXPECT_FALSE(has_text(texts, "clap:org.example.missing-synth"));
  r.d.click(kSlotRect.center(), missing);
  // The window is listed although the plug-in cannot be found, keyed by the track and the
  // instrument's own slot constant.
  EXPECT_EQ(r.app.ui.plugin_windows.back(), (PluginWindow{pads, kInstrumentSlot}));
  const auto missing_menu = r.d.frame([&](uitk::Ui& ui) { instrument_menu(r.app, ui, pads); });
  EXPECT_TRUE(has_text(texts_of(missing_menu), "Built-in"));
  // Parameters are offered for the built-in Keys above, but not for this hosted instrument.
  EXPECT_FALSE(has_text(texts_of(missing_menu), "Edit Parameters\u2026"));
}

// A player whose instrument editors exist and fail to open.
class EditorPlayer final : public ui_test_support::StubPlayer {
 public:
  // Set by the test itself, because open_editor below fails and so never turns it on.
  bool open = false;
  // Slot -1 stands for the instrument here, so insert slots report no editor.
  bool has_editor(std::uint64_t, std::int64_t slot) const override { return slot == -1; }
  bool is_editor_open(std::uint64_t, std::int64_t) const override { return open; }
  std::expected<void, std::string> open_editor(std::uint64_t, std::int64_t) override {
    return std::unexpected(std::string("this plugin has no editor (or it is not loaded)"));
  }
  void close_editor(std::uint64_t, std::int64_t) override { open = false; }
};

TEST(MixWindowInstrumentSlot, EditorEntriesNeedAPlayer) {
  SlotRig r;
  const auto keys = r.id("Keys");
  const auto menu = [&](uitk::Ui& ui) { instrument_menu(r.app, ui, keys); };
  // The rig starts without a player, and then the menu offers no editor entry at all.
  EXPECT_FALSE(has_text(texts_of(r.d.frame(menu)), "Open Plugin Editor"));
  auto player = std::make_unique<EditorPlayer>();
  // Taken before the move, since the App owns the player afterwards. It is valid while that player
  // stays in place.
  EditorPlayer* fake = player.get();
  r.app.player = std::move(player);
  ASSERT_TRUE(r.click_text(menu, "Open Plugin Editor"));
  // The player's error is passed on with the instrument's full name in front.
  EXPECT_EQ(r.app.ui.status, "Sampler: this plugin has no editor (or it is not loaded)");
  // With an editor reported open, the same menu offers to close it instead.
  fake->open = true;
  ASSERT_TRUE(r.click_text(menu, "Close Plugin Editor"));
  EXPECT_FALSE(fake->open);
}

}  // namespace mix_window_picker_test
}  // namespace dravelin::ui::mix_window
