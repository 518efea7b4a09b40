// The X11 drag-and-drop messages read from their data items, and the
// drag-over state they leave, with a fake source for the long type list.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "uitk/xdnd.hpp"

namespace xdnd_test {

using namespace uitk::xdnd;

constexpr Atoms kAtoms{.enter = 301, .position = 302, .leave = 303, .drop = 304, .uri_list = 400};
constexpr Atom kText = 401, kPng = 402, kOther = 403;
constexpr XWindow kSource = 0x3a00007;

RawMessage message(Atom type, std::array<long, 5> data, int format = 32) { return {type, format, data}; }

// A fake X server: the type lists that sources publish, and who was asked.
struct FakeSources {
  std::map<XWindow, std::vector<Atom>> lists;
  std::vector<XWindow> asked;
  TypeListReader reader() {
    return [this](XWindow w) {
      asked.push_back(w);
      auto it = lists.find(w);
      return it == lists.end() ? std::vector<Atom>{} : it->second;
    };
  }
};

TEST(Xdnd, ReadsEachMessage) {
  FakeSources fake;
  fake.lists[kSource] = {kText, kPng, kOther, 400};
  const long version5 = 5l << 24;
  struct Case {
    const char* what;
    RawMessage in;
    Message out;
  };
  const Case cases[] = {
      {"enter, uri list among the three inline types", message(301, {long(kSource), version5, long(kText), 400, 0}),
       Enter{kSource, true}},
      {"enter, text only", message(301, {long(kSource), version5, long(kText), 0, 0}), Enter{kSource, false}},
      {"enter, long list on the source",
       message(301, {long(kSource), version5 | 1, long(kText), long(kPng), long(kOther)}), Enter{kSource, true}},
      {"enter, long list of an unknown source", message(301, {99, version5 | 1, long(kText), 0, 0}), Enter{99, false}},
      {"position", message(302, {long(kSource), 0, (1234l << 16) | 567, 0, 0}), Position{kSource, 1234, 567}},
      {"position at the largest coordinates", message(302, {long(kSource), 0, 0xFFFFFFFFl, 0, 0}),
       Position{kSource, 65535, 65535}},
      {"leave", message(303, {long(kSource), 0, 0, 0, 0}), Leave{kSource}},
      {"drop", message(304, {long(kSource), 0, 42, 0, 0}), Drop{kSource}},
      {"another message type", message(305, {long(kSource), 0, 0, 0, 0}), std::monostate{}},
      {"type 0", message(0, {long(kSource), 0, 0, 0, 0}), std::monostate{}},
      {"not 32-bit items", message(301, {long(kSource), 0, 400, 0, 0}, 8), std::monostate{}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(kAtoms, c.in, fake.reader()), c.out) << c.what;
  // Only the enter messages that announce a long list ask the source.
  EXPECT_EQ(fake.asked, (std::vector<XWindow>{kSource, 99}));
  // Without a way to ask for the long list, the first three types still count.
  EXPECT_EQ(read(kAtoms, message(301, {long(kSource), 1, 400, 0, 0}), nullptr), Message(Enter{kSource, true}));
  EXPECT_EQ(read(kAtoms, message(301, {long(kSource), 1, long(kText), 0, 0}), nullptr), Message(Enter{kSource, false}));
}

TEST(Xdnd, DragOverFollowsOneSource) {
  DragOver drag;
  EXPECT_FALSE(drag.files());
  drag.feed(Position{kSource, 5, 6});  // no enter yet
  EXPECT_FALSE(drag.root_position());

  drag.feed(Enter{kSource, true});
  EXPECT_TRUE(drag.files());
  EXPECT_FALSE(drag.root_position());
  drag.feed(Position{kSource, 10, 20});
  drag.feed(Position{77, 1, 1});  // another source's message changes nothing
  EXPECT_EQ(drag.root_position(), (std::pair{10, 20}));
  drag.feed(Leave{77});
  EXPECT_TRUE(drag.files());
  drag.feed(Leave{kSource});
  EXPECT_FALSE(drag.files());
  EXPECT_FALSE(drag.active());
  EXPECT_FALSE(drag.root_position());

  // A drag of text only is a drag, but not of files; a drop ends it.
  drag.feed(Enter{kSource, false});
  EXPECT_TRUE(drag.active());
  EXPECT_FALSE(drag.files());
  drag.feed(Enter{kSource, true});
  drag.feed(Drop{kSource});
  EXPECT_FALSE(drag.active());
  EXPECT_FALSE(drag.files());
}

}  // namespace xdnd_test
