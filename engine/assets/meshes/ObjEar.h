#pragma once

#include <glm/vec2.hpp>

#include <cmath>

namespace orv::assets::loaders {

// An ear a, b, c of a face in its plane (turning left, ObjEarClipper.h) and where a point
// stands against its sides: the point's turn from each side (a-b, b-c, c-a), positive inside.
struct ObjEar {
    glm::dvec2 a, b, c;
    double ab = 0.0, bc = 0.0, ca = 0.0;

    static double Cross(glm::dvec2 u, glm::dvec2 v) { return u.x * v.y - u.y * v.x; }
    static double Turn(glm::dvec2 p, glm::dvec2 q, glm::dvec2 r) { return Cross(q - p, r - p); }
    // Whether `direction` points strictly inside the corner that turns left from `from` to `to`
    // (by less than half a turn).
    static bool Inside(glm::dvec2 from, glm::dvec2 to, glm::dvec2 direction)
    {
        return Cross(from, direction) > 0.0 && Cross(direction, to) > 0.0;
    }

    // For a point on the ear's outline, the directions from it that leave into the ear: strictly
    // between `from` and `to` counter-clockwise at a corner of the ear, strictly left of `from`
    // on a side.
    struct Opening {
        glm::dvec2 from;
        glm::dvec2 to;
        bool side;
    };
    Opening OpeningAt() const
    {
        if (ab == 0.0 && ca == 0.0) {
            return Opening{b - a, c - a, false};
        }
        if (ab == 0.0 && bc == 0.0) {
            return Opening{c - b, a - b, false};
        }
        if (bc == 0.0 && ca == 0.0) {
            return Opening{a - c, b - c, false};
        }
        return Opening{ab == 0.0 ? b - a : bc == 0.0 ? c - b : a - c, glm::dvec2(0.0), true};
    }
    static bool Enters(const Opening& opening, glm::dvec2 direction)
    {
        return opening.side ? Cross(opening.from, direction) > 0.0 : Inside(opening.from, opening.to, direction);
    }

    // Where a point stands against the ear's sides: false when outside; else `onOutline` tells.
    bool Holds(glm::dvec2 p, bool& onOutline)
    {
        ab = Turn(a, b, p);
        bc = Turn(b, c, p);
        ca = Turn(c, a, p);
        onOutline = !(ab > 0.0 && bc > 0.0 && ca > 0.0);
        return ab >= 0.0 && bc >= 0.0 && ca >= 0.0;
    }

    // Whether the box [low, high] may hold a point inside the ear or on its outline: no side
    // has the whole box clearly outside (by more than rounding could make it seem).
    bool Meets(glm::dvec2 low, glm::dvec2 high) const
    {
        return s_MayMeet(a, b, low, high) && s_MayMeet(b, c, low, high) && s_MayMeet(c, a, low, high);
    }

private:
    // Whether some point of the box lies left of the line from `from` to `to`, or so near it
    // that rounding may put it there: the box's corner farthest to the left decides.
    static bool s_MayMeet(glm::dvec2 from, glm::dvec2 to, glm::dvec2 low, glm::dvec2 high)
    {
        const glm::dvec2 side = to - from;
        const glm::dvec2 farthest(side.y > 0.0 ? low.x : high.x, side.x > 0.0 ? high.y : low.y);
        const glm::dvec2 offset = farthest - from;
        const double turn = side.x * offset.y - side.y * offset.x;
        const double size = std::abs(side.x * offset.y) + std::abs(side.y * offset.x);
        return turn >= -1e-9 * size;
    }
};

} // namespace orv::assets::loaders
