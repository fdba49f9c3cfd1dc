#include "engine/platform/Input.h"
#include "engine/platform/Timer.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::platform {
namespace {

constexpr std::int32_t kRelease = 0;
constexpr std::int32_t kPress = 1;
constexpr std::int32_t kRepeat = 2;
constexpr std::uint16_t kEscape = 256;
constexpr std::uint16_t kA = 65;

// Input without a window: events arrive through the queueing entry points the window
// callbacks use, the cursor through a scripted source.
class InputTest : public ::testing::Test {
protected:
    glm::dvec2 m_cursor{0.0, 0.0};
    Input m_input{nullptr, [this] { return m_cursor; }};
    std::string m_log;

    void Record(std::uint16_t key, const std::string& name)
    {
        m_input.OnKeyPress(key, [this, name] { m_log += name + "+"; });
        m_input.OnKeyHeld(key, [this, name] { m_log += name + "~"; });
        m_input.OnKeyRelease(key, [this, name] { m_log += name + "-"; });
    }
};

TEST_F(InputTest, PressAndReleaseBetweenTwoUpdates)
{
    Record(kA, "a");
    m_input.QueueKeyEvent(kA, kPress);
    m_input.QueueKeyEvent(kA, kRelease);
    m_input.Update();
    EXPECT_TRUE(m_input.IsKeyPressed(kA));
    EXPECT_TRUE(m_input.IsKeyReleased(kA));
    EXPECT_FALSE(m_input.IsKeyDown(kA));
    EXPECT_EQ(m_log, "a+a-"); // not held after the release
    m_input.Update();
    EXPECT_FALSE(m_input.IsKeyPressed(kA));
    EXPECT_FALSE(m_input.IsKeyReleased(kA));
}

TEST_F(InputTest, HeldKeyIgnoresRepeatsAndRunsWhileHeldEveryUpdate)
{
    Record(kEscape, "esc");
    m_input.QueueKeyEvent(kEscape, kPress);
    m_input.Update();
    EXPECT_TRUE(m_input.IsKeyPressed(kEscape));
    EXPECT_TRUE(m_input.IsKeyDown(kEscape));
    m_input.QueueKeyEvent(kEscape, kRepeat);
    m_input.QueueKeyEvent(kEscape, kRepeat);
    m_input.Update();
    EXPECT_FALSE(m_input.IsKeyPressed(kEscape)); // only the frame that processed the press
    EXPECT_TRUE(m_input.IsKeyDown(kEscape));
    m_input.Update();
    m_input.QueueKeyEvent(kEscape, kRelease);
    m_input.Update();
    EXPECT_TRUE(m_input.IsKeyReleased(kEscape));
    EXPECT_FALSE(m_input.IsKeyDown(kEscape));
    EXPECT_EQ(m_log, "esc+esc~esc~esc~esc-");
}

TEST_F(InputTest, OutOfRangeCodesAreIgnored)
{
    bool ran = false;
    m_input.OnKeyPress(512, [&] { ran = true; });
    m_input.OnMouseButtonPress(8, [&] { ran = true; });
    m_input.QueueKeyEvent(-1, kPress);   // GLFW's unknown key
    m_input.QueueKeyEvent(512, kPress);
    m_input.QueueKeyEvent(511, kPress);
    m_input.QueueKeyEvent(kA, 7);        // unknown action
    m_input.QueueMouseButtonEvent(8, kPress);
    m_input.QueueMouseButtonEvent(-1, kPress);
    m_input.Update();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(m_input.IsKeyPressed(512));
    EXPECT_FALSE(m_input.IsKeyPressed(65535));
    EXPECT_TRUE(m_input.IsKeyPressed(511));
    EXPECT_FALSE(m_input.IsKeyDown(kA));
    EXPECT_FALSE(m_input.IsMouseButtonPressed(8));
}

TEST_F(InputTest, MouseButtons)
{
    std::string log;
    m_input.OnMouseButtonPress(1, [&] { log += "p"; });
    m_input.OnMouseButtonRelease(1, [&] { log += "r"; });
    m_input.QueueMouseButtonEvent(1, kPress);
    m_input.Update();
    EXPECT_TRUE(m_input.IsMouseButtonPressed(1));
    EXPECT_TRUE(m_input.IsMouseButtonDown(1));
    m_input.Update();
    EXPECT_FALSE(m_input.IsMouseButtonPressed(1));
    EXPECT_TRUE(m_input.IsMouseButtonDown(1));
    m_input.QueueMouseButtonEvent(1, kRelease);
    m_input.Update();
    EXPECT_TRUE(m_input.IsMouseButtonReleased(1));
    EXPECT_FALSE(m_input.IsMouseButtonDown(1));
    EXPECT_EQ(log, "pr");
}

TEST_F(InputTest, CursorScrollAndText)
{
    EXPECT_EQ(m_input.GetCursorPosition(), glm::vec2(0.0f));
    m_cursor = {10.5, 20.0};
    m_input.QueueScroll(1.0, -2.0);
    m_input.QueueScroll(0.5, 1.0);
    m_input.QueueCharacter(U'h');
    m_input.QueueCharacter(U'\u00e9');
    m_input.Update();
    EXPECT_EQ(m_input.GetCursorPosition(), glm::vec2(10.5f, 20.0f));
    EXPECT_EQ(m_input.GetCursorDelta(), glm::vec2(10.5f, 20.0f)); // previous starts at (0, 0)
    EXPECT_EQ(m_input.GetScrollDelta(), glm::vec2(1.5f, -1.0f));
    EXPECT_EQ(m_input.GetTextInput(), (std::vector<std::uint32_t>{U'h', 0xe9}));

    m_cursor = {12.5, 19.0};
    m_input.Update();
    EXPECT_EQ(m_input.GetCursorDelta(), glm::vec2(2.0f, -1.0f));
    EXPECT_EQ(m_input.GetScrollDelta(), glm::vec2(0.0f));
    EXPECT_TRUE(m_input.GetTextInput().empty());
}

TEST(TimerTest, TicksFromTheCounter)
{
    std::int64_t now = 1000;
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
    EXPECT_DOUBLE_EQ(timer.GetElapsedSeconds(), 0.75);
    EXPECT_DOUBLE_EQ(timer.GetDeltaSeconds(), 0.25);

    // A restart keeps the last values until the next tick.
    now = 5000;
    timer.Start();
    EXPECT_DOUBLE_EQ(timer.GetElapsedSeconds(), 0.75);
    EXPECT_DOUBLE_EQ(timer.GetDeltaSeconds(), 0.25);
    now = 5010;
    timer.Tick();
    EXPECT_DOUBLE_EQ(timer.GetElapsedSeconds(), 0.1);
    EXPECT_DOUBLE_EQ(timer.GetDeltaSeconds(), 0.1);
}

TEST(TimerTest, TickBeforeStartMeasuresFromConstruction)
{
    std::int64_t now = 1000;
    Timer timer([&] { return now; }, 100);
    now = 1020;
    timer.Tick();
    EXPECT_DOUBLE_EQ(timer.GetElapsedSeconds(), 0.2);
    EXPECT_DOUBLE_EQ(timer.GetDeltaSeconds(), 0.2);
}

TEST(TimerTest, SteadyClockAdvances)
{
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
    EXPECT_GT(last, 0.0);
}

} // namespace
} // namespace orv::platform
