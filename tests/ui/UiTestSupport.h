// A headless screen on virtual time for the toolkit tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

// Gives each test a key window and a virtual clock, so that time passes when a test moves it. The
// clock is installed before the window is made, and teardown serves the main run loop before it
// releases the window and removes the clock.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<platform::VirtualClock>();
        platform::Clock::setShared(clock);
        platform::text::setDeterministicMetrics(true);
        platform::Application::shared().configure(platform::DeviceIdiom::Pad, 1);
        platform::Application::shared().setStatusBarHidden(true);
        window = std::make_shared<platform::Window>(platform::Application::shared().screenBounds());
        window->makeKeyAndVisible();
    }
    void TearDown() override {
        platform::RunLoop::main().runUntilIdle();
        window.reset();
        platform::Clock::setShared(nullptr);
    }
    // Moves virtual time in small steps, serving the main run loop after each.
    void advance(double seconds, double step = 0.05) {
        // The last step is cut to fit: 0.12 runs as 0.05, 0.05 and 0.02. The 1e-9 margin stops
        // rounding in t from adding a tiny extra step.
        for (double t = 0; t < seconds - 1e-9; t += step) {
            clock->advance(std::min(step, seconds - t));
            platform::RunLoop::main().runUntilIdle();
        }
    }
    std::shared_ptr<platform::VirtualClock> clock;
    std::shared_ptr<platform::Window> window;
};
