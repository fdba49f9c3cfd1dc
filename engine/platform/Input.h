#pragma once

#include <glm/vec2.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct GLFWwindow;

namespace orv::platform {

// Keyboard, mouse, scroll and text input. Window callbacks only queue events; Update (run by
// Platform::Update once per frame) turns the queues into the frame's state and runs the
// registered callables. Key codes are GLFW's (256 is Escape), 0 to 511; buttons 0 to 7.
class Input {
public:
    static constexpr int kKeyCount = 512;
    static constexpr int kButtonCount = 8;

    using Callback = std::function<void()>;
    // Cursor position in window coordinates.
    using CursorSource = std::function<glm::dvec2()>;

    // The cursor is read from the window, or from `cursor` when one is given.
    explicit Input(GLFWwindow* window, CursorSource cursor = {});
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    void Update();

    // Pressed during the last Update; codes outside 0 to 511 report false.
    bool IsKeyPressed(std::uint16_t key) const;
    bool IsKeyDown(std::uint16_t key) const;
    bool IsKeyReleased(std::uint16_t key) const;
    bool IsMouseButtonPressed(std::uint8_t button) const;
    bool IsMouseButtonDown(std::uint8_t button) const;
    bool IsMouseButtonReleased(std::uint8_t button) const;

    glm::vec2 GetCursorPosition() const;
    glm::vec2 GetCursorDelta() const;
    glm::vec2 GetScrollDelta() const;
    // Unicode code points typed since the previous Update, in arrival order.
    const std::vector<std::uint32_t>& GetTextInput() const;

    // Callables run by Update; a code outside the valid range is ignored.
    void OnKeyPress(std::uint16_t key, Callback callback);
    void OnKeyHeld(std::uint16_t key, Callback callback);
    void OnKeyRelease(std::uint16_t key, Callback callback);
    void OnMouseButtonPress(std::uint8_t button, Callback callback);
    void OnMouseButtonRelease(std::uint8_t button, Callback callback);

    // Event entry points of the window callbacks (GLFW actions: 0 release, 1 press, 2 repeat).
    void QueueKeyEvent(std::int32_t key, std::int32_t action);
    void QueueMouseButtonEvent(std::int32_t button, std::int32_t action);
    void QueueScroll(double x, double y);
    void QueueCharacter(std::uint32_t codePoint);

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace orv::platform
