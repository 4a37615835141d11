// The pinch handler on plain gesture events, with an emitter that records what it is asked to
// send; the GDK side (reading a real GdkEventTouchpadPinch on the web view) is the GUI test's.
#include "window/canvas_pinch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Json = nlohmann::json;

namespace {

// One emit_to call. The views it is given are copied into owned strings, so a record can be read
// after the call has returned.
struct Sent {
    std::string target;
    std::string name;
    Json payload;
};

// Targeted and broadcast sends go to separate lists, so a pinch sent to everyone would show in
// `broadcast` and not pass for one sent to a label.
struct RecordingEmitter final : shell::EventEmitter {
    std::vector<Sent> sent;
    std::vector<std::string> broadcast;
    void emit(std::string_view name, const Json&) override { broadcast.emplace_back(name); }
    void emit_to(std::string_view label, std::string_view name, const Json& payload) override {
        sent.push_back({std::string(label), std::string(name), payload});
    }
};

shell::GestureEvent pinch(int phase, double scale, double x = 1, double y = 2) {
    return {shell::TOUCHPAD_PINCH_EVENT, phase, scale, x, y};
}

} // namespace

TEST(CanvasPinch, ForwardsWellFormedPinchesToTheTargetOnly) {
    struct Case {
        int phase;
        double scale;
        const char* name;
    };
    // Phases 2 and 3 both end the gesture under one name. The last case is the smallest positive
    // double: a finite scale need only be above zero, however small.
    const Case cases[] = {{0, 1.0, "gesturestart"},
                          {1, 1.25, "gesturechange"},
                          {2, 0.5, "gestureend"},
                          {3, 2.0, "gestureend"},
                          {1, std::numeric_limits<double>::denorm_min(), "gesturechange"}};
    for (const auto& c : cases) {
        RecordingEmitter events;
        EXPECT_TRUE(vantle::window::on_canvas_gesture(pinch(c.phase, c.scale, 300.5, 120), events, "main"));
        ASSERT_EQ(events.sent.size(), 1u) << c.phase;
        EXPECT_TRUE(events.broadcast.empty());
        EXPECT_EQ(events.sent[0].target, "main");
        EXPECT_EQ(events.sent[0].name, "canvas-pinch");
        EXPECT_EQ(events.sent[0].payload,
                  Json({{"phase", c.name}, {"scale", c.scale}, {"clientX", 300.5}, {"clientY", 120.0}}));
    }
}

TEST(CanvasPinch, SwallowsMalformedPinchesAndPassesOtherEvents) {
    const double inf = std::numeric_limits<double>::infinity();
    // The scale must be finite and above zero, and the phase 0 to 3. A pinch that breaks this
    // still returns true, which reports it as handled, but nothing is sent.
    for (auto event : {pinch(1, 0), pinch(1, -1), pinch(1, inf), pinch(1, -inf), pinch(1, std::nan("")),
                       pinch(4, 1.0), pinch(-1, 1.0)}) {
        RecordingEmitter events;
        EXPECT_TRUE(vantle::window::on_canvas_gesture(event, events, "main"))
            << event.phase << " " << event.scale;
        EXPECT_TRUE(events.sent.empty());
    }
    // GDK 3: scroll 31, key press 8, button press 4.
    for (int type : {31, 8, 4}) {
        RecordingEmitter events;
        // Phase 1 and scale 1.25 would be sent for a pinch, so here the type alone makes the
        // handler return false.
        EXPECT_FALSE(vantle::window::on_canvas_gesture({type, 1, 1.25, 3, 4}, events, "main")) << type;
        EXPECT_TRUE(events.sent.empty());
    }
}
