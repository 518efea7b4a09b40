// The bodies of the modal dialogs: each edits its dialog's fields in place
// and, when confirmed, hands one command back to the frame.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>

#include "common/text.hpp"
#include "engine/engine.hpp"
#include "io/bounce.hpp"
#include "io/session_file.hpp"
#include "model/frame_rate.hpp"
#include "model/track.hpp"
#include "ui/dialogs/bounce.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/dialogs/spot_fields.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/chooser.hpp"
#include "ui/lib/theme.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/text_edit.hpp"
#include "uitk/ui.hpp"
#include "uitk/values.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::dialogs {

namespace {

using json = nlohmann::json;

// clang-format off
constexpr std::array<std::string_view, 34> kFormats = {
    "Mono",  "Stereo", "LCR",   "Quad",  "LCRS",  "5.0",   "5.1",   "6.0",   "6.1",
    "7.0 SDDS", "7.1 SDDS", "7.0", "7.1", "7.0.2", "7.1.2", "1st Order Ambisonics", "2nd Order Ambisonics",
    "3rd Order Ambisonics", "4th Order Ambisonics", "5th Order Ambisonics", "6th Order Ambisonics",
    "7th Order Ambisonics", "5.0.2", "5.1.2", "5.0.4", "5.1.4", "7.0.4", "7.1.4", "7.0.6", "7.1.6",
    "9.0.4", "9.1.4", "9.0.6", "9.1.6"};
// clang-format on

struct KindRow {
  // The id is what the dialog stores, the text is what the list shows, and the base is the track
  // name filled in when the kind is picked.
  std::string_view id, text, base;
};
constexpr std::array<KindRow, 8> kKinds = {{{"audio", "Audio Track", "Audio"},
                                            {"aux", "Aux Input", "Aux"},
                                            {"master", "Master Fader", "Master"},
                                            {"midi", "MIDI Track", "MIDI"},
                                            {"instrument", "Instrument Track", "Inst"},
                                            {"vca", "VCA Master", "VCA"},
                                            {"folder", "Routing Folder Track", "Folder"},
                                            {"video", "Video Track", "Video"}}};
constexpr std::array<std::uint32_t, 8> kRates = {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
constexpr std::array<std::string_view, 3> kBitDepths = {"16", "24", "32f"};
// The text shown comes first, then the value stored in the dialog.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kShapes = {{{"Linear", "linear"},
                                                                                   {"Equal Power", "equal power"},
                                                                                   {"S-Curve", "s-curve"},
                                                                                   {"Exponential", "exponential"},
                                                                                   {"Logarithmic", "logarithmic"}}};

uitk::Color32 muted() {
  return theme::is_light() ? uitk::Color32::from_rgb(68, 70, 76) : uitk::Color32::from_rgb(150, 150, 152);
}

// A selectable row that copies its value into the field.
void choice(uitk::Ui& ui, std::string& field, std::string_view value, std::string_view text) {
  // The row is highlighted while the field already equals its value. A click also closes the
  // popup, so one click finishes the choice.
  if (uitk::selectable_value_impl(ui, field == value, text).clicked()) {
    field = std::string(value);
    uitk::close_popups(ui.ctx());
  }
}

// The keys of the choosers the dialogs ask: each starts with "dialog.", so a
// closed dialog forgets its own.
constexpr std::string_view kBounceChooser = "dialog.bounce", kPathChooser = "dialog.path";

// "Browse…": clicked, and no chooser open already (it stays dimmed while one is).
bool browse(uitk::Ui& ui, App& app) {
  // The open chooser is checked twice: before the button, to dim it, and again on return, so a
  // click can never start a second one.
  bool clicked = false;
  ui.horizontal([&](uitk::Ui& inner) {
    inner.set_enabled(!chooser_open(app));
    clicked = uitk::button(inner, "Browse\u2026").clicked();
  });
  return clicked && !chooser_open(app);
}

// A visitor with one overload for each kind of dialog. show_modal builds a new one each time it
// draws, so anything that must last until the next frame belongs in the dialog, the App or the
// context, not here.
struct Body {
  uitk::Ui& ui;
  bool enter;
  // How a body reports back: whether the dialog stays open, which command to run, and whether to
  // discard or save changes first.
  BodyOutcome& out;
  App& app;
  // True only in the frame the dialog opens.
  bool fresh = false;
  // Counts the text fields drawn so far, and so numbers their ids. It starts at 0 for each
  // drawing.
  int fields = 0;

  // A single-line text field; the dialog's first one takes the keyboard in
  // the frame the dialog opens, its text selected so that typing replaces it.
  void text_field(uitk::Ui& row, std::string& text, float width = 0) {
    uitk::TextEditOptions o;
    o.desired_width = width;
    // The id comes from the field's position, so fields must be drawn in the same order every
    // frame to keep their focus. In the score dialog the title is 0 and the composer is 1.
    o.id = uitk::Id::root("dlg_field").with(fields);
    // Asking for the focus in every frame would pull the keyboard back from the other fields.
    if (fresh && fields == 0) {
      row.ctx().request_focus(o.id);
      o.select_all = true;
    }
    ++fields;
    uitk::text_edit(row, text, o);
  }

  // Draws the buttons and, once confirmed, closes the dialog and turns its fields into a command.
  // The fields are read at this call, so bodies make it last, after the widgets have changed them.
  // With with_enter false, the Enter key does not confirm.
  void confirm_with(std::string_view primary, const Dialog& d, bool with_enter = true) {
    if (confirm_row(ui, primary, enter && with_enter)) {
      out.keep_open = false;
      out.pending = confirm(d, app.engine);
    }
  }

  void operator()(NewTracks& d) {
    ui.horizontal([&](uitk::Ui& row) {
      uitk::label(row, "Create");
      // Clamped before the widget so that it starts in range, and again after it: 0 becomes 1 and
      // 500 becomes 128.
      int count = int(std::clamp<std::uint32_t>(d.count, 1, 128));
      uitk::drag_value(row, count, {.speed = 0.1, .min = 1, .max = 128, .integer = true, .decimals = 0});
      d.count = std::uint32_t(std::clamp(count, 1, 128));
      uitk::label(row, "new");
      uitk::combo_box(row, "nt_fmt", d.format, [&](uitk::Ui& list) {
        for (std::string_view f : kFormats) choice(list, d.format, f, f);
      });
      // The kind may be spelled differently from the ids in the table, so the parsed kinds are
      // compared instead of the strings. A kind that cannot be parsed shows as "Audio Track".
      std::string_view closed = "Audio Track";
      if (auto kind = model::track_kind_from_display_name(d.kind))
        for (const KindRow& k : kKinds)
          if (model::track_kind_from_display_name(k.id) == kind) closed = k.text;
      uitk::combo_box(row, "nt_kind", closed, [&](uitk::Ui& list) {
        for (const KindRow& k : kKinds)
          if (uitk::selectable_value_impl(list, d.kind == k.id, k.text).clicked()) {
            // Picking a kind also replaces the name, even one typed by the user: "instrument" sets
            // it to "Inst".
            d.kind = std::string(k.id);
            d.name = std::string(k.base);
            uitk::close_popups(list.ctx());
          }
      });
      uitk::label(row, "in");
      // Any timebase other than "ticks" shows as Samples.
      uitk::combo_box(row, "nt_tb", d.timebase == "ticks" ? "Ticks" : "Samples", [&](uitk::Ui& list) {
        choice(list, d.timebase, "samples", "Samples");
        choice(list, d.timebase, "ticks", "Ticks");
      });
      uitk::label(row, "Name:");
      text_field(row, d.name, 140);
    });
    confirm_with("Create", d);
  }

  void operator()(NewSession& d) {
    ui.horizontal([&](uitk::Ui& row) {
      uitk::label(row, "Name");
      text_field(row, d.name);
    });
    ui.horizontal([&](uitk::Ui& row) {
      // The closed box shows the stored rate even if it is not one of those listed.
      uitk::combo_box(row, "Sample Rate", fmt::format("{} Hz", d.sample_rate), [&](uitk::Ui& list) {
        for (std::uint32_t r : kRates) uitk::selectable_value(list, d.sample_rate, r, fmt::format("{} Hz", r));
      });
      uitk::label(row, "Sample Rate");
    });
    uitk::checkbox(ui, d.demo, "Start from the demo session");
    confirm_with("Create", d);
  }

  // Unlike the other bodies, this one starts its work itself instead of handing back a command,
  // and it stays open with a message when the path names no file.
  void operator()(Bounce& d) {
    // A chooser's answer goes into the field before it is drawn: the frame
    // its wake-up runs shows it, with no input to wait for.
    if (auto chosen = take_chosen(app, kBounceChooser)) {
      d.path = *chosen;
      // A chosen file with a known extension also switches the format; with any other extension
      // the earlier format stays.
      if (auto f = format_of_extension(d.path)) d.format = *f;
    }
    ui.horizontal([&](uitk::Ui& row) {
      uitk::label(row, "File");
      text_field(row, d.path, 420);
      // Without this hook there is no Browse button and the path can only be typed. The chooser's
      // function captures copies of the hook and the path, because it may run after this frame's
      // references are gone.
      if (const auto& hook = app.file_dialogs.save_file_for_command) {
        if (browse(row, app))
          start_chooser(app, row.ctx(), std::string(kBounceChooser), [hook, path = d.path, heading = title(Dialog(d))] {
            return hook("file.bounce_mix", path, heading);
          });
      }
    });
    ui.horizontal([&](uitk::Ui& row) {
      uitk::label(row, "Format");
      // Only the text shown is in capitals; the stored format keeps the lower-case values of the
      // list.
      std::string upper = d.format;
      for (char& c : upper) c = ascii_upper(c);
      uitk::combo_box(row, "Format", upper, [&](uitk::Ui& list) {
        choice(list, d.format, "wav", "WAV");
        choice(list, d.format, "aiff", "AIFF");
        choice(list, d.format, "flac", "FLAC");
      });
      uitk::label(row, "Bit Depth");
      uitk::combo_box(row, "Bit Depth", fmt::format("{}-bit", d.bit_depth), [&](uitk::Ui& list) {
        for (std::string_view b : kBitDepths) choice(list, d.bit_depth, b, fmt::format("{}-bit", b));
      });
    });
    uitk::checkbox(ui, d.normalize, "Normalize to -0.1 dBFS");
    uitk::label_colored(ui, "Bounces the edit selection, or the whole session when nothing is selected.", muted());
    if (!d.refusal.empty())
      uitk::label_colored(
          ui, d.refusal,
          theme::is_light() ? uitk::Color32::from_rgb(176, 32, 32) : uitk::Color32::from_rgb(232, 96, 96));
    if (confirm_row(ui, "Bounce", enter)) {
      // "/music/mix.wav" gives "mix.wav", while "/music/" gives an empty name and is refused.
      const std::filesystem::path name = std::filesystem::path(d.path).filename();
      if (name.empty() || name == "." || name == "..") {
        // A folder or an empty path names no file: refused as dravelin-cli
        // refuses it, nothing written, and the dialog stays for another.
        auto refused = io::bounce::prepare(app.engine, json{{"path", d.path}, {"format", d.format}});
        // Despite its name, refused holds a value when prepare accepted the path; the message is
        // then made here. Otherwise prepare's own error is shown. No bounce is started in either
        // case.
        d.refusal = refused ? fmt::format("{}: not a file name", d.path) : refused.error().display();
        app.set_status(d.refusal);
      } else {
        bounce::start(app, bounce_params(d));
        out.keep_open = false;
      }
    }
  }

  void operator()(RenameTrack& d) {
    name_field(ui, d.name);
    confirm_with("OK", d);
  }
  void operator()(RenameClip& d) {
    name_field(ui, d.name);
    confirm_with("OK", d);
  }
  void operator()(RenameMarker& d) {
    name_field(ui, d.name);
    confirm_with("OK", d);
  }
  void operator()(ClearClips& d) {
    // Takes up 340 of width and no height, so a short message does not make the dialog narrow.
    ui.allocate_space({340, 0});
    uitk::label(ui, d.message);
    confirm_with("Remove", d);
  }

  // One body serves several commands: the command and the key decide which chooser Browse opens
  // and whether a replace question appears.
  void operator()(Path& d) {
    // The field takes the keyboard when the dialog opens, its text selected
    // so that typing replaces it; after that Tab moves on freely.
    // A chooser's answer goes into the field before it is drawn.
    if (auto chosen = take_chosen(app, kPathChooser)) d.path = *chosen;
    uitk::TextEditOptions o;
    o.id = ui.make_id("dlg_path");
    o.desired_width = 420;
    // Stays true once the field has had the focus. Until then the focus is asked for again in each
    // frame and the text is kept selected, as the request may not take effect at once.
    d.focused = d.focused || ui.ctx().has_focus(o.id);
    o.select_all = !d.focused;
    uitk::text_edit(ui, d.path, o);
    if (!d.focused) ui.ctx().request_focus(o.id);
    const FileDialogHooks& hooks = app.file_dialogs;
    // The choosers exclude each other: "dir" asks for a folder, the two save commands ask for a
    // file to save, and everything else picks an existing file. If the matching hook is not set,
    // no Browse button is drawn.
    const bool saves = d.command == "session.save_as" || d.command == "session.save_copy";
    // Stays empty unless Browse was clicked in this frame. The functions assigned to it own copies
    // of all they need, since the dialog may change or close before the chooser answers.
    std::function<std::optional<std::string>()> ask;
    if (hooks.pick_file_for_command && !saves && d.key != "dir") {
      if (browse(ui, app))
        ask = [hook = hooks.pick_file_for_command, command = d.command, title = d.title] {
          return hook(command, title);
        };
    } else if (hooks.pick_folder && d.key == "dir") {
      if (browse(ui, app))
        ask = [hook = hooks.pick_folder, path = d.path, title = d.title] { return hook(path, title); };
    } else if (hooks.save_file_for_command && saves) {
      if (browse(ui, app))
        ask = [hook = hooks.save_file_for_command, command = d.command, path = d.path, title = d.title] {
          return hook(command, path, title);
        };
    }
    if (ask) start_chooser(app, ui.ctx(), std::string(kPathChooser), std::move(ask));
    // Worked out anew in each frame from the current path, so the question and the button follow
    // what is typed or chosen.
    const bool replace = replace_check(d, app.engine);
    if (replace) {
      // The question names the file that session_file_path derives from the typed path, which may
      // differ from the typed text.
      const std::filesystem::path target = io::session_file_path(std::filesystem::path(d.path));
      uitk::label(ui, fmt::format("\u201c{}\u201d already exists. Do you want to replace it?",
                                  to_valid_utf8(target.filename().string())));
    }
    // Enter never replaces another file: only a click on "Replace" does.
    confirm_with(replace ? "Replace" : "OK", d, !replace);
  }

  // No range is set here, so any limit on the value has to come from whatever runs the command.
  void operator()(Number& d) {
    ui.horizontal([&](uitk::Ui& row) {
      uitk::drag_value(row, d.value, {.speed = 0.1});
      uitk::label(row, d.unit);
    });
    confirm_with("OK", d);
  }
  void operator()(TempoChange& d) {
    ui.horizontal([&](uitk::Ui& row) {
      uitk::drag_value(row, d.bpm, {.speed = 0.1, .min = 5, .max = 1000});
      // Limits the stored tempo whatever the widget leaves in it: 2 becomes 5 and 1200 becomes
      // 1000.
      d.bpm = std::clamp(d.bpm, 5.0, 1000.0);
      uitk::label(row, "bpm");
    });
    confirm_with("OK", d);
  }
  // The position is edited in place by the shared spot fields, which also get the session.
  void operator()(Spot& d) {
    ui.allocate_space({340, 0});
    show_spot_fields(ui, app.engine.session(), d.value);
    confirm_with("OK", d);
  }
  void operator()(Fades& d) {
    // A stored shape that matches no row leaves every button unticked and is kept until one is
    // clicked.
    for (const auto& [text, value] : kShapes)
      if (uitk::radio_button(ui, d.shape == value, text).clicked()) d.shape = std::string(value);
    confirm_with("OK", d);
  }
  void operator()(StripSilence& d) {
    // The clamp runs in every frame, so a value that came in out of range is corrected even if its
    // slider is never touched: a threshold of 6 dB becomes 0.
    auto slider = [&](double& v, double lo, double hi, std::string_view label) {
      uitk::slider(ui, v, lo, hi, {.text = std::string(label)});
      v = std::clamp(v, lo, hi);
    };
    slider(d.threshold_db, -96, 0, "Threshold dB");
    slider(d.min_length_ms, 0, 2000, "Min strip duration ms");
    slider(d.pad_before_ms, 0, 500, "Clip start pad ms");
    slider(d.pad_after_ms, 0, 2000, "Clip end pad ms");
    confirm_with("Strip", d);
  }
  // The ticks are written straight into the dialog's rows. Most of the work is sizing the list,
  // whose width is known only after it is drawn, so it is measured in one pass and used in the
  // next.
  void operator()(Group& d) {
    ui.horizontal([&](uitk::Ui& row) {
      uitk::label(row, "Name");
      text_field(row, d.name);
    });
    ui.horizontal([&](uitk::Ui& row) {
      uitk::checkbox(row, d.edit, "Edit group");
      uitk::checkbox(row, d.mix, "Mix group");
    });
    uitk::label(ui, "Tracks");
    // The list is as wide as its longest name (measured in the last pass) or the rows above it, and no wider:
    // a scrolling area would otherwise take the whole screen. Its rows sit inside a small inset so that a
    // checkbox's frame, grown while hovered, stays whole inside the list's clip.
    uitk::Context& ctx = ui.ctx();
    // The width measured by the last pass, kept in the context because this object does not
    // outlive the drawing. It is 0 the first time.
    float& list_width = ctx.data().get_temp_mut_or_default<float>(ui.make_id("group_tracks_width"));
    const uitk::ScrollState* scrolled = ctx.data().get_temp<uitk::ScrollState>(uitk::Id::root("group_tracks"));
    constexpr float kListHeight = 180;
    // Also judged from the last pass: content 240 high needs a bar, while 180.3 does not, as the
    // extra half keeps rounding from adding one.
    const bool has_bar = scrolled && scrolled->content_height > kListHeight + 0.5f;
    const float bar = has_bar ? ui.style().spacing.scroll_bar_width : 0;
    // Rows above of 200 with a list of 150 and a bar of 10 give 200; a list of 260 gives 270.
    const float width = std::max(ui.min_rect().width(), list_width + bar);
    uitk::Ui column =
        ui.child(uitk::Rect::from_min_size(ui.cursor(), {width, ui.available_size().y}), uitk::Layout::top_down());
    float used = 0;
    uitk::scroll_area_vertical(column, "group_tracks", kListHeight, [&](uitk::Ui& list) {
      const float inset = 2;
      const uitk::Vec2 at = list.cursor() + uitk::Vec2{inset, inset};
      uitk::Ui rows = list.child(uitk::Rect{at, list.max_rect().max - uitk::Vec2{inset, 0}}, uitk::Layout::top_down());
      for (GroupRow& row : d.tracks) uitk::checkbox(rows, row.ticked, row.name);
      // Adds the inset back on every side, so rows 100 wide are measured as 104, the width the
      // next pass must provide.
      const uitk::Rect whole = rows.min_rect().expand(inset);
      used = whole.width();
      // The rows were drawn in a child, so the list is told how much room they took; the scroll
      // area would not know its content's size otherwise.
      list.advance_cursor_after_rect(whole);
    });
    ui.advance_cursor_after_rect(column.min_rect());
    // Only a change of more than half a unit counts, so rounding cannot cause endless redraws. The
    // first drawing goes from 0 to 104, say, and the next finds 104 again and settles.
    if (std::abs(used - list_width) > 0.5f) {
      list_width = used;
      // The first pass can be thrown away and drawn again, so the wrong width is not shown. A
      // later pass only asks for another frame, which keeps the passes from repeating without end.
      if (ctx.pass_index() == 0)
        ctx.request_discard("group list width");
      else
        ctx.request_repaint();
    }
    confirm_with("OK", d);
  }
  // The label of a frame rate is also the value stored, so the text shown and the text handed to
  // the command are the same.
  void operator()(SessionSetup& d) {
    ui.horizontal([&](uitk::Ui& row) {
      uitk::combo_box(row, "Timecode Rate", d.frame_rate, [&](uitk::Ui& list) {
        for (const auto& r : model::kFrameRateTable) choice(list, d.frame_rate, r.label, r.label);
      });
      uitk::label(row, "Timecode Rate");
    });
    ui.horizontal([&](uitk::Ui& row) {
      uitk::combo_box(row, "Bit Depth", d.bit_depth, [&](uitk::Ui& list) {
        for (std::string_view b : kBitDepths) choice(list, d.bit_depth, b, b);
      });
      uitk::label(row, "Bit Depth");
    });
    confirm_with("OK", d);
  }
  void operator()(ScoreSetup& d) {
    {
      // The inner block ends the grid's lifetime before the checkbox below is drawn.
      uitk::Grid grid(ui, "score_setup");
      grid.cell([&](uitk::Ui& c) { uitk::label(c, "Title"); });
      grid.cell([&](uitk::Ui& c) { text_field(c, d.title); });
      grid.end_row();
      grid.cell([&](uitk::Ui& c) { uitk::label(c, "Composer"); });
      grid.cell([&](uitk::Ui& c) { text_field(c, d.composer); });
      grid.end_row();
      grid.cell([&](uitk::Ui& c) { uitk::label(c, "Bars per system"); });
      grid.cell([&](uitk::Ui& c) {
        // Kept between 1 and 16 on both sides of the widget: 0 becomes 1 and 40 becomes 16.
        int bars = int(std::clamp<std::uint32_t>(d.bars_per_system, 1, 16));
        uitk::drag_value(c, bars, {.speed = 0.1, .min = 1, .max = 16, .integer = true, .decimals = 0});
        d.bars_per_system = std::uint32_t(std::clamp(bars, 1, 16));
      });
      grid.end_row();
    }
    uitk::checkbox(ui, d.show_track_names, "Show track names");
    confirm_with("OK", d);
  }
  // Asks about unsaved changes before a held command goes on. Discarding hands back that command
  // with the discard flag; saving passes it in save_then instead, so that it can follow the save.
  void operator()(SaveChanges& d) {
    const std::string& name = app.engine.session().name;
    if (d.held.command == "session.revert") {
      uitk::label(ui, fmt::format("Revert \u201c{}\u201d to its last saved version? Your changes will be lost.", name));
      // Enter is not accepted here, so losing the changes takes a click.
      if (confirm_row(ui, "Revert", false)) {
        out.keep_open = false;
        out.pending = held_command(d.held);
        out.discard = true;
      }
      return;
    }
    uitk::label(ui, fmt::format("Save changes to \u201c{}\u201d before closing?", name));
    ui.horizontal([&](uitk::Ui& row) {
      if (uitk::button(row, "Don't Save").clicked()) {
        out.keep_open = false;
        out.pending = held_command(d.held);
        out.discard = true;
      }
      // If "Don't Save" was clicked in this same frame, Enter must not also ask for a save, so an
      // outcome already set wins.
      if (confirm_row(row, "Save", enter) && !out.pending) {
        out.keep_open = false;
        out.save_then = d.held;
      }
    });
  }
};

}  // namespace

// Picks the body by the dialog's current kind and lets it edit that dialog in place; the result
// comes back through outcome.
void show_modal(uitk::Ui& ui, Dialog& dialog, bool enter, BodyOutcome& outcome, App& app, bool fresh) {
  std::visit(Body{ui, enter, outcome, app, fresh}, dialog);
}

}  // namespace dravelin::ui::dialogs
