/*
 * Builds project-file text for tests by appending tokens to one string buffer, each followed by a
 * newline. Every method returns the writer, so calls chain in the order the tokens must appear. S,
 * B, I, U, F and Raw write single tokens; the section helpers only combine them in fixed
 * sequences: a property header with its value and end marker, the fixed fields of a node record,
 * or a counted list of link ids. Text returns the whole buffer written so far.
 */
#pragma once

// Writes project-file tokens for test fixtures: one token per line, strings quoted with
// \" \\ and \n escapes, floats in shortest round-trip form.

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tarnel::test {

class TokenWriter {
public:
    TokenWriter& S(std::string_view text)
    {
        m_Text += '"';
        for (char c : text) {
            // Only the quote, backslash and line feed are escaped; tab, carriage return and every
            // other byte are written as they are.
            switch (c) {
            case '"':
                m_Text += "\\\"";
                break;
            case '\\':
                m_Text += "\\\\";
                break;
            case '\n':
                m_Text += "\\n";
                break;
            default:
                m_Text += c;
            }
        }
        // The closing quote is followed by the token's line end.
        m_Text += "\"\n";
        return *this;
    }
    TokenWriter& B(bool value) { return Raw(value ? "true" : "false"); }
    TokenWriter& I(std::int32_t value) { return Raw(fmt::format("{}", value)); }
    TokenWriter& U(std::uint64_t value) { return Raw(fmt::format("{}", value)); }
    TokenWriter& F(float value) { return Raw(fmt::format("{}", value)); }
    TokenWriter& Fs(std::initializer_list<float> values)
    {
        for (float v : values) {
            F(v);
        }
        return *this;
    }
    TokenWriter& Raw(std::string_view token)
    {
        m_Text += token;
        m_Text += '\n';
        return *this;
    }

    // Section helpers.
    TokenWriter& PropertyHeader(bool animated, std::uint64_t kind, std::string_view name, std::string_view display = "",
                                std::string_view category = "")
    {
        // Header order: begin marker, animated flag, kind, name, display text, category; display
        // and category default to empty and are then written as "".
        return S("- BEGIN PROPERTY -").B(animated).U(kind).S(name).S(display).S(category);
    }
    TokenWriter& EndProperty() { return S("- END PROPERTY -"); }
    TokenWriter& StaticFloat(std::string_view name, float value)
    {
        return PropertyHeader(false, 3, name).F(value).EndProperty();
    }
    TokenWriter& StaticString(std::string_view name, std::string_view value)
    {
        return PropertyHeader(false, 8, name).S(value).EndProperty();
    }
    TokenWriter& StaticInt(std::string_view name, std::int32_t value)
    {
        return PropertyHeader(false, 2, name).I(value).EndProperty();
    }
    TokenWriter& AnimatedFloat(std::string_view name, float value)
    {
        // The animated form writes an extra false token between the header and the value.
        return PropertyHeader(true, 3, name).B(false).F(value).EndProperty();
    }

    // A node record's fixed part; pins and links follow.
    TokenWriter& NodeRecord(std::uint64_t type, std::uint64_t id, std::uint64_t parent, bool enabled = true,
                            float x = 0, float y = 0)
    {
        return U(type).U(id).U(parent).B(enabled).F(x).F(y);
    }
    TokenWriter& DataNodeRecord(std::uint64_t valueType, std::uint64_t op, std::uint64_t id, float x = 0, float y = 0)
    {
        return U(valueType).U(op).U(id).F(x).F(y);
    }
    TokenWriter& Links(std::initializer_list<std::uint64_t> ids)
    {
        // The count comes first as a U token, then one U token per id; an empty list writes just
        // 0.
        U(ids.size());
        for (auto id : ids) {
            U(id);
        }
        return *this;
    }

    // The reference stays valid only while the writer lives, and a later write may invalidate it.
    const std::string& Text() const { return m_Text; }

private:
    std::string m_Text;
};

} // namespace tarnel::test
