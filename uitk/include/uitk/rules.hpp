#pragma once
// The toolkit's interaction rules, in one place.

namespace uitk::rules {

// A press that moves farther than this (points) before its release is a drag, never a click.
inline constexpr float kDragThreshold = 6.0f;
// A press held longer than this (seconds) is no click.
inline constexpr double kMaxClickDuration = 0.8;
// Two clicks this close in time (seconds) make a double click; three a triple click.
inline constexpr double kDoubleClickTime = 0.3;
// Frames may be drawn again when a pass asks to discard itself: at most this many passes per frame.
inline constexpr int kMaxPasses = 3;
// Tab moves keyboard focus to the next focusable widget in the order of the last frame, Shift+Tab to the
// previous one; the order is the order in which the widgets were created.
// Text edits keep Tab only when multi-line.

}  // namespace uitk::rules
