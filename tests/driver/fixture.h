// What driver-fixture.exe shows: shared by the fixture and the driver's tests.
#pragma once

#include <cstdint>

namespace fixture {

constexpr const char* kWindowClass = "FixtureWindowClass";
constexpr const char* kWindowTitle = "Fixture Window";
// Quadrant colours of the window, 0xRRGGBB.
constexpr uint32_t kTopLeft = 0xC81E28;
constexpr uint32_t kTopRight = 0x0AC83C;
constexpr uint32_t kBottomLeft = 0x1428DC;
constexpr uint32_t kBottomRight = 0xFAFA0A;

constexpr const char* kDialogTitle = "Fixture Dialog";
constexpr const char* kLabelText = "Pick one";
constexpr const char* kQuestionCaption = "Fixture Question";
constexpr const char* kQuestionText = "Really finish?";
enum : int { kLabel = 100, kEdit = 101, kEnable = 200, kAsk = 201, kFinish = 202 };

}  // namespace fixture
