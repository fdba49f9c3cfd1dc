/*
 * Tests Input and Timer with no window and no real clock. Input is built with a null window and a
 * lambda that returns m_Cursor. Events go in through the Queue* methods, so each test controls
 * exactly what one Update sees. Queued events and registered callbacks take effect only when
 * Update runs. Per-frame state (pressed, released, deltas, text) lasts until the next Update.
 * Timer is built with a counter lambda and a rate of 100 counts per second, so 50 counts read as
 * 0.5 seconds.
 */
#include "engine/platform/Input.h"
#include "engine/platform/Timer.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::platform {
namespace {

// Action values in the numbering GLFW's key callback uses: release, press and repeat.
constexpr std::int32_t kRelease = 0;
constexpr std::int32_t kPress = 1;
constexpr std::int32_t kRepeat = 2;
constexpr std::uint16_t kEscape = 256;
constexpr std::uint16_t kA = 65;

// Input without a window: events arrive through the queueing entry points the window
// callbacks use, the cursor through a scripted source.
class InputTest : public ::testing::Test {
protected:
    glm::dvec2 m_Cursor{0.0, 0.0};
    // m_Cursor is declared first, so it is initialised before m_Input, whose cursor source reads
    // it when Update runs.
    Input m_Input{nullptr, [this] { return m_Cursor; }};
    std::string m_Log;

    // Registers press, held and release callbacks that append the name followed by +, ~ or - to
    // m_Log. A test can then check the order the callbacks fired in as one string.
    void Record(std::uint16_t key, const std::string& name)
    {
        m_Input.OnKeyPress(key, [this, name] { m_Log += name + "+"; });
        m_Input.OnKeyHeld(key, [this, name] { m_Log += name + "~"; });
        m_Input.OnKeyRelease(key, [this, name] { m_Log += name + "-"; });
    }
};

TEST_F(InputTest, PressAndReleaseBetweenTwoUpdates)
{
    Record(kA, "a");
    m_Input.QueueKeyEvent(kA, kPress);
    m_Input.QueueKeyEvent(kA, kRelease);
    m_Input.Update();
    EXPECT_TRUE(m_Input.IsKeyPressed(kA));
    EXPECT_TRUE(m_Input.IsKeyReleased(kA));
    EXPECT_FALSE(m_Input.IsKeyDown(kA));
    EXPECT_EQ(m_Log, "a+a-"); // not held after the release
    m_Input.Update();
    EXPECT_FALSE(m_Input.IsKeyPressed(kA));
    EXPECT_FALSE(m_Input.IsKeyReleased(kA));
}

// The two repeats add neither a second press nor an extra held call. Four updates give one press,
// three held calls and one release.
TEST_F(InputTest, HeldKeyIgnoresRepeatsAndRunsWhileHeldEveryUpdate)
{
    Record(kEscape, "esc");
    m_Input.QueueKeyEvent(kEscape, kPress);
    m_Input.Update();
    EXPECT_TRUE(m_Input.IsKeyPressed(kEscape));
    EXPECT_TRUE(m_Input.IsKeyDown(kEscape));
    m_Input.QueueKeyEvent(kEscape, kRepeat);
    m_Input.QueueKeyEvent(kEscape, kRepeat);
    m_Input.Update();
    EXPECT_FALSE(m_Input.IsKeyPressed(kEscape)); // only the frame that processed the press
    EXPECT_TRUE(m_Input.IsKeyDown(kEscape));
    m_Input.Update();
    m_Input.QueueKeyEvent(kEscape, kRelease);
    m_Input.Update();
    EXPECT_TRUE(m_Input.IsKeyReleased(kEscape));
    EXPECT_FALSE(m_Input.IsKeyDown(kEscape));
    EXPECT_EQ(m_Log, "esc+esc~esc~esc~esc-");
}

// Key 512, negative codes, mouse button 8 and action 7 are all dropped, both when callbacks are
// registered and when events are queued. Key 511 is still accepted.
TEST_F(InputTest, OutOfRangeCodesAreIgnored)
{
    bool ran = false;
    m_Input.OnKeyPress(512, [&] { ran = true; });
    m_Input.OnMouseButtonPress(8, [&] { ran = true; });
    m_Input.QueueKeyEvent(-1, kPress); // GLFW's unknown key
    m_Input.QueueKeyEvent(512, kPress);
    m_Input.QueueKeyEvent(511, kPress);
    m_Input.QueueKeyEvent(kA, 7); // unknown action
    m_Input.QueueMouseButtonEvent(8, kPress);
    m_Input.QueueMouseButtonEvent(-1, kPress);
    m_Input.Update();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(m_Input.IsKeyPressed(512));
    // 65535 is the largest uint16_t code; queries past the range just return false.
    EXPECT_FALSE(m_Input.IsKeyPressed(65535));
    EXPECT_TRUE(m_Input.IsKeyPressed(511));
    // The event with the unknown action 7 left A up.
    EXPECT_FALSE(m_Input.IsKeyDown(kA));
    EXPECT_FALSE(m_Input.IsMouseButtonPressed(8));
}

TEST_F(InputTest, MouseButtons)
{
    std::string log;
    m_Input.OnMouseButtonPress(1, [&] { log += "p"; });
    m_Input.OnMouseButtonRelease(1, [&] { log += "r"; });
    m_Input.QueueMouseButtonEvent(1, kPress);
    m_Input.Update();
    EXPECT_TRUE(m_Input.IsMouseButtonPressed(1));
    EXPECT_TRUE(m_Input.IsMouseButtonDown(1));
    m_Input.Update();
    EXPECT_FALSE(m_Input.IsMouseButtonPressed(1));
    EXPECT_TRUE(m_Input.IsMouseButtonDown(1));
    m_Input.QueueMouseButtonEvent(1, kRelease);
    m_Input.Update();
    EXPECT_TRUE(m_Input.IsMouseButtonReleased(1));
    EXPECT_FALSE(m_Input.IsMouseButtonDown(1));
    EXPECT_EQ(log, "pr");
}

TEST_F(InputTest, CursorScrollAndText)
{
    EXPECT_EQ(m_Input.GetCursorPosition(), glm::vec2(0.0f));
    m_Cursor = {10.5, 20.0};
    m_Input.QueueScroll(1.0, -2.0);
    m_Input.QueueScroll(0.5, 1.0);
    m_Input.QueueCharacter(U'h');
    m_Input.QueueCharacter(U'\u00e9');
    m_Input.Update();
    EXPECT_EQ(m_Input.GetCursorPosition(), glm::vec2(10.5f, 20.0f));
    EXPECT_EQ(m_Input.GetCursorDelta(), glm::vec2(10.5f, 20.0f)); // previous starts at (0, 0)
    // Scrolls within one frame add up: (1.0 + 0.5, -2.0 + 1.0) = (1.5, -1.0).
    EXPECT_EQ(m_Input.GetScrollDelta(), glm::vec2(1.5f, -1.0f));
    // Characters come back as code points in the order they were queued.
    EXPECT_EQ(m_Input.GetTextInput(), (std::vector<std::uint32_t>{U'h', 0xe9}));

    m_Cursor = {12.5, 19.0};
    m_Input.Update();
    // The delta is the current sample minus the previous one: (12.5 - 10.5, 19.0 - 20.0) = (2.0,
    // -1.0). Scroll and text are back to empty because nothing was queued this frame.
    EXPECT_EQ(m_Input.GetCursorDelta(), glm::vec2(2.0f, -1.0f));
    EXPECT_EQ(m_Input.GetScrollDelta(), glm::vec2(0.0f));
    EXPECT_TRUE(m_Input.GetTextInput().empty());
}

TEST(TimerTest, TicksFromTheCounter)
{
    std::int64_t now = 1000;
    // The counter lambda reads `now`, and 100 is the number of counts per second.
    Timer timer([&] { return now; }, 100);
    EXPECT_EQ(timer.GetElapsedSeconds(), 0.0);
    timer.Start();
    now = 1050;
    EXPECT_EQ(timer.GetElapsedSeconds(), 0.0); // only a tick moves the clock
    timer.Tick();
    EXPECT_DOUBLE_EQ(timer.GetElapsedSeconds(), 0.5);
    EXPECT_DOUBLE_EQ(timer.GetDeltaSeconds(), 0.5);
    now = 1075;
    timer.Tick();
    // Elapsed time runs from Start (75 counts = 0.75 s); the delta runs from the previous tick (25
    // counts = 0.25 s).
    EXPECT_DOUBLE_EQ(timer.GetElapsedSeconds(), 0.75);
    EXPECT_DOUBLE_EQ(timer.GetDeltaSeconds(), 0.25);

    // A restart keeps the last values until the next tick.
    now = 5000;
    timer.Start();
    EXPECT_DOUBLE_EQ(timer.GetElapsedSeconds(), 0.75);
    EXPECT_DOUBLE_EQ(timer.GetDeltaSeconds(), 0.25);
    now = 5010;
    timer.Tick();
    // Start moved the base to 5000, so 10 counts give 0.1 s for both values.
    EXPECT_DOUBLE_EQ(timer.GetElapsedSeconds(), 0.1);
    EXPECT_DOUBLE_EQ(timer.GetDeltaSeconds(), 0.1);
}

TEST(TimerTest, TickBeforeStartMeasuresFromConstruction)
{
    std::int64_t now = 1000;
    Timer timer([&] { return now; }, 100);
    now = 1020;
    timer.Tick();
    // With no Start, the base is the counter value read at construction (1000), so 20 counts give
    // 0.2 s.
    EXPECT_DOUBLE_EQ(timer.GetElapsedSeconds(), 0.2);
    EXPECT_DOUBLE_EQ(timer.GetDeltaSeconds(), 0.2);
}

TEST(TimerTest, SteadyClockAdvances)
{
    // A default-built timer reads a real clock, so its values can only be bounded, not predicted.
    Timer timer;
    timer.Start();
    double last = 0.0;
    // The clock is monotonic: elapsed time never goes back and grows once real time passes.
    for (int i = 0; i < 1000 && last == 0.0; ++i) {
        timer.Tick();
        EXPECT_GE(timer.GetElapsedSeconds(), last);
        EXPECT_GE(timer.GetDeltaSeconds(), 0.0);
        last = timer.GetElapsedSeconds();
    }
    // Up to 1000 ticks give real time the chance to move the clock at least once.
    EXPECT_GT(last, 0.0);
}

} // namespace
} // namespace orv::platform
