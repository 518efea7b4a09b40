#pragma once
// Lane points of a track and their comparison, for the automation tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/automation.hpp"
#include "model/session.hpp"

namespace dravelin::cmd::testing {

using Points = std::vector<model::AutomationPoint>;

inline const model::AutoParam kVol = model::auto_param::Volume{};

// The points of the track's lane of the parameter; none without a lane.
inline Points lane_points(const model::Session& s, std::uint64_t track, const model::AutoParam& param) {
  const model::AutomationLane* lane = s.track_by_id(track)->lane(param);
  return lane == nullptr ? Points{} : lane->points;
}

inline bool has_lane(const model::Session& s, std::uint64_t track, const model::AutoParam& param) {
  return s.track_by_id(track)->lane(param) != nullptr;
}

// Same positions, values within 1e-3.
inline void expect_points(const Points& actual, const Points& expected, const char* what = "") {
  ASSERT_EQ(actual.size(), expected.size()) << what << ::testing::PrintToString(actual);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(actual[i].at, expected[i].at) << what << " point " << i;
    EXPECT_NEAR(actual[i].value, expected[i].value, 1e-3) << what << " point " << i << " at " << actual[i].at;
  }
}

inline model::AutomationLane lane_of(model::AutoParam param, Points points, bool enabled = true) {
  model::AutomationLane lane;
  lane.param = std::move(param);
  lane.points = std::move(points);
  lane.enabled = enabled;
  return lane;
}

}  // namespace dravelin::cmd::testing
