/*
 * Keeps window callbacks cheap: they only append to queues (key and button events, characters,
 * summed scroll). Once per frame, Update clears the previous frame's edge flags and applies the
 * queued events in arrival order, running their callbacks. It then runs held-key callbacks,
 * samples the cursor, and publishes the frame's text and scroll. Queries read this frame state
 * until the next Update. Key and button state sit in fixed arrays indexed by code, and each entry
 * point checks bounds.
 */
#include "engine/platform/Input.h"

#include <GLFW/glfw3.h>

#include <array>
#include <utility>

namespace orv::platform {

namespace {

// down, pressed (went down during the last Update), released (went up during the last Update)
struct ButtonState {
    std::uint8_t down = 0;
    std::uint8_t pressed = 0;
    std::uint8_t released = 0;
};

struct KeyCallbacks {
    std::vector<Input::Callback> onPress;
    std::vector<Input::Callback> whileHeld;
    std::vector<Input::Callback> onRelease;
};

struct MouseCallbacks {
    std::vector<Input::Callback> onPress;
    std::vector<Input::Callback> onRelease;
};

void RunAll(const std::vector<Input::Callback>& callbacks)
{
    for (const Input::Callback& callback : callbacks) {
        callback();
    }
}

template <typename Callbacks>
void Apply(ButtonState& state, const Callbacks& callbacks, std::int32_t action)
{
    if (action == GLFW_PRESS) {
        state.down = 1;
        state.pressed = 1;
        RunAll(callbacks.onPress);
    } else if (action == GLFW_RELEASE) {
        state.down = 0;
        state.released = 1;
        RunAll(callbacks.onRelease);
    }
}

} // namespace

struct Input::Impl {
    GLFWwindow* window = nullptr;
    CursorSource cursorSource;
    std::array<ButtonState, kKeyCount> keys{};
    std::array<KeyCallbacks, kKeyCount> keyCallbacks;
    // Raw (key, action) pairs in arrival order. Codes outside 0 to 511 (GLFW reports unknown keys
    // as -1) are kept here and dropped only in Update.
    std::vector<std::pair<std::int32_t, std::int32_t>> keyEvents;
    std::array<ButtonState, kButtonCount> buttons{};
    std::array<MouseCallbacks, kButtonCount> buttonCallbacks;
    std::vector<std::pair<std::int32_t, std::int32_t>> buttonEvents;
    glm::vec2 cursor{0.0f};
    glm::vec2 previousCursor{0.0f};
    glm::vec2 cursorDelta{0.0f};
    glm::vec2 scrollDelta{0.0f};
    // Sums every scroll since the last Update; scrollDelta is the frame's published copy.
    glm::vec2 scrollAccumulated{0.0f};
    // Collects code points between Updates; textInput holds the copy published for the current
    // frame.
    std::vector<std::uint32_t> characters;
    std::vector<std::uint32_t> textInput;
};

Input::Input(GLFWwindow* window, CursorSource cursor) : m_Impl(std::make_unique<Impl>())
{
    m_Impl->window = window;
    m_Impl->cursorSource = std::move(cursor);
}

Input::~Input() = default;

void Input::Update()
{
    Impl& in = *m_Impl;
    // Edge flags are cleared first so that a press from an earlier frame does not read as pressed
    // again; down persists until a release arrives.
    for (ButtonState& key : in.keys) {
        key.pressed = 0;
        key.released = 0;
    }
    for (ButtonState& button : in.buttons) {
        button.pressed = 0;
        button.released = 0;
    }

    // Copied, then cleared, so characters typed after this Update go to the next frame's text.
    in.textInput = in.characters;
    in.characters.clear();

    for (const auto& [key, action] : in.keyEvents) {
        if (key >= 0 && key < kKeyCount) {
            Apply(in.keys[key], in.keyCallbacks[key], action);
        }
    }
    in.keyEvents.clear();

    // Runs after this frame's events are applied. A key pressed this frame already fires its held
    // callbacks in the same Update, and one released this frame does not.
    for (int key = 0; key < kKeyCount; ++key) {
        if (in.keys[key].down) {
            RunAll(in.keyCallbacks[key].whileHeld);
        }
    }

    for (const auto& [button, action] : in.buttonEvents) {
        if (button >= 0 && button < kButtonCount) {
            Apply(in.buttons[button], in.buttonCallbacks[button], action);
        }
    }
    in.buttonEvents.clear();

    in.previousCursor = in.cursor;
    // A given cursor source takes priority over the window. With neither, the cursor stays put and
    // the delta is zero. The first Update's delta is measured from (0, 0).
    if (in.cursorSource) {
        in.cursor = glm::vec2(in.cursorSource());
    } else if (in.window) {
        double x = 0.0;
        double y = 0.0;
        glfwGetCursorPos(in.window, &x, &y);
        in.cursor = glm::vec2(static_cast<float>(x), static_cast<float>(y));
    }
    in.cursorDelta = in.cursor - in.previousCursor;

    // Swap-and-reset: the frame sees the total of all scroll events since the previous Update,
    // e.g. two wheel clicks of 1 give a delta of 2.
    in.scrollDelta = in.scrollAccumulated;
    in.scrollAccumulated = glm::vec2(0.0f);
}

bool Input::IsKeyPressed(std::uint16_t key) const
{
    return key < kKeyCount && m_Impl->keys[key].pressed != 0;
}

bool Input::IsKeyDown(std::uint16_t key) const
{
    return key < kKeyCount && m_Impl->keys[key].down != 0;
}

bool Input::IsKeyReleased(std::uint16_t key) const
{
    return key < kKeyCount && m_Impl->keys[key].released != 0;
}

bool Input::IsMouseButtonPressed(std::uint8_t button) const
{
    return button < kButtonCount && m_Impl->buttons[button].pressed != 0;
}

bool Input::IsMouseButtonDown(std::uint8_t button) const
{
    return button < kButtonCount && m_Impl->buttons[button].down != 0;
}

bool Input::IsMouseButtonReleased(std::uint8_t button) const
{
    return button < kButtonCount && m_Impl->buttons[button].released != 0;
}

glm::vec2 Input::GetCursorPosition() const
{
    return m_Impl->cursor;
}

glm::vec2 Input::GetCursorDelta() const
{
    return m_Impl->cursorDelta;
}

glm::vec2 Input::GetScrollDelta() const
{
    return m_Impl->scrollDelta;
}

const std::vector<std::uint32_t>& Input::GetTextInput() const
{
    return m_Impl->textInput;
}

void Input::OnKeyPress(std::uint16_t key, Callback callback)
{
    if (key < kKeyCount) {
        m_Impl->keyCallbacks[key].onPress.push_back(std::move(callback));
    }
}

void Input::OnKeyHeld(std::uint16_t key, Callback callback)
{
    if (key < kKeyCount) {
        m_Impl->keyCallbacks[key].whileHeld.push_back(std::move(callback));
    }
}

void Input::OnKeyRelease(std::uint16_t key, Callback callback)
{
    if (key < kKeyCount) {
        m_Impl->keyCallbacks[key].onRelease.push_back(std::move(callback));
    }
}

void Input::OnMouseButtonPress(std::uint8_t button, Callback callback)
{
    if (button < kButtonCount) {
        m_Impl->buttonCallbacks[button].onPress.push_back(std::move(callback));
    }
}

void Input::OnMouseButtonRelease(std::uint8_t button, Callback callback)
{
    if (button < kButtonCount) {
        m_Impl->buttonCallbacks[button].onRelease.push_back(std::move(callback));
    }
}

void Input::QueueKeyEvent(std::int32_t key, std::int32_t action)
{
    // Repeats are dropped; a key that stays down is already covered by down and the held
    // callbacks.
    if (action != GLFW_REPEAT) {
        m_Impl->keyEvents.emplace_back(key, action);
    }
}

void Input::QueueMouseButtonEvent(std::int32_t button, std::int32_t action)
{
    m_Impl->buttonEvents.emplace_back(button, action);
}

void Input::QueueScroll(double x, double y)
{
    m_Impl->scrollAccumulated += glm::vec2(static_cast<float>(x), static_cast<float>(y));
}

void Input::QueueCharacter(std::uint32_t codePoint)
{
    m_Impl->characters.push_back(codePoint);
}

} // namespace orv::platform
