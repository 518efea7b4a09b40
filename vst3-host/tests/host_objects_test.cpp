// The objects the host hands to plug-ins, driven through their interface
// tables as a plug-in would call them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <latch>
#include <thread>

#include "common/realtime.hpp"
#include "ffi/host_objects.hpp"

namespace host_objects_test {

namespace abi = dravelin::vst3_host::abi;
using namespace dravelin::vst3_host::ffi;

// Drives the host's context, parameter change list, event buffer and memory stream through their
// raw function tables. table() dereferences an interface pointer's vtbl, and the interface is
// passed again as the explicit first argument of the call, since these are plain tables rather
// than C++ virtual methods. Each test creates an owning object, borrows an interface pointer from
// it and checks result codes, output arguments and what the host then reads through the object's
// own methods. A borrowed pointer is valid only while a reference is held by the owner or by an
// explicit addRef.
template <class T>
auto& table(T* iface) {
  return *iface->vtbl;
}

TEST(Vst3HostContext, BothInterfacesAnswerEachOtherAndUnknownIdsLeaveThePointer) {
  auto ctx = HostContext::create();
  abi::IHostApplication* app = ctx->host_application();
  abi::IComponentHandler* handler = ctx->component_handler();
  // Both interfaces live in one object, one pointer apart, so the handler's functions receive an
  // address one pointer further on than the application's.
  EXPECT_EQ(reinterpret_cast<char*>(handler) - reinterpret_cast<char*>(app), std::ptrdiff_t(sizeof(void*)));

  void* out = nullptr;
  EXPECT_EQ(table(handler).unknown.queryInterface(handler, abi::kIHostApplicationIid.data(), &out), abi::kResultOk);
  EXPECT_EQ(out, app);
  EXPECT_EQ(table(app).unknown.queryInterface(app, abi::kIComponentHandlerIid.data(), &out), abi::kResultOk);
  EXPECT_EQ(out, handler);
  // Asking for FUnknown through the handler must give the application pointer: one object has one
  // identity, whichever interface is asked.
  EXPECT_EQ(table(handler).unknown.queryInterface(handler, abi::kFUnknownIid.data(), &out), abi::kResultOk);
  EXPECT_EQ(out, app);
  // A recognisable non-null value shows that a refused query does not write to the output at all.
  void* untouched = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(table(app).unknown.queryInterface(app, abi::kIBStreamIid.data(), &untouched), abi::kNoInterface);
  EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
  // One reference from create plus one for each of the three successful queries; the refused query
  // adds none. The three releases count down 3, 2, 1 and leave the last reference to ctx.
  EXPECT_EQ(ctx->refs.load(), 4);
  table(app).unknown.release(app);
  table(app).unknown.release(app);
  EXPECT_EQ(table(app).unknown.release(app), 1u);
}

TEST(Vst3HostContext, APluginReferenceOutlivesTheHostsOwn) {
  auto ctx = HostContext::create();
  abi::IHostApplication* app = ctx->host_application();
  EXPECT_EQ(table(app).unknown.addRef(app), 2u);
  // The count drops from 2 to 1 here, so app stays usable until the release at the end returns 0;
  // after that it must not be touched.
  ctx.reset();  // the host lets go first
  abi::String128 name{};
  EXPECT_EQ(table(app).getName(app, name), abi::kResultOk);
  EXPECT_EQ(std::u16string(name), u"Dravelin");
  EXPECT_EQ(table(app).getName(app, nullptr), abi::kInvalidArgument);
  // Starts non-null, so the null seen afterwards proves that createInstance clears its output on
  // failure, unlike queryInterface.
  void* obj = reinterpret_cast<void*>(1);
  EXPECT_EQ(table(app).createInstance(app, nullptr, nullptr, &obj), abi::kResultFalse);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(table(app).unknown.release(app), 0u);
}

TEST(Vst3HostContext, EditsAreClampedKeptOncePerIdAndCappedAt256) {
  auto ctx = HostContext::create();
  abi::IComponentHandler* h = ctx->component_handler();
  // Ids 0 to 255 fill the list and 256 to 299 find no room. The later edits of 7, 8 and 9 still
  // count, because they update entries already there.
  for (abi::ParamID id = 0; id < 300; ++id) table(h).performEdit(h, id, 0.25);
  table(h).performEdit(h, 7, 1.5);
  // NaN cannot be clamped into 0 to 1, so this edit is ignored and id 8 keeps 0.25, while 1.5
  // becomes 1.0 and -2.0 becomes 0.0.
  table(h).performEdit(h, 8, std::nan(""));
  table(h).performEdit(h, 9, -2.0);
  const auto edits = ctx->take_edits();
  ASSERT_EQ(edits.size(), 256u);
  EXPECT_EQ(edits[0], (Edit{0, 0.25}));
  EXPECT_EQ(edits[7], (Edit{7, 1.0}));
  EXPECT_EQ(edits[8], (Edit{8, 0.25}));
  EXPECT_EQ(edits[9], (Edit{9, 0.0}));
  EXPECT_EQ(edits[255].id, 255u);
  EXPECT_TRUE(ctx->take_edits().empty());

  // Taking swaps the list with the caller's reserved one: no allocation.
  std::vector<Edit> spare;
  spare.reserve(HostContext::kMaxEdits);
  // The address is followed through two swaps: the first take makes this buffer the context's
  // list, the edit is written into it, and the second take hands it to out. An equal address shows
  // that no step reallocated.
  const Edit* storage = spare.data();
  ctx->take_edits(spare);
  table(h).performEdit(h, 1, 0.5);
  std::vector<Edit> out;
  // Reserved too, because the vector passed in becomes the list that the next edits are written
  // to.
  out.reserve(HostContext::kMaxEdits);
  ctx->take_edits(out);
  EXPECT_EQ(out.data(), storage);
  EXPECT_EQ(out, (std::vector<Edit>{{1, 0.5}}));
}

// An edit the plug-in reports from its process call never waits for the
// list: while a take holds it, the edit is dropped and counted; off the
// audio thread an edit waits its turn.
TEST(Vst3HostContext, AnEditOnTheAudioThreadNeverWaitsForATake) {
  auto ctx = HostContext::create();
  abi::IComponentHandler* h = ctx->component_handler();
  {
    // The audio thread is joined while this hold is still alive, so a performEdit that waited for
    // the list would hang the test instead of failing an expectation.
    auto held = ctx->hold_edits();
    std::thread audio([&] {
      // Marks this thread as the audio thread for the scope's lifetime, which selects the path
      // that does not wait.
      const dravelin::realtime::Scope mark(true);
      table(h).performEdit(h, 3, 0.5);
    });
    audio.join();
  }
  // The dropped edit is not kept for later: the next take is empty, and the count stays at 1 once
  // an edit gets through.
  EXPECT_EQ(ctx->dropped_edits(), 1u);
  EXPECT_TRUE(ctx->take_edits().empty());
  std::thread audio([&] {
    const dravelin::realtime::Scope mark(true);
    table(h).performEdit(h, 4, 0.75);
  });
  audio.join();
  EXPECT_EQ(ctx->take_edits(), (std::vector<Edit>{{4, 0.75}}));
  EXPECT_EQ(ctx->dropped_edits(), 1u);
}

TEST(Vst3HostContext, LatencyChangedIsRaisedOnlyByItsFlag) {
  auto ctx = HostContext::create();
  abi::IComponentHandler* h = ctx->component_handler();
  EXPECT_EQ(table(h).restartComponent(h, 1 | 4), abi::kResultOk);
  EXPECT_FALSE(ctx->take_latency_changed());
  table(h).restartComponent(h, abi::kLatencyChanged | 1);
  EXPECT_TRUE(ctx->take_latency_changed());
  // Taking the flag clears it, so one announcement is reported once.
  EXPECT_FALSE(ctx->take_latency_changed());
  EXPECT_EQ(table(h).beginEdit(h, 3), abi::kResultOk);
  EXPECT_EQ(table(h).endEdit(h, 3), abi::kResultOk);
}

TEST(Vst3ParamChanges, QueuesPerIdUpToThePool) {
  auto list = ParamChangeList::create();
  abi::IParameterChanges* c = list->iface();
  std::int32_t index = -1;
  abi::ParamID id = 5;
  abi::IParamValueQueue* q = table(c).addParameterData(c, &id, &index);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(table(c).addParameterData(c, nullptr, &index), nullptr);
  // A known id returns its existing queue, so the count stays at 1.
  EXPECT_EQ(table(c).addParameterData(c, &id, &index), q);
  EXPECT_EQ(table(c).getParameterCount(c), 1);
  EXPECT_EQ(table(c).getParameterData(c, 0), q);
  EXPECT_EQ(table(c).getParameterData(c, 1), nullptr);
  EXPECT_EQ(table(c).getParameterData(c, -1), nullptr);

  std::int32_t point = -1;
  EXPECT_EQ(table(q).getParameterId(q), 5u);
  std::int32_t offset = 0;
  double value = 0;
  EXPECT_EQ(table(q).getPoint(q, 0, &offset, &value), abi::kInvalidArgument);
  table(q).addPoint(q, 3, 0.25, &point);
  // A queue keeps a single point: this one replaces offset 3 and value 0.25, and the reported
  // index is 0 again.
  table(q).addPoint(q, 7, 0.75, &point);
  EXPECT_EQ(point, 0);
  EXPECT_EQ(table(q).getPointCount(q), 1);
  EXPECT_EQ(table(q).getPoint(q, 0, &offset, &value), abi::kResultOk);
  EXPECT_EQ(offset, 7);
  EXPECT_EQ(value, 0.75);
  EXPECT_EQ(table(q).getPoint(q, 1, &offset, &value), abi::kInvalidArgument);
  EXPECT_EQ(table(q).getPoint(q, 0, nullptr, &value), abi::kInvalidArgument);

  // Id 5 already holds one queue, so 1023 new ids (100 to 1122) bring the pool to exactly 1024.
  // The null index shows that this output is optional.
  for (abi::ParamID i = 100; i < 100 + 1023; ++i) ASSERT_NE(table(c).addParameterData(c, &i, nullptr), nullptr);
  abi::ParamID one_more = 5000;
  // Preset so that the refused addition can be seen to leave the index alone.
  index = 77;
  EXPECT_EQ(table(c).addParameterData(c, &one_more, &index), nullptr);
  EXPECT_EQ(index, 77);
  EXPECT_EQ(table(c).getParameterCount(c), 1024);
}

abi::Event note(std::int32_t offset) {
  abi::Event e;
  // Zeroed as a whole, so fields the tests do not set have a known value.
  std::memset(&e, 0, sizeof(e));
  e.sampleOffset = offset;
  e.type = abi::kNoteOnEvent;
  return e;
}

TEST(Vst3EventList, HoldsAtMost1024AndNeverWaitsForItsLock) {
  auto buffer = EventBuffer::create();
  abi::IEventList* l = buffer->iface();
  EXPECT_EQ(table(l).addEvent(l, nullptr), abi::kInvalidArgument);
  for (int i = 0; i < 1024; ++i) {
    // The offset equals the position in the list, which lets the read of event 1023 prove that
    // order is kept.
    abi::Event e = note(i);
    ASSERT_EQ(table(l).addEvent(l, &e), abi::kResultOk);
  }
  abi::Event extra = note(5000);
  EXPECT_EQ(table(l).addEvent(l, &extra), abi::kResultFalse);
  EXPECT_EQ(table(l).getEventCount(l), 1024);
  abi::Event got;
  EXPECT_EQ(table(l).getEvent(l, 1023, &got), abi::kResultOk);
  EXPECT_EQ(got.sampleOffset, 1023);
  EXPECT_EQ(table(l).getEvent(l, 1024, &got), abi::kInvalidArgument);
  EXPECT_EQ(table(l).getEvent(l, -1, &got), abi::kInvalidArgument);
  EXPECT_EQ(table(l).getEvent(l, 0, nullptr), abi::kInvalidArgument);

  // Another thread holds the lock: every call answers at once.
  std::latch held(1), done(1);
  // The two latches fix the order: the calls below start after the lock is taken, and the lock is
  // kept until they have finished.
  std::thread holder([&] {
    auto lock = buffer->try_lock();
    held.count_down();
    done.wait();
  });
  held.wait();
  // The 1024 events are still stored, but a busy list reports none, so a caller cannot tell busy
  // from empty.
  EXPECT_EQ(table(l).getEventCount(l), 0);
  EXPECT_EQ(table(l).getEvent(l, 0, &got), abi::kInvalidArgument);
  EXPECT_EQ(table(l).addEvent(l, &extra), abi::kResultFalse);
  done.count_down();
  holder.join();
}

TEST(Vst3MemoryStream, ReadWriteSeekTell) {
  auto stream = MemoryStream::create();
  abi::IBStream* s = stream->iface();
  std::uint8_t ten[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::int32_t done = -1;
  EXPECT_EQ(table(s).write(s, ten, 10, &done), abi::kResultOk);
  EXPECT_EQ(done, 10);
  std::int64_t pos = -1;
  // Counted from the end: 10 - 3 = 7.
  EXPECT_EQ(table(s).seek(s, -3, abi::kIBSeekEnd, &pos), abi::kResultOk);
  EXPECT_EQ(pos, 7);
  std::uint8_t out[10] = {};
  // Only bytes 7, 8 and 9 remain. A short read still succeeds, so the caller must look at the
  // count rather than the result code.
  EXPECT_EQ(table(s).read(s, out, 10, &done), abi::kResultOk);
  EXPECT_EQ(done, 3);
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[2], 9);
  EXPECT_EQ(table(s).read(s, nullptr, 10, &done), abi::kResultOk);
  EXPECT_EQ(done, 0);

  // Targets are clamped to the stored bytes: 100 becomes 10, and then 10 - 100 = -90 becomes 0.
  EXPECT_EQ(table(s).seek(s, 100, abi::kIBSeekSet, &pos), abi::kResultOk);
  EXPECT_EQ(pos, 10);
  EXPECT_EQ(table(s).seek(s, -100, abi::kIBSeekCur, &pos), abi::kResultOk);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(table(s).seek(s, 1, 3, &pos), abi::kInvalidArgument);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(table(s).tell(s, nullptr), abi::kInvalidArgument);
  EXPECT_EQ(table(s).read(s, out, -5, &done), abi::kResultOk);
  EXPECT_EQ(done, 0);

  // Writing past the end pads with zeros; beyond 64 MiB is refused.
  table(s).seek(s, 0, abi::kIBSeekEnd, nullptr);
  EXPECT_EQ(table(s).write(s, nullptr, 1, &done), abi::kResultFalse);
  EXPECT_EQ(table(s).seek(s, MemoryStream::kMaxBytes, abi::kIBSeekSet, &pos), abi::kResultOk);
  EXPECT_EQ(pos, 10);
  // Refused before a byte is read, so the short buffer is never overrun.
  std::uint8_t small[4] = {};
  // From position 10 this would end at kMaxBytes + 1, a single byte over the limit.
  EXPECT_EQ(table(s).write(s, small, std::int32_t(MemoryStream::kMaxBytes - 9), &done), abi::kResultFalse);
  EXPECT_EQ(table(s).tell(s, &pos), abi::kResultOk);
  EXPECT_EQ(pos, 10);
  EXPECT_EQ(stream->take_bytes().size(), 10u);
  // The first take moved the contents out, so the second finds nothing.
  EXPECT_TRUE(stream->take_bytes().empty());
}

TEST(Vst3MemoryStream, QueriesAnswerItsOwnInterfaceOnly) {
  auto stream = MemoryStream::create({1, 2, 3});
  abi::IBStream* s = stream->iface();
  void* out = nullptr;
  EXPECT_EQ(table(s).unknown.queryInterface(s, abi::kIBStreamIid.data(), &out), abi::kResultOk);
  EXPECT_EQ(out, s);
  // Gives back the reference the successful query added; the one held by stream remains.
  table(s).unknown.release(s);
  out = nullptr;
  EXPECT_EQ(table(s).unknown.queryInterface(s, abi::kIEventListIid.data(), &out), abi::kNoInterface);
  EXPECT_EQ(out, nullptr);
}

}  // namespace host_objects_test
