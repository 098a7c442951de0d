/*
 * Finds the largest free rectangle by trying those whose sides lie on an edge of the area or of an
 * obstacle, since any free rectangle can be grown until its sides meet such edges. Obstacles that
 * miss the area are dropped first, and a candidate must beat the best score before it gets the
 * costlier overlap test.
 */
#include "KavriMac/device/surface/picture_room.hpp"

#include "KavriMac/device/surface/phone_l2_layout.hpp"
#include "KavriMac/device/surface/rect_math.hpp"

#include <algorithm>

namespace kavri {
namespace {

// Edges beyond the area are clamped to its border: an area from 0 to 100 with an obstacle from -10
// to 30 gives 0, 30, 100. `unique` drops only neighbours, so the sort must come first.
std::vector<double> edges(double low, double high, const std::vector<Rect>& kept, bool horizontal) {
    std::vector<double> out{low, high};
    for (const auto& r : kept) {
        out.push_back(std::clamp(horizontal ? r.minX() : r.minY(), low, high));
        out.push_back(std::clamp(horizontal ? r.maxX() : r.maxY(), low, high));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Size beyond the limit earns nothing: with a limit of 100 x 100, a 300 x 50 rectangle scores 5000
// and loses to an 80 x 80 one with 6400.
double score(const Rect& r, Size limit) {
    return std::min(limit.width, rects::width(r)) * std::min(limit.height, rects::height(r));
}

}  // namespace

bool PictureRoom::overlaps(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() - tolerance && b.minX() < a.maxX() - tolerance && a.minY() < b.maxY() - tolerance &&
           b.minY() < a.maxY() - tolerance;
}

Rect PictureRoom::largest(const Rect& area, const std::vector<Rect>& obstacles, Size limit) {
    std::vector<Rect> kept;
    std::copy_if(obstacles.begin(), obstacles.end(), std::back_inserter(kept),
                 [&](const Rect& r) { return overlaps(r, area); });
    if (kept.empty()) return area;
    auto xs = edges(area.minX(), area.maxX(), kept, true);
    auto ys = edges(area.minY(), area.maxY(), kept, false);
    // Returned as it is when obstacles cover the whole area: an empty rectangle at its corner, not
    // a null one.
    Rect best = rects::make(area.minX(), area.minY(), 0, 0);
    double bestScore = score(best, limit);
    for (std::size_t i = 0; i < xs.size(); ++i) {
        for (std::size_t j = i + 1; j < xs.size(); ++j) {
            for (std::size_t k = 0; k < ys.size(); ++k) {
                for (std::size_t l = k + 1; l < ys.size(); ++l) {
                    Rect candidate = rects::make(xs[i], ys[k], xs[j] - xs[i], ys[l] - ys[k]);
                    double candidateScore = score(candidate, limit);
                    if (!(candidateScore > bestScore)) continue;
                    if (std::none_of(kept.begin(), kept.end(), [&](const Rect& r) { return overlaps(candidate, r); })) {
                        best = candidate;
                        bestScore = candidateScore;
                    }
                }
            }
        }
    }
    return best;
}

Rect PictureRoom::picture(const Rect& area, const std::vector<Rect>& clearOf) {
    std::vector<Rect> grown;
    // Negative insets grow the obstacle: with a gap of 8, one from 100 to 164 blocks 92 to 172.
    for (const auto& r : clearOf) grown.push_back(rects::inset(r, -PhoneL2Layout::gap, -PhoneL2Layout::gap));
    return largest(area, grown);
}

}  // namespace kavri
