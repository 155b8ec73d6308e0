// ombrix-demo: a demo detector for first runs without a beamline. It writes synthetic SAXS and WAXS frames
// into DIR/saxs and DIR/waxs, with their geometry files, masks and a client settings file beside them.
//
//   ombrix-demo [--host H] [--port P] [--watch] [--rate HZ] [--frames N] [--keep N] [--format edf|h5]
//               [--stack N] [--prepare] DIR
//
// It stops after --frames frames of each kind, on SIGTERM or SIGINT, and with --watch when the server at
// H:P stops answering. Exit status 0 then; 2 with a one-line reason on wrong arguments or a folder it
// cannot use.
#include "demosetup.h"
#include "framefolder.h"
#include "npy.h"
#include "portwatch.h"
#include "scene.h"
#include "stackseries.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace ombrix::demo;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kFailure = 2;

// The defaults quoted here are typed in by hand from Options; change both together.
const char kUsage[] =
    "usage: ombrix-demo [options] DIR\n"
    "Writes synthetic SAXS and WAXS frames into DIR/saxs and DIR/waxs, with the geometry files, masks\n"
    "and the client settings file DIR/demo.obx beside them. DIR must be new, empty, or a demo folder.\n"
    "  --host H      the server's host for the settings file and --watch (default localhost)\n"
    "  --port P      the server's port (default 8587)\n"
    "  --watch       stop when the server at H:P stops answering (or never answers within a minute)\n"
    "  --rate HZ     frames per second of each kind (default 2)\n"
    "  --frames N    stop after N frames of each kind (default 3000)\n"
    "  --keep N      frames of each kind kept on disk (default 40); older ones are deleted once the\n"
    "                server has processed them, and no new frame is written until it has\n"
    "  --format F    edf (the default): one EDF file a frame; h5: as a hybrid pixel detector writes, a master\n"
    "                file KIND_master.h5 and data files KIND_data_NNNNNN.h5 of --stack frames each\n"
    "                (bitshuffle+LZ4, growing frame by frame); --keep does not apply, --frames bounds the disk\n"
    "  --stack N     frames per HDF5 data file (default 20)\n"
    "  --prepare     write the geometry files, masks and settings file, then exit\n"
    "Start the client with XDG_CONFIG_HOME=DIR/config and --load DIR/demo.obx: it then keeps its settings\n"
    "in the demo folder and connects to the server named here.\n";

// Set by the signal handler and read by the loop in main, hence atomic; once true it stays true.
std::atomic<bool> g_stop{false};

// Only stores the flag, since little else is allowed in a signal handler; main sees it at its next
// loop test, so a frame being written is finished first.
extern "C" void requestStop(int)
{
    g_stop = true;
}

struct Options
{
    std::string dir, host = "localhost";
    int port = 8587;
    bool watch = false, prepareOnly = false, hdf5 = false;
    double rate = 2.0;
    std::size_t frames = 3000, keep = 40, stack = 20;
};

// Accepts the text only if strtod consumes all of it and the value lies above 0 and at most at
// 1e9: "12x" stops at x, an empty text consumes nothing, and NaN fails the negated comparison. The
// ceiling keeps the later casts to int and std::size_t in range; "1e3" is accepted as 1000.
std::optional<double> number(const char *text)
{
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value > 0) || value > 1e9)
        return std::nullopt;
    return value;
}

// Walks the words once, stepping over an option's value with ++i. Options may come in any order
// and the last of a repeated one wins; an unknown option, a refused value or a second folder gives
// nothing, which main answers with the usage text.
std::optional<Options> parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that lacks its value matches no branch below and, as it starts with a dash,
        // ends in the final else.
        const bool hasValue = i + 1 < argc;
        if (arg == "--watch") {
            options.watch = true;
        } else if (arg == "--prepare") {
            options.prepareOnly = true;
        } else if (arg == "--format" && hasValue &&
                   (argv[i + 1] == std::string_view("edf") || argv[i + 1] == std::string_view("h5"))) {
            options.hdf5 = argv[++i] == std::string_view("h5");
        } else if (arg == "--host" && hasValue) {
            options.host = argv[++i];
        } else if ((arg == "--port" || arg == "--rate" || arg == "--frames" || arg == "--keep" || arg == "--stack") &&
                   hasValue) {
            const std::optional<double> value = number(argv[++i]);
            if (!value)
                return std::nullopt;
            // The value is above 0 here, so a whole port number is 1 to 65535. A value that misses
            // its own condition matches no other name and reaches the last else: --port 70000 and
            // --frames 2.5 are refused, while --rate 0.5 passes and means a frame every two
            // seconds.
            if (arg == "--port" && *value <= 65535 && *value == std::floor(*value))
                options.port = int(*value);
            else if (arg == "--rate" && *value <= 1000)
                options.rate = *value;
            else if (arg == "--frames" && *value == std::floor(*value))
                options.frames = std::size_t(*value);
            else if (arg == "--keep" && *value == std::floor(*value))
                options.keep = std::size_t(*value);
            else if (arg == "--stack" && *value == std::floor(*value))
                options.stack = std::size_t(*value);
            else
                return std::nullopt;
        } else if (!arg.starts_with("-") && options.dir.empty()) {
            options.dir = arg;
        } else {
            return std::nullopt;
        }
    }
    if (options.dir.empty())
        return std::nullopt;
    return options;
}

// Returns the exit status so that main can report and leave in one statement; main's locals are
// still destroyed, which closes any open HDF5 series.
int fail(const std::string &reason)
{
    std::fprintf(stderr, "ombrix-demo: %s\n", reason.c_str());
    return kFailure;
}

// The geometry file and mask of a scene, beside the frame folders.
std::string writeSceneFiles(const Scene &scene, const std::filesystem::path &poni, const std::filesystem::path &mask,
                            const std::filesystem::path &staging)
{
    std::string error = writeAtomically(poni, staging, scene.poniText());
    if (error.empty())
        error = writeAtomically(mask, staging, ombrix::toNpy(scene.mask()));
    return error;
}

// Tells when the server has gone: it answered once and then twice in a row not, or never within a minute.
class ServerWatch
{
public:
    ServerWatch(std::string host, int port) : m_host(std::move(host)), m_port(port) {}

    // Gives the reason to stop, or nothing. Called on each pass of main's loop, it probes the port
    // at most once in two seconds; the 60 seconds for a first answer count from construction.
    std::optional<std::string> gone(Clock::time_point now)
    {
        if (now < m_nextCheck)
            return std::nullopt;
        m_nextCheck = now + 2s;
        if (portAnswers(m_host, m_port, 500ms)) {
            m_answered = true;
            m_misses = 0;
            return std::nullopt;
        }
        const std::string where = m_host + ":" + std::to_string(m_port);
        // Misses count only once the server has answered; before that, a slow start is judged by
        // the 60 seconds below alone.
        if (m_answered && ++m_misses >= 2)
            return "the server at " + where + " stopped answering";
        if (!m_answered && now - m_start > 60s)
            return "the server at " + where + " never answered";
        return std::nullopt;
    }

private:
    std::string m_host;
    int m_port;
    // m_nextCheck copies m_start, so m_start must be declared first; being equal, they make the
    // first check due at once.
    Clock::time_point m_start = Clock::now(), m_nextCheck = m_start;
    bool m_answered = false;
    int m_misses = 0;
};

// One kind's scene, folder and schedule.
struct Stream
{
    Scene scene;
    FrameFolder folder;
    // One generator for each stream, so its noise does not depend on how the two streams take
    // turns.
    Random random;
    std::optional<DetectorSeries> series; // --format h5
    std::size_t next = 1;                 // index of the next frame
    Clock::time_point due = Clock::now();
};

// Writes the stream's next frame, as an EDF file or into its HDF5 series; "" or why not.
std::string writeFrame(Stream &s)
{
    // Leaves s.next alone: main advances it only after success. The series stores bare counts,
    // while the EDF file carries the header values too.
    if (s.series)
        return s.series->append(s.scene.frame(s.next, s.random));
    return s.folder.publish(s.next, s.scene.edf(s.next, s.random));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::fputs(kUsage, stderr);
        return kFailure;
    }
    const DemoLayout layout(options->dir);
    if (std::string error = prepareDemoFolder(layout); !error.empty())
        return fail(error);

    auto saxs = Scene::make(Scene::Kind::Saxs);
    auto waxs = Scene::make(Scene::Kind::Waxs);
    if (const std::string *error = std::get_if<std::string>(&saxs))
        return fail(*error);
    if (const std::string *error = std::get_if<std::string>(&waxs))
        return fail(*error);
    // Each step runs only while error is empty, so the first failure is the one reported. No frame
    // is written before these files are in place.
    std::string error = writeSceneFiles(std::get<Scene>(saxs), layout.saxsPoni, layout.saxsMask, layout.staging);
    if (error.empty())
        error = writeSceneFiles(std::get<Scene>(waxs), layout.waxsPoni, layout.waxsMask, layout.staging);
    if (error.empty())
        error = writeDemoSettings(layout, options->host, options->port);
    if (error.empty())
        error = seedClientStore(layout, options->host, options->port);
    if (!error.empty())
        return fail(error);
    if (options->prepareOnly) {
        std::printf("%s\n", layout.settings.string().c_str());
        return 0;
    }

    // From here a signal ends the loop in good order; during the set-up above it keeps its default
    // effect.
    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    // At 2 frames a second this is 0.5 s, cast to whole clock ticks because a fractional duration
    // does not convert to them implicitly.
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options->rate));
    std::array<Stream, 2> streams{
        Stream{std::move(std::get<Scene>(saxs)), FrameFolder(layout.saxsFrames, layout.staging, "saxs", options->keep),
               Random(1), std::nullopt},
        Stream{std::move(std::get<Scene>(waxs)), FrameFolder(layout.waxsFrames, layout.staging, "waxs", options->keep),
               Random(2), std::nullopt},
    };
    for (Stream &s : streams) {
        if (!options->hdf5)
            continue;
        const char *name = s.scene.kind() == Scene::Kind::Saxs ? "saxs" : "waxs";
        auto series =
            DetectorSeries::create(s.folder.folder().string(), name, s.scene.mask(), options->frames, options->stack);
        if (auto *failed = std::get_if<std::string>(&series))
            return fail(*failed);
        s.series.emplace(std::get<DetectorSeries>(std::move(series)));
    }
    std::optional<ServerWatch> watch;
    if (options->watch)
        watch.emplace(options->host, options->port);

    // Both breaks below replace this text, so it survives only when g_stop ended the loop.
    std::string reason = "stopped by a signal";
    while (!g_stop) {
        const Clock::time_point now = Clock::now();
        if (watch) {
            if (std::optional<std::string> gone = watch->gone(now)) {
                reason = *gone;
                break;
            }
        }
        bool allDone = true;
        for (Stream &s : streams) {
            // next starts at 1 and goes up after each write, so with N frames a stream rests at N
            // + 1 while the other may still go on.
            if (s.next > options->frames)
                continue;
            allDone = false;
            if (now < s.due)
                continue;
            // makeRoom concerns the EDF folder alone and may delete its oldest frame, so it is
            // asked only when a frame is due and no series is in use.
            if (!s.series && !s.folder.makeRoom()) {
                s.due = now + 200ms; // the server has not caught up: look again soon
                continue;
            }
            if (std::string failed = writeFrame(s); !failed.empty())
                return fail(failed);
            // Only a written frame advances the index, so a pause leaves no hole in the numbering.
            ++s.next;
            // Keep the rate, but after a pause start afresh instead of catching up in a burst.
            s.due = std::max(s.due + period, now);
        }
        if (allDone) {
            reason = "wrote " + std::to_string(options->frames) + " frames of each kind";
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    std::fprintf(stderr, "ombrix-demo: %s; stopping\n", reason.c_str());
    return 0;
}
