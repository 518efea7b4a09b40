#pragma once
// The real-time mark: a per-thread flag that device callbacks set on entry
// and that a pool worker takes over from the rendering thread for one job.
// Code on a marked thread never waits, allocates or writes a log record out.

namespace dravelin::realtime {

bool marked() noexcept;
void set_marked(bool mark) noexcept;

// Sets the mark for a scope and restores the previous value on exit, also
// when the scope is left by an exception.
class Scope {
 public:
  explicit Scope(bool mark) noexcept : saved_(marked()) { set_marked(mark); }
  ~Scope() { set_marked(saved_); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  bool saved_;
};

}  // namespace dravelin::realtime
