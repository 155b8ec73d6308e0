// ombrix-integrate: reprocesses frames offline with the integration engine, one text table per frame (an HDF5
// stack outside an output folder: one NeXus file with a row per frame), or merges an output folder's tables.
//
// Exit status 0 when every frame gave a table; 2 when an option or an input of the whole run is wrong, with one
// line naming the file or option; 1 when a frame failed: it cannot be read, its table cannot be written, or it
// holds no pixel to integrate (its table of zeros is still written). The other frames are still processed.
// Tables are written whole or not at all: a failed write leaves an earlier table as it was.
#include "atomicwrite.h"
#include "axisdigits.h"
#include "batch.h"
#include "corrections.h"
#include "framekit.h"
#include "framereader.h"
#include "integrator.h"
#include "jobinputs.h"
#include "merge.h"
#include "options.h"
#include "poni.h"
#include "runfolder.h"
#include "settingsfile.h"
#include "spline.h"
#include "stackfiles.h"
#include "stackframes.h"
#include "wholefile.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace ombrix;
using namespace ombrix::integrate;
using cli::FrameImage;
using cli::FramePattern;

namespace {

constexpr int kBadInput = 2;
constexpr int kFrameFailed = 1;

std::string oneLine(std::string text)
{
    for (char &c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

void report(const std::string &what, const std::string &reason)
{
    std::fprintf(stderr, "ombrix-integrate: %s: %s\n", what.c_str(), oneLine(reason).c_str());
}

std::optional<NdArray> imageOf(framekit::OpenResult r, std::string &error)
{
    if (!r || !r.image->array || r.image->array->ndim() != 2) {
        error = r ? "holds no 2-D image" : r.error;
        return std::nullopt;
    }
    return std::move(*r.image->array);
}

std::optional<NdArray> readImage(const std::string &path, std::string &error)
{
    return imageOf(framekit::openImage(path), error);
}

// A mask from any file a mask can be in; the run has no beamline, so none is turned.
std::optional<NdArray> readMask(const std::string &path, std::string &error)
{
    ReadResult<jobinputs::StoredMask> read = jobinputs::maskFromFile(path);
    if (!read) {
        error = read.error;
        return std::nullopt;
    }
    return std::move(read.value->array);
}

// Everything that is the same for every frame of the run.
struct Inputs
{
    Geometry geometry;
    std::optional<Spline> spline;
    Corrections corrections;
    std::string poniText;
};

// The mean of correction frames, as the server computes it (empty for no files); nothing after a line on
// standard error when a file cannot be used.
std::optional<NdArray> meanOf(const std::vector<std::string> &files, const char *what)
{
    jobinputs::FrameMean mean;
    for (const std::string &file : files) {
        std::string error;
        const auto image = readImage(file, error);
        if (!image) {
            report(file, error);
            return std::nullopt;
        }
        if (!mean.add(*image)) {
            report(file, std::string("has another shape than the first ") + what);
            return std::nullopt;
        }
    }
    return mean.mean();
}

std::optional<Inputs> loadInputs(const cli::Options &o)
{
    Inputs in;
    const auto poniText = readWholeFile(o.poni);
    if (!poniText) {
        report(o.poni, "cannot be read");
        return std::nullopt;
    }
    auto poni = parsePoni(*poniText);
    if (auto *e = std::get_if<std::string>(&poni)) {
        report(o.poni, *e);
        return std::nullopt;
    }
    in.geometry = std::get<Geometry>(std::move(poni));
    in.poniText = *poniText;
    if (unitNeedsWavelength(o.settings.unit) && !(in.geometry.wavelength > 0)) {
        report(o.poni, std::string("gives no wavelength, which --units ") + unitTag(o.settings.unit) + " needs");
        return std::nullopt;
    }
    if (!in.geometry.splineFile.empty()) {
        const std::filesystem::path path = jobinputs::splinePath(in.geometry.splineFile, o.poni, {});
        const auto text = readWholeFile(path);
        if (!text) {
            report(path.string(), "cannot be read");
            return std::nullopt;
        }
        auto spline = parseSpline(*text);
        if (auto *e = std::get_if<std::string>(&spline)) {
            report(path.string(), *e);
            return std::nullopt;
        }
        in.spline = std::get<Spline>(std::move(spline));
    }
    if (!o.mask.empty()) {
        std::string error;
        auto mask = readMask(o.mask, error);
        if (!mask) {
            report(o.mask, error);
            return std::nullopt;
        }
        in.corrections.mask = std::move(*mask);
    }
    std::optional<NdArray> dark = meanOf(o.darks, "dark");
    if (!dark)
        return std::nullopt;
    std::optional<NdArray> flat = meanOf(o.flat.empty() ? std::vector<std::string>() : std::vector{o.flat}, "flat");
    if (!flat)
        return std::nullopt;
    in.corrections.dark = std::move(*dark);
    in.corrections.flat = std::move(*flat);
    return in;
}

std::string header(const cli::Options &o, const Inputs &in, const Integrator &engine, const std::string &frame)
{
    const Geometry &g = in.geometry;
    const IntegrationSettings &s = engine.settings();
    std::ostringstream h;
    h.precision(9);
    h << "# frame: " << frame << "\n# poni: " << o.poni << "\n# detector: " << g.detector.name << ", pixel1 "
      << g.detector.pixel1 << " m, pixel2 " << g.detector.pixel2 << " m"
      << (in.spline ? ", spline " + g.splineFile : std::string()) << "\n# distance " << g.dist << " m, poni1 "
      << g.poni1 << " m, poni2 " << g.poni2 << " m, rot1 " << g.rot1 << ", rot2 " << g.rot2 << ", rot3 " << g.rot3
      << " rad, wavelength " << g.wavelength << " m\n# unit: " << unitName(s.unit) << ", " << s.bins << " bins from "
      << s.radialRange->first << " to " << s.radialRange->second << ", split "
      << (s.split == Split::BBox ? "bbox" : "none") << "\n# azimuth: ";
    if (s.azimuth)
        h << s.azimuth->a0 << " to " << s.azimuth->a1 << " degrees";
    else
        h << "whole circle";
    h << "\n# corrections: solid angle " << (s.solidAngle ? "on" : "off") << ", polarization ";
    if (s.polarization)
        h << *s.polarization;
    else
        h << "off";
    h << ", mask " << (o.mask.empty() ? "none" : o.mask) << ", dark ";
    if (o.darks.empty())
        h << "none";
    for (std::size_t k = 0; k < o.darks.size(); ++k)
        h << (k ? " + " : "") << o.darks[k];
    h << (o.darks.size() > 1 ? " (mean)" : "") << ", flat " << (o.flat.empty() ? "none" : o.flat)
      << "\n# columns: x I sigma\n";
    return h.str();
}

// The rows "x I sigma" as printf's %.*g would print them: std::to_chars with a precision gives the same text at a
// fifth of the cost, which counts at thousands of rows a frame.
void appendTable(std::string &out, const Pattern &p)
{
    constexpr std::size_t kNumber = 32; // "-d.dddddddddddddddde-308" and the separator fit
    const int xDigits = axisDigits(p.x, 9);
    const std::size_t start = out.size();
    out.resize(start + p.x.size() * 3 * kNumber);
    char *at = out.data() + start;
    const auto put = [&](double value, int digits, char after) {
        at = std::to_chars(at, at + kNumber - 1, value, std::chars_format::general, digits).ptr;
        *at++ = after;
    };
    for (std::size_t b = 0; b < p.x.size(); ++b) {
        put(p.x[b], xDigits, ' ');
        put(p.intensity[b], 9, ' ');
        put(p.sigma[b], 9, '\n');
    }
    out.resize(std::size_t(at - out.data()));
}

// The user's mask and the detector's pixel mask in one (uint8, 1 = masked). A user's mask of another shape
// stays as it is, so that setting up the integration names the mismatch.
NdArray combinedMask(const NdArray &user, const NdArray *detector)
{
    if (!detector || (!user.isEmpty() && user.shape() != detector->shape()))
        return user;
    NdArray both = *detector;
    std::uint8_t *out = both.data<std::uint8_t>();
    for (std::size_t k = 0; !user.isEmpty() && k < both.size(); ++k)
        out[k] = out[k] || user.valueAt(k) != 0;
    return both;
}

// The integrator of each frame shape and detector mask, set up on the first frame that needs it. Entries
// stay in place for the whole run: the patterns that the writer still holds point to them.
struct Engine
{
    std::pair<std::size_t, std::size_t> shape;
    std::shared_ptr<const NdArray> detectorMask;
    std::variant<Integrator, std::string> integrator;
    std::string maskChecksum;
};

Engine &engineFor(std::list<Engine> &engines, const Inputs &in, const IntegrationSettings &settings,
                  const FrameImage &frame)
{
    const std::pair shape{frame.image.dim(0), frame.image.dim(1)};
    const auto same = [&](const Engine &e) {
        return e.shape == shape && (e.detectorMask == frame.detectorMask ||
                                    (e.detectorMask && frame.detectorMask && *e.detectorMask == *frame.detectorMask));
    };
    if (const auto found = std::find_if(engines.begin(), engines.end(), same); found != engines.end())
        return *found;
    Corrections corrections = in.corrections;
    corrections.mask = combinedMask(in.corrections.mask, frame.detectorMask.get());
    Engine &e = engines.emplace_back(
        Engine{shape, frame.detectorMask, std::string(), jobinputs::maskChecksum(corrections.mask)});
    e.integrator = Integrator::create(in.geometry, shape.first, shape.second, settings, corrections,
                                      in.spline ? &*in.spline : nullptr);
    return e;
}

// Integrates the frames of this task; 0, or 1 when a frame failed.
int integrateFrames(const cli::Options &o, const Inputs &in, const std::vector<std::string> &frames,
                    const cli::Shard &shard)
{
    std::list<Engine> engines;
    cli::StackReader stacks;
    framekit::FrameReader files;
    cli::StackFiles nexusFiles(
        [&](const Integrator &engine, const std::string &stack) { return header(o, in, engine, stack); }, in.poniText);
    cli::BatchStages stages;
    stages.read = [&](const std::string &frame) -> std::variant<FrameImage, std::string> {
        if (const auto stackFrame = cli::stackFrameOf(frame))
            return stacks.read(*stackFrame);
        std::string error;
        auto image = imageOf(files.open(frame), error);
        if (!image)
            return error;
        return FrameImage{std::move(*image), nullptr};
    };
    stages.integrate = [&](const std::string &, const FrameImage &image) -> cli::BatchStages::Integrated {
        const Engine &engine = engineFor(engines, in, o.settings, image);
        if (auto *e = std::get_if<std::string>(&engine.integrator))
            return {std::nullopt, *e};
        const Integrator &integrator = std::get<Integrator>(engine.integrator);
        auto pattern = integrator.integrate(image.image, 1.0, image.saturation);
        if (auto *e = std::get_if<std::string>(&pattern))
            return {std::nullopt, *e};
        const auto empty = emptyReason(integrator, std::get<Pattern>(pattern));
        return {FramePattern{std::get<Pattern>(std::move(pattern)), &integrator, engine.maskChecksum},
                empty ? *empty + "; its table holds zeros" : std::string()};
    };
    stages.write = [&](const std::string &frame, const FramePattern &out) -> std::string {
        if (cli::writesNexus(o, frame)) {
            const auto where = cli::stackFrameOf(frame);
            return nexusFiles.append(cli::outputPath(o, frame), where->stack, where->file, *where->frame, out);
        }
        std::string text = header(o, in, *out.engine, frame);
        appendTable(text, out.pattern);
        if (o.out == "-") {
            std::fwrite(text.data(), 1, text.size(), stdout);
            return {};
        }
        return writeAtomically(cli::outputPath(o, frame), text);
    };
    // Only an output folder records the settings its tables were made with, so only there is an existing
    // table known to be complete for this run; elsewhere tables are always made anew.
    const bool resume = !o.outDir.empty() && !o.force;
    stages.complete = [&](const std::string &frame) {
        std::error_code error;
        return resume && std::filesystem::exists(cli::outputPath(o, frame), error);
    };
    const bool progress = frames.size() > 1 && isatty(STDERR_FILENO);
    if (progress)
        stages.progress = [](std::size_t k, std::size_t n, const std::string &frame) {
            std::fprintf(stderr, "\r%zu/%zu %s\033[K", k, n, frame.c_str());
        };
    cli::BatchSummary summary = cli::runBatch(frames, stages);
    if (progress)
        std::fputs("\n", stderr);
    for (std::string &problem : nexusFiles.finish())
        summary.failed.push_back({std::move(problem), "the NeXus file is not complete"});
    for (const cli::FrameFailure &f : summary.failed)
        report(f.frame, f.reason);
    // The counts go to the standard output (unless the tables do): the standard error holds one line per problem.
    if ((frames.size() > 1 || !o.outDir.empty()) && o.out != "-")
        std::printf("ombrix-integrate: %zu frames: %zu done, %zu skipped, %zu failed\n", frames.size(), summary.done,
                    summary.skipped, summary.failed.size());
    if (!o.outDir.empty())
        if (std::string e = cli::recordSummary(o, summary, shard); !e.empty()) {
            report(o.outDir, e);
            return kFrameFailed;
        }
    return summary.failed.empty() ? 0 : kFrameFailed;
}

// -o takes one frame's table, or the NeXus file of one stack's frames; "" or why not.
std::string checkSingleOutput(const cli::Options &o, const std::vector<std::string> &frames)
{
    if (o.out.empty())
        return {};
    const auto first = cli::stackFrameOf(frames.front());
    if (!first)
        return frames.size() > 1 ? "several frames need --out-dir" : "";
    for (const std::string &frame : frames)
        if (const auto where = cli::stackFrameOf(frame); !where || where->stack != first->stack)
            return "several stacks or frames need --out-dir";
    if (o.out == "-")
        return "the frames of a stack are written as a NeXus file, not to the standard output";
    if (!o.out.ends_with(".h5") && !o.out.ends_with(".nxs") && !o.out.ends_with(".hdf5"))
        return o.out + ": the frames of a stack are written as one NeXus file: name it .h5 or .nxs";
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    const auto args = cli::expandSettingsFiles(std::vector<std::string>(argv + 1, argv + argc));
    if (auto *e = std::get_if<std::string>(&args)) {
        report("--settings", *e);
        return kBadInput;
    }
    const cli::Parsed parsed = cli::parseArguments(std::get<std::vector<std::string>>(args));
    if (parsed.help) {
        std::fputs(cli::kUsage, stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "ombrix-integrate: %s\n", oneLine(parsed.error).c_str());
        return kBadInput;
    }
    const cli::Options &o = *parsed.options;
    if (o.merge)
        return cli::runMerge(o);
    const auto frames = cli::collectFrames(o);
    if (auto *e = std::get_if<std::string>(&frames)) {
        std::fprintf(stderr, "ombrix-integrate: %s\n", oneLine(*e).c_str());
        return kBadInput;
    }
    const auto &all = std::get<std::vector<std::string>>(frames);
    if (std::string e = checkSingleOutput(o, all); !e.empty()) {
        std::fprintf(stderr, "ombrix-integrate: -o: %s\n", e.c_str());
        return kBadInput;
    }
    cli::Shard shard;
    if (o.shard) {
        shard = *o.shard;
    } else {
        const auto fromSlurm = cli::shardFromEnvironment([](const char *name) { return std::getenv(name); });
        if (auto *e = std::get_if<std::string>(&fromSlurm)) {
            std::fprintf(stderr, "ombrix-integrate: %s\n", e->c_str());
            return kBadInput;
        }
        shard = std::get<std::optional<cli::Shard>>(fromSlurm).value_or(cli::Shard{});
    }
    if (shard.count > 1 && o.outDir.empty()) {
        std::fputs("ombrix-integrate: --shard: the tasks need a shared --out-dir\n", stderr);
        return kBadInput;
    }
    const std::optional<Inputs> in = loadInputs(o);
    if (!in)
        return kBadInput;
    // Past a file size limit a write then fails with EFBIG instead of ending the program half way.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!o.outDir.empty())
        if (std::string e = cli::prepareOutputFolder(o, all); !e.empty()) {
            std::fprintf(stderr, "ombrix-integrate: %s\n", oneLine(e).c_str());
            return kBadInput;
        }
    const auto [first, last] = cli::shardRange(all.size(), shard);
    const std::vector<std::string> mine(all.begin() + std::ptrdiff_t(first), all.begin() + std::ptrdiff_t(last));
    return integrateFrames(o, *in, mine, shard);
}
