/*
 * Keeps one mark per thread, unset until set_marked changes it there.
 */
#include "common/realtime.hpp"

namespace dravelin::realtime {

namespace {
thread_local bool t_marked = false;
}

bool marked() noexcept { return t_marked; }
void set_marked(bool mark) noexcept { t_marked = mark; }

}  // namespace dravelin::realtime
