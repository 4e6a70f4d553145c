/*
 * Draws a recording by writing data files and a gnuplot script into a temporary folder, running
 * gnuplot on them and copying the picture out. plotRecording checks its arguments first, then
 * calls writeJointData, writeToolData, script and runGnuplot in that order; script has to know
 * whether there is tool data. The steps are tied together by file names in the folder: joints.dat,
 * tool.dat, plot.gp, motion.out and gnuplot.err. The folder lives as long as its ScratchFolder
 * object, so it is also cleared when a later step throws.
 */
#include "view/MotionPlot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "view/ArmSkeleton.h"

extern char** environ;

namespace jorvane::view {

namespace {

namespace fs = std::filesystem;

// Fractions of the whole picture: the joint panels take the left 62 percent of the width, and the
// top 5 percent is left for the title.
constexpr double kJointColumnWidth = 0.62;
constexpr double kTitleSpace = 0.05;

// Removes the working folder on every path.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "jorvane-plot-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the
        // real name afterwards.
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error(std::string("cannot make a temporary folder: ") +
                                     std::strerror(errno));
        }
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Lower-cased so that 'plot.PNG' passes as .png. The cast is needed because tolower is undefined
// for negative char values.
std::string extensionOf(const std::string& output) {
    std::string ext = fs::path(output).extension().string();
    for (char& c : ext) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ext;
}

// A gnuplot single-quoted string: '' stands for one quote.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}

void writeJointData(const Recording& recording, const fs::path& file) {
    std::ofstream out(file);
    // Times are shifted so that the plot starts at 0: rows at 12.5 and 13.0 s become 0 and 0.5.
    // Column 1 is the time and motor m lies in column m + 2, which script relies on.
    const double start = recording.rows.empty() ? 0.0 : recording.rows.front().time;
    for (const RecordedRow& row : recording.rows) {
        out << row.time - start;
        for (const double d : row.degrees) {
            out << ' ' << d;
        }
        out << '\n';
    }
}

// False when the library has no model of that name.
bool writeToolData(const Recording& recording, const ArmGeometry& geometry, const fs::path& file) {
    std::unique_ptr<ToolPointModel> model;
    try {
        // Only the construction is guarded: toolPoint also throws invalid_argument, for too few
        // counts, and that must reach the caller and not pass for an unknown model.
        model = std::make_unique<ToolPointModel>(geometry);
    } catch (const std::invalid_argument&) {
        return false;
    }
    std::ofstream out(file);
    for (const RecordedRow& row : recording.rows) {
        const auto p = model->toolPoint(row.counts);
        out << p[0] << ' ' << p[1] << ' ' << p[2] << '\n';
    }
    return true;
}

std::string script(const Recording& recording, const ArmGeometry& geometry, bool svg, bool haveTool,
                   const PlotOptions& options, const fs::path& folder) {
    const std::string joints = quoted((folder / "joints.dat").string());
    const std::string tool = quoted((folder / "tool.dat").string());
    std::ostringstream gp;
    gp << "set terminal " << (svg ? "svg" : "pngcairo") << " size " << options.width << ","
       << options.height << " font 'sans,9'\n"
       << "set output " << quoted((folder / "motion.out").string()) << "\n"
       << "set multiplot title "
       << quoted(options.title.empty() ? geometry.modelName + ": joints and tool path"
                                       : options.title)
       << "\nset grid\nset key off\nset autoscale xfix\n";
    const int motors = recording.motors;
    // Panels are stacked from the top down, each one band high: 5 motors give 0.95 / 5 = 0.19, so
    // motor 0 starts at 0.76 and motor 4 at 0. Only the bottom panel names the time axis.
    const double band = (1.0 - kTitleSpace) / motors;
    gp << "set lmargin 10\nset rmargin 2\n";
    for (int m = 0; m < motors; ++m) {
        gp << "set origin 0," << (1.0 - kTitleSpace) - (m + 1) * band << "\n"
           << "set size " << kJointColumnWidth << "," << band << "\n"
           << "set ylabel 'motor " << m << " (deg)'\n"
           << (m + 1 == motors ? "set xlabel 'time (s)'\n" : "unset xlabel\n") << "plot " << joints
           << " using 1:" << m + 2 << " with lines linewidth 1.5 linecolor rgb '#1f6fb4'\n";
    }
    gp << "unset xlabel\nunset ylabel\n";
    const double half = (1.0 - kTitleSpace) / 2.0;
    const double width = 1.0 - kJointColumnWidth;
    if (!haveTool) {
        gp << "set origin " << kJointColumnWidth << ",0\nset size " << width << "," << half * 2
           << "\nunset border\nunset tics\nunset grid\n"
           << "set label 1 " << quoted("no kinematics model named '" + geometry.modelName + "'")
           << " at graph 0.5,0.5 center\nplot [0:1][0:1] NaN\n";
        gp << "unset multiplot\n";
        return gp.str();
    }
    const auto view = [&](double y, const char* title, const char* xlabel, const char* ylabel,
                          int xcol, int ycol) {
        // Ratio -1 gives both axes the same unit length, so the path keeps its shape. The empty
        // file name repeats the previous one: 'every ::0::0' picks the first row for the green
        // mark, and the last row alone gets the black one, with 100 rows by 'every ::99'.
        gp << "set origin " << kJointColumnWidth << "," << y << "\n"
           << "set size " << width << "," << half << "\n"
           << "set size ratio -1\n"
           << "set title '" << title << "'\n"
           << "set xlabel '" << xlabel << "'\nset ylabel '" << ylabel << "'\n"
           << "plot " << tool << " using " << xcol << ":" << ycol
           << " with lines linewidth 1.5 linecolor rgb '#c0392b', "
           << "'' every ::0::0 using " << xcol << ":" << ycol
           << " with points pointtype 7 pointsize 1 linecolor rgb '#2e8b57', "
           << "'' using " << xcol << ":" << ycol
           << " every ::" << (recording.rows.empty() ? 0 : recording.rows.size() - 1)
           << " with points pointtype 9 pointsize 1.2 linecolor rgb '#000000'\n";
    };
    view(half, "tool path from above", "x", "y", 1, 2);
    view(0.0, "tool path from the side", "x", "z", 1, 3);
    gp << "unset multiplot\n";
    return gp.str();
}

void runGnuplot(const fs::path& folder) {
    const std::string scriptFile = (folder / "plot.gp").string();
    const std::string errors = (folder / "gnuplot.err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // gnuplot's messages go to a file and not a pipe, so nothing has to drain them while it runs;
    // they are read back only after a failure.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("gnuplot"), const_cast<char*>(scriptFile.c_str()), nullptr};
    pid_t pid = 0;
    // posix_spawnp searches PATH and returns the error number itself instead of setting errno,
    // hence strerror(spawned) below.
    const int spawned = ::posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        throw std::runtime_error(std::string("cannot run gnuplot (") + std::strerror(spawned) +
                                 "): install it, e.g. apt-get install gnuplot-nox");
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error(std::string("gnuplot: ") + std::strerror(errno));
        }
    }
    // WEXITSTATUS has a meaning only when WIFEXITED holds, so an end by a signal is tested first
    // and counts as a failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        throw std::runtime_error("gnuplot failed: " + text.str());
    }
}

}  // namespace

void plotRecording(const Recording& recording, const ArmGeometry& geometry,
                   const std::string& output, const PlotOptions& options) {
    const std::string ext = extensionOf(output);
    if (ext != ".png" && ext != ".svg") {
        throw std::invalid_argument("plot: the output must end in .png or .svg, not '" + output +
                                    "'");
    }
    if (options.width < 200 || options.height < 200 || options.width > 10000 ||
        options.height > 10000) {
        throw std::invalid_argument("plot: the size must be 200 to 10000 pixels each way");
    }
    if (recording.motors != geometry.motorCount()) {
        throw std::invalid_argument("plot: the recording has " + std::to_string(recording.motors) +
                                    " motors, the configuration " +
                                    std::to_string(geometry.motorCount()));
    }
    if (recording.rows.empty()) {
        throw std::invalid_argument("plot: the recording holds no states");
    }
    ScratchFolder folder;
    writeJointData(recording, folder.path() / "joints.dat");
    const bool haveTool = writeToolData(recording, geometry, folder.path() / "tool.dat");
    {
        // The block closes the script, and so flushes it, before gnuplot opens it.
        std::ofstream gp(folder.path() / "plot.gp");
        gp << script(recording, geometry, ext == ".svg", haveTool, options, folder.path());
    }
    runGnuplot(folder.path());
    // Copied, not renamed, since the temporary folder may lie on another file system. The output
    // is touched only here, so a failed gnuplot run leaves an existing file as it was.
    fs::copy_file(folder.path() / "motion.out", output, fs::copy_options::overwrite_existing);
}

}  // namespace jorvane::view
