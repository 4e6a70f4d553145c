// The pictures of docs/frames.md: each sample arm in the kinematics models'
// base frame, drawn by the view's skeleton, with each joint's positive turn
// beside it; and, on standard output, the axis each motor turns about, found
// from the drawing itself.
//
//   draw-frames [--config-dir DIR] [--out DIR]
//
// Exits 1 when the drawn tool point is not where the library's forward
// kinematics puts it, or when gnuplot fails.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "view/ArmGeometry.h"
#include "view/ArmSkeleton.h"

namespace {

using jorvane::ArmGeometry;
using jorvane::view::ArmSkeleton;
using jorvane::view::Point3;

// The drawn arm's motor angles: inside every sample's ranges, with each
// segment apart from the others.
struct Figure {
    const char* config;
    std::vector<double> degrees;
};

const Figure kFigures[] = {
    {"orvane5W.cfg", {30, 60, 110, 100, 60}},
    {"orvane6W.cfg", {30, 120, 230, 125, 150, 60}},
    {"orvane6RG.cfg", {30, 120, 230, 125, 150, 60}},
    {"orvane6RT.cfg", {30, 120, 230, 125, 150, 40}},
};

// How far each ghost turns its joint from the drawn pose.
constexpr double kGhostDegrees = 20.0;
// The turn the axes are found from: small, so that a first-order fit holds.
constexpr double kProbeDegrees = 0.5;
constexpr double kSameTolerance = 1e-9;    // mm, below which a point has not moved
constexpr double kToolTolerance = 1e-6;    // mm, drawing against the kinematics
constexpr double kNamedDirection = 0.999;  // cosine to a named direction

Point3 operator-(Point3 a, Point3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point3 operator+(Point3 a, Point3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 operator*(double s, Point3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(Point3 a, Point3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(Point3 a) { return std::sqrt(dot(a, a)); }
Point3 cross(Point3 a, Point3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

std::vector<std::int32_t> countsOf(const ArmGeometry& g, const std::vector<double>& degrees) {
    std::vector<std::int32_t> counts;
    for (std::size_t i = 0; i < degrees.size(); ++i) {
        counts.push_back(g.countsOfRadians(static_cast<int>(i), ZVK::degreesToRadians(degrees[i])));
    }
    return counts;
}

ArmSkeleton turned(const ArmGeometry& g, std::vector<double> degrees, std::size_t motor,
                   double by) {
    degrees[motor] += by;
    return jorvane::view::armSkeleton(g, countsOf(g, degrees));
}

// The vectors a joint's turn moves rigidly: every segment, the tool's and
// the jaws' directions (scaled like a segment, so that each weighs alike).
std::vector<Point3> bodyVectors(const ArmSkeleton& s) {
    std::vector<Point3> v;
    for (std::size_t i = 1; i + 1 < s.points.size(); ++i) {
        v.push_back(s.points[i + 1] - s.points[i]);
    }
    v.push_back(100.0 * s.toolDirection);
    v.push_back(100.0 * s.jawDirection);
    return v;
}

// The turn w (axis times angle) that takes the vectors that moved from
// before to after: least squares of after - before = w x before, with a
// little damping so that an axis along every moved vector stays defined.
Point3 turnBetween(const ArmSkeleton& before, const ArmSkeleton& after) {
    const std::vector<Point3> a = bodyVectors(before);
    const std::vector<Point3> b = bodyVectors(after);
    double m[3][3] = {};
    Point3 rhs;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const Point3 d = b[k] - a[k];
        if (norm(d) < kSameTolerance) {
            continue;
        }
        const Point3 v = a[k];
        const double vv = dot(v, v);
        const double c[3] = {v.x, v.y, v.z};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                m[i][j] += (i == j ? vv : 0.0) - c[i] * c[j];
            }
        }
        rhs = rhs + cross(v, d);
    }
    const double damping = 1e-9 * (m[0][0] + m[1][1] + m[2][2]);
    for (int i = 0; i < 3; ++i) {
        m[i][i] += damping;
    }
    // Cramer's rule on the 3 x 3 system.
    const auto det = [](const double(&x)[3][3]) {
        return x[0][0] * (x[1][1] * x[2][2] - x[1][2] * x[2][1]) -
               x[0][1] * (x[1][0] * x[2][2] - x[1][2] * x[2][0]) +
               x[0][2] * (x[1][0] * x[2][1] - x[1][1] * x[2][0]);
    };
    const double whole = det(m);
    if (!(std::fabs(whole) > 0)) {
        return {};
    }
    const double r[3] = {rhs.x, rhs.y, rhs.z};
    double w[3];
    for (int col = 0; col < 3; ++col) {
        double t[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                t[i][j] = j == col ? r[i] : m[i][j];
            }
        }
        w[col] = det(t) / whole;
    }
    return {w[0], w[1], w[2]};
}

// The axis in words, where it lies along a direction the page names.
std::string axisName(Point3 axis, const ArmSkeleton& s, double azimuth) {
    const std::size_t n = s.points.size();
    struct Named {
        const char* name;
        Point3 direction;
    };
    std::vector<Named> named = {
        {"+z", {0, 0, 1}},
        {"the horizontal to the arm's left", {-std::sin(azimuth), std::cos(azimuth), 0}},
        {"the tool direction", s.toolDirection},
    };
    if (n >= 3) {
        const Point3 wrist = s.points[n - 2] - s.points[n - 3];
        named.push_back({"the wrist segment", (1.0 / norm(wrist)) * wrist});
    }
    for (const Named& d : named) {
        const double c = dot(axis, d.direction);
        if (std::fabs(c) > kNamedDirection) {
            return std::string(c > 0 ? "right" : "left") + "-handed about " + d.name;
        }
    }
    return "about no direction named here";
}

bool moved(const ArmSkeleton& a, const ArmSkeleton& b) {
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        if (norm(a.points[i] - b.points[i]) > kSameTolerance) {
            return true;
        }
    }
    return false;
}

// A gnuplot data block of points, one a line.
void dataBlock(std::ostringstream& gp, const std::string& name, const std::vector<Point3>& points) {
    gp << "$" << name << " << EOD\n";
    for (const Point3& p : points) {
        gp << p.x << ' ' << p.y << ' ' << p.z << '\n';
    }
    gp << "EOD\n";
}

const char* const kGhostColours[] = {"#d62728", "#2ca02c", "#9467bd",
                                     "#ff7f0e", "#17becf", "#8c564b"};

// Where a joint's ghost shows: the azimuth from above, the joints that bend
// in the arm's vertical plane from the side, the others in space (a segment
// turned out of the plane, or the jaws alone).
enum class View { kAbove, kSide, kSpace };

struct Ghost {
    std::size_t motor;
    ArmSkeleton skeleton;
    View view;
};

// The arm's vertical plane: distance along the azimuth, and height.
Point3 inPlane(Point3 p, double azimuth) {
    return {p.x * std::cos(azimuth) + p.y * std::sin(azimuth), p.z, 0.0};
}
std::vector<Point3> inPlane(const std::vector<Point3>& points, double azimuth) {
    std::vector<Point3> out;
    for (const Point3& p : points) {
        out.push_back(inPlane(p, azimuth));
    }
    return out;
}
std::vector<Point3> fromAbove(const std::vector<Point3>& points) {
    std::vector<Point3> out;
    for (const Point3& p : points) {
        out.push_back({p.x, p.y, 0.0});
    }
    return out;
}

std::string script(const ArmGeometry& g, const Figure& f, double azimuth, const ArmSkeleton& arm,
                   const std::vector<Ghost>& ghosts, const std::string& output) {
    const double reach = g.reach();
    std::ostringstream gp;
    gp << "set terminal pngcairo size 1500,620 font 'sans,10'\n"
       << "set output '" << output << "'\n";
    dataBlock(gp, "arm", arm.points);
    for (const Ghost& ghost : ghosts) {
        // From the joint on: the points before it stay where they were.
        std::size_t first = 0;
        while (first + 1 < arm.points.size() &&
               norm(arm.points[first + 1] - ghost.skeleton.points[first + 1]) < kSameTolerance) {
            ++first;
        }
        const std::vector<Point3> points(ghost.skeleton.points.begin() +
                                             static_cast<std::ptrdiff_t>(first),
                                         ghost.skeleton.points.end());
        dataBlock(gp, "ghost" + std::to_string(ghost.motor),
                  ghost.view == View::kSide    ? inPlane(points, azimuth)
                  : ghost.view == View::kAbove ? fromAbove(points)
                                               : points);
    }
    dataBlock(gp, "side", inPlane(arm.points, azimuth));
    dataBlock(gp, "above", fromAbove(arm.points));

    std::ostringstream angles;
    for (double d : f.degrees) {
        angles << (angles.tellp() > 0 ? ", " : "") << d;
    }
    gp << "set multiplot title '" << g.modelName << " (" << f.config
       << "): base frame, mm; motor angles " << angles.str()
       << " degrees; dashed: one motor turned " << kGhostDegrees << " degrees further'\n"
       << "set key off\nset grid\n";

    // Left: the arm in 3-D, the axes at the origin, the tool and jaw directions.
    const double axis = 0.3 * reach;
    const Point3 tool = arm.points.back();
    Point3 low{-0.15 * reach, -0.15 * reach, arm.points[0].z};
    Point3 high{0.15 * reach, 0.15 * reach, axis};
    for (const Point3& q : arm.points) {
        low = {std::min(low.x, q.x), std::min(low.y, q.y), std::min(low.z, q.z)};
        high = {std::max(high.x, q.x), std::max(high.y, q.y), std::max(high.z, q.z)};
    }
    const double margin = 0.15 * reach;
    gp << "set origin 0,0\nset size 0.44,0.95\n"
       << "set view 60,30,1.35\nset view equal xyz\nset xyplane 0\n"
       << "set title 'x red, y green, z blue; black: the tool direction, grey: the jaws'\n"
       << "set xlabel 'x'\nset ylabel 'y'\nset zlabel 'z'\n"
       << "set xrange [" << low.x - margin << ":" << high.x + margin << "]\n"
       << "set yrange [" << low.y - margin << ":" << high.y + margin << "]\n"
       << "set zrange [" << low.z - margin << ":" << high.z + margin << "]\n";
    int arrow = 1;
    const auto arrow3 = [&](Point3 from, Point3 to, const char* colour, const char* style) {
        gp << "set arrow " << arrow++ << " from " << from.x << ',' << from.y << ',' << from.z
           << " to " << to.x << ',' << to.y << ',' << to.z << " lw 2.5 lc rgb '" << colour << "' "
           << style << "\n";
    };
    arrow3({}, {axis, 0, 0}, "#d62728", "head");
    arrow3({}, {0, axis, 0}, "#2ca02c", "head");
    arrow3({}, {0, 0, axis}, "#1f77b4", "head");
    arrow3(tool, tool + 0.2 * reach * arm.toolDirection, "#000000", "head");
    arrow3(tool, tool + 0.2 * reach * arm.jawDirection, "#999999", "head");
    std::string spaceGhosts;
    for (const Ghost& ghost : ghosts) {
        if (ghost.view != View::kSpace) {
            continue;
        }
        const char* colour = kGhostColours[ghost.motor % 6];
        const Point3 t = ghost.skeleton.points.back();
        const Point3 jaws = t + 0.2 * reach * ghost.skeleton.jawDirection;
        arrow3(t, jaws, colour, "dt 2 head");
        if (moved(arm, ghost.skeleton)) {
            spaceGhosts += ", $ghost" + std::to_string(ghost.motor) +
                           " using 1:2:3 with lines dt 2 lw 2 lc rgb '" + colour + "'";
        }
        gp << "set label " << 10 + ghost.motor << " 'motor " << ghost.motor << "' at " << jaws.x
           << ',' << jaws.y << ',' << jaws.z << " offset 0.5,0.5 tc rgb '" << colour << "'\n";
    }
    gp << "set label 1 'origin' at 0,0,0 offset -6,-1\n"
       << "set label 2 'tool point' at " << tool.x << ',' << tool.y << ',' << tool.z
       << " offset -2,-1.5\n"
       << "set label 3 'base, as the view draws it' at " << arm.points[0].x << ','
       << arm.points[0].y << ',' << arm.points[0].z << " offset 1,-1\n"
       << "splot $arm using 1:2:3 with linespoints lw 4 pt 7 ps 1.2 lc rgb '#333333'" << spaceGhosts
       << "\n"
       << "unset arrow\nunset label\nunset xrange\nunset yrange\nunset zrange\n";

    // The dashed arms of one flat view, each labelled at its tool point.
    const auto ghostCurves = [&](View view) {
        for (const Ghost& ghost : ghosts) {
            if (ghost.view != view) {
                continue;
            }
            const Point3 last = ghost.skeleton.points.back();
            const Point3 end = view == View::kSide ? inPlane(last, azimuth) : last;
            const char* colour = kGhostColours[ghost.motor % 6];
            gp << ", $ghost" << ghost.motor << " using 1:2 with lines dt 2 lw 2 lc rgb '" << colour
               << "', '+' using (" << end.x << "):(" << end.y << "):('motor " << ghost.motor
               << "') every ::0::0 with labels offset 1.5,0.8 tc rgb '" << colour << "'";
        }
    };

    // Middle: the arm's vertical plane, with the joints that bend in it.
    gp << "set origin 0.44,0.05\nset size 0.29,0.85\n"
       << "set size ratio -1\nset title 'side: onto the arm''s vertical plane'\n"
       << "set xlabel 'along the azimuth'\nset ylabel 'z'\nunset zlabel\n"
       << "set arrow 1 from 0,0 to " << axis << ",0 lw 1.5 lc rgb '#555555' head\n"
       << "set arrow 2 from 0,0 to 0," << axis << " lw 1.5 lc rgb '#1f77b4' head\n"
       << "plot $side using 1:2 with linespoints lw 4 pt 7 ps 1.2 lc rgb '#333333'";
    ghostCurves(View::kSide);
    gp << "\nunset arrow\n";

    // Right: from above, with the azimuth.
    gp << "set origin 0.72,0.05\nset size 0.28,0.85\n"
       << "set title 'from above'\nset xlabel 'x'\nset ylabel 'y'\n"
       << "set arrow 1 from 0,0 to " << axis << ",0 lw 1.5 lc rgb '#d62728' head\n"
       << "set arrow 2 from 0,0 to 0," << axis << " lw 1.5 lc rgb '#2ca02c' head\n"
       << "plot $above using 1:2 with linespoints lw 4 pt 7 ps 1.2 lc rgb '#333333'";
    ghostCurves(View::kAbove);
    gp << "\nunset multiplot\n";
    return gp.str();
}

void runGnuplot(const std::string& text) {
    FILE* gnuplot = ::popen("gnuplot", "w");
    if (gnuplot == nullptr) {
        throw std::runtime_error("cannot run gnuplot");
    }
    std::fwrite(text.data(), 1, text.size(), gnuplot);
    if (::pclose(gnuplot) != 0) {
        throw std::runtime_error("gnuplot failed (is it installed? apt-get install gnuplot-nox)");
    }
}

void draw(const Figure& f, const std::string& configDir, const std::string& outDir) {
    const ArmGeometry g = jorvane::readArmGeometry(configDir + "/" + f.config);
    const ArmSkeleton arm = jorvane::view::armSkeleton(g, countsOf(g, f.degrees));
    const auto kinematics = jorvane::view::ToolPointModel(g).toolPoint(countsOf(g, f.degrees));
    const Point3 tool = arm.points.back();
    if (norm(tool - Point3{kinematics[0], kinematics[1], kinematics[2]}) > kToolTolerance) {
        throw std::runtime_error(g.modelName + ": the drawing's tool point is not the kinematics'");
    }
    std::printf("%s: tool point (%.1f, %.1f, %.1f) mm, as the forward kinematics gives it\n",
                g.modelName.c_str(), tool.x, tool.y, tool.z);

    // The azimuth the motor stands at, its counts rounded.
    const double azimuth = g.radians(0, countsOf(g, f.degrees)[0]);
    std::vector<Ghost> ghosts;
    for (std::size_t motor = 0; motor < f.degrees.size(); ++motor) {
        const ArmSkeleton probe = turned(g, f.degrees, motor, kProbeDegrees);
        const Point3 w = turnBetween(arm, probe);
        if (norm(w) < 1e-6) {
            std::printf("  motor %zu: no turn (the gripper's opening)\n", motor);
            continue;
        }
        const Point3 axis = (1.0 / norm(w)) * w;
        // Rounded first, so that -0.001 prints as 0.00.
        const auto shown = [](double v) { return std::round(v * 100.0) / 100.0 + 0.0; };
        std::printf("  motor %zu: %s (%.2f, %.2f, %.2f)\n", motor,
                    axisName(axis, arm, azimuth).c_str(), shown(axis.x), shown(axis.y),
                    shown(axis.z));
        const ArmSkeleton ghost = turned(g, f.degrees, motor, kGhostDegrees);
        const Point3 left{-std::sin(azimuth), std::cos(azimuth), 0.0};
        const bool bends = std::fabs(dot(axis, left)) > kNamedDirection;
        ghosts.push_back({motor, ghost,
                          motor == 0 ? View::kAbove
                          : bends    ? View::kSide
                                     : View::kSpace});
    }
    std::string name = g.modelName;
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string output = outDir + "/frames-" + name + ".png";
    runGnuplot(script(g, f, azimuth, arm, ghosts, output));
    std::printf("  drew %s\n", output.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string configDir = "config";
    std::string outDir = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--config-dir" || arg == "--out") && i + 1 < argc) {
            (arg == "--out" ? outDir : configDir) = argv[++i];
        } else {
            std::fprintf(stderr, "usage: draw-frames [--config-dir DIR] [--out DIR]\n");
            return 2;
        }
    }
    try {
        for (const Figure& f : kFigures) {
            draw(f, configDir, outDir);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "draw-frames: %s\n", e.what());
        return 1;
    }
    return 0;
}
