/*
 * Draws a white letter on a flat background by testing sample points against shapes. For each
 * pixel draw_app_icon asks coverage twice, for the letter and for the letter grown a little;
 * coverage puts its points to in_letter, which joins a stem and two strokes. The first share mixes
 * the two colours, and the gap between the shares darkens the rim.
 */
#include "app/app_icon.h"

#include <algorithm>
#include <cmath>

namespace korvane {
namespace {

struct Point {
    double x;
    double y;
};

struct Stroke {
    Point from;
    Point to;
    double half_width;
};

// The letter on the 32-pixel grid: it fills columns 12 to 19 and rows 10 to 19.
constexpr double letter_left = 12.0, letter_right = 20.0, letter_top = 10.0, letter_bottom = 20.0;
constexpr double stem_right = 14.6;
// The far ends of both strokes pass the letter's box (y 9.9 and 20.1), so in_letter cuts them flat
// instead of leaving them round.
constexpr Stroke upper_arm{{14.0, 15.6}, {19.7, 9.9}, 1.25};
constexpr Stroke lower_leg{{15.4, 14.2}, {19.9, 20.1}, 1.3};
constexpr double fringe_width = 0.7;

constexpr int indigo[3] = {99, 102, 241};
constexpr int fringe_darkening[3] = {12, 12, 1};
constexpr int samples_per_axis = 8;

double distance_to_segment(Point p, const Stroke& s) {
    const double dx = s.to.x - s.from.x, dy = s.to.y - s.from.y;
    // The clamp keeps the nearest point on the segment, which rounds a stroke's ends. The division
    // needs a stroke of non-zero length.
    const double t = std::clamp(((p.x - s.from.x) * dx + (p.y - s.from.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(p.x - (s.from.x + t * dx), p.y - (s.from.y + t * dy));
}

// Whether a grid point lies in the letter grown by `grow` pixels; nothing reaches outside the letter's box.
bool in_letter(Point p, double grow) {
    if (p.x < letter_left || p.x >= letter_right || p.y < letter_top || p.y >= letter_bottom) return false;
    return p.x < stem_right + grow || distance_to_segment(p, upper_arm) <= upper_arm.half_width + grow ||
           distance_to_segment(p, lower_leg) <= lower_leg.half_width + grow;
}

// Share of the pixel's sample points inside the (grown) letter.
double coverage(int column, int row, double scale, double grow) {
    int inside = 0;
    for (int sy = 0; sy < samples_per_axis; ++sy)
        for (int sx = 0; sx < samples_per_axis; ++sx) {
            // Samples sit at the centres of their cells: at scale 1, column 12 is tested from x =
            // 12.0625 to 12.9375.
            const Point p{(column + (sx + 0.5) / samples_per_axis) / scale,
                          (row + (sy + 0.5) / samples_per_axis) / scale};
            inside += in_letter(p, grow) ? 1 : 0;
        }
    return static_cast<double>(inside) / (samples_per_axis * samples_per_axis);
}

}  // namespace

shell::Icon draw_app_icon(int size) {
    shell::Icon icon{size, size, std::vector<std::uint8_t>(static_cast<size_t>(size) * size * 4)};
    const double scale = size / static_cast<double>(default_icon_size);
    for (int row = 0; row < size; ++row)
        for (int column = 0; column < size; ++column) {
            const double ink = coverage(column, row, scale, 0.0);
            // At size 32, pixel column 14, row 10 has 5 of 8 sample columns left of 14.6, so ink
            // is 0.625; grown, the stem covers it whole, and fringe is 0.375 * 0.375 = 0.14. Red
            // then comes to 195.
            const double fringe = std::max(0.0, coverage(column, row, scale, fringe_width) - ink) * (1.0 - ink);
            auto* pixel = &icon.rgba[(static_cast<size_t>(row) * size + column) * 4];
            for (int c = 0; c < 3; ++c) {
                const double value = indigo[c] * (1.0 - ink) + 255.0 * ink - fringe_darkening[c] * fringe;
                pixel[c] = static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
            }
            pixel[3] = 255;
        }
    return icon;
}

}  // namespace korvane
