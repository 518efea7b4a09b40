/*
 * Renders an empty session over a range of no length and expects no block at all.
 */
#include <gtest/gtest.h>

#include "mix/offline.hpp"
#include "model/session.hpp"

namespace {

TEST(MixRenderState, EmptySessionRendersNothing) {
  dravelin::model::Session session;
  dravelin::mix::OfflineRender render(session, dravelin::mix::OfflineRender::Kind::Main, 0, 0, 0, 1024);
  EXPECT_FALSE(render.next(session).has_value());
}

}  // namespace
