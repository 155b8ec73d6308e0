// ombrix-integrate: reprocesses frames offline with the integration engine, one text table per frame.
//
// Exit status 0 when every frame gave a table; 2 when an option or an input of the whole run is wrong, with one
// line naming the file or option; 1 when a frame failed: it cannot be read, its table cannot be written, or it
// holds no pixel to integrate (its table of zeros is still written). The other frames are still processed.
// Tables are written whole or not at all: a failed write leaves an earlier table as it was.
#include "atomicwrite.h"
#include "axisdigits.h"
#include "framekit.h"
#include "integrator.h"
#include "maskfile.h"
#include "options.h"
#include "poni.h"
#include "spline.h"

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace ombrix;
using namespace ombrix::integrate;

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

std::optional<std::string> readText(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot be read";
        return std::nullopt;
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::optional<NdArray> readImage(const std::string &path, std::string &error)
{
    framekit::OpenResult r = framekit::openImage(path);
    if (!r || !r.image->array || r.image->array->ndim() != 2) {
        error = r ? "holds no 2-D image" : r.error;
        return std::nullopt;
    }
    return *r.image->array;
}

std::optional<NdArray> readMask(const std::string &path, std::string &error)
{
    if (std::string_view(path).ends_with(MASK_EXT)) {
        ReadResult<NdArray> r = readMaskArray(path);
        if (!r) {
            error = r.error;
            return std::nullopt;
        }
        return *r.value;
    }
    return readImage(path, error);
}

// Everything that is the same for every frame of the run.
struct Inputs
{
    Geometry geometry;
    std::optional<Spline> spline;
    Corrections corrections;
};

std::optional<Inputs> loadInputs(const cli::Options &o)
{
    Inputs in;
    std::string error;
    const auto poniText = readText(o.poni, error);
    if (!poniText) {
        report(o.poni, error);
        return std::nullopt;
    }
    auto poni = parsePoni(*poniText);
    if (auto *e = std::get_if<std::string>(&poni)) {
        report(o.poni, *e);
        return std::nullopt;
    }
    in.geometry = std::get<Geometry>(std::move(poni));
    if (unitNeedsWavelength(o.settings.unit) && !(in.geometry.wavelength > 0)) {
        report(o.poni, std::string("gives no wavelength, which --units ") + unitTag(o.settings.unit) + " needs");
        return std::nullopt;
    }
    if (!in.geometry.splineFile.empty()) {
        // A relative spline path is taken from the PONI file's folder.
        std::filesystem::path path(in.geometry.splineFile);
        if (path.is_relative())
            path = std::filesystem::path(o.poni).parent_path() / path;
        const auto text = readText(path.string(), error);
        if (!text) {
            report(path.string(), error);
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
        auto mask = readMask(o.mask, error);
        if (!mask) {
            report(o.mask, error);
            return std::nullopt;
        }
        in.corrections.mask = std::move(*mask);
    }
    for (const std::string &file : o.darks) {
        auto dark = readImage(file, error);
        if (!dark) {
            report(file, error);
            return std::nullopt;
        }
        const NdArray d = dark->astype(DType::Float64);
        if (in.corrections.dark.isEmpty()) {
            in.corrections.dark = NdArray(DType::Float64, d.shape());
        } else if (d.shape() != in.corrections.dark.shape()) {
            report(file, "has another shape than the first dark");
            return std::nullopt;
        }
        double *sum = in.corrections.dark.data<double>();
        for (std::size_t k = 0; k < d.size(); ++k)
            sum[k] += d.data<double>()[k] / static_cast<double>(o.darks.size());
    }
    if (!o.flat.empty()) {
        auto flat = readImage(o.flat, error);
        if (!flat) {
            report(o.flat, error);
            return std::nullopt;
        }
        in.corrections.flat = std::move(*flat);
    }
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

std::string table(const Pattern &p)
{
    std::string out;
    char line[96];
    const int xDigits = axisDigits(p.x, 9);
    for (std::size_t b = 0; b < p.x.size(); ++b) {
        std::snprintf(line, sizeof line, "%.*g %.9g %.9g\n", xDigits, p.x[b], p.intensity[b], p.sigma[b]);
        out += line;
    }
    return out;
}

std::string outputPath(const cli::Options &o, const std::string &frame)
{
    if (!o.out.empty())
        return o.out;
    std::filesystem::path name = std::filesystem::path(frame).filename();
    // "a.edf.gz" gives "a.dat", as "a.edf" does.
    if (name.extension() == ".gz")
        name = name.stem();
    name.replace_extension(".dat");
    if (!o.outDir.empty())
        return (std::filesystem::path(o.outDir) / name).string();
    return (std::filesystem::path(frame).parent_path() / name).string();
}

} // namespace

int main(int argc, char **argv)
{
    const cli::Parsed parsed = cli::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::fputs(cli::kUsage, stdout);
        return 0;
    }
    if (!parsed.options) {
        std::fprintf(stderr, "ombrix-integrate: %s\n", oneLine(parsed.error).c_str());
        return kBadInput;
    }
    const cli::Options &o = *parsed.options;
    const std::optional<Inputs> in = loadInputs(o);
    if (!in)
        return kBadInput;
    // Past a file size limit a write then fails with EFBIG instead of ending the program half way.
    std::signal(SIGXFSZ, SIG_IGN);

    // One integrator per frame shape, set up on the first frame of that shape.
    std::map<std::pair<std::size_t, std::size_t>, std::variant<Integrator, std::string>> engines;
    const bool progress = o.frames.size() > 1 && isatty(STDERR_FILENO);
    int status = 0;
    for (std::size_t k = 0; k < o.frames.size(); ++k) {
        const std::string &frame = o.frames[k];
        if (progress)
            std::fprintf(stderr, "\r%zu/%zu %s\033[K", k + 1, o.frames.size(), frame.c_str());
        std::string error;
        const auto image = readImage(frame, error);
        if (!image) {
            report(frame, error);
            status = kFrameFailed;
            continue;
        }
        const std::pair shape{image->dim(0), image->dim(1)};
        auto found = engines.find(shape);
        if (found == engines.end())
            found = engines
                        .emplace(shape, Integrator::create(in->geometry, shape.first, shape.second, o.settings,
                                                           in->corrections, in->spline ? &*in->spline : nullptr))
                        .first;
        if (auto *e = std::get_if<std::string>(&found->second)) {
            report(frame, *e);
            status = kFrameFailed;
            continue;
        }
        const Integrator &engine = std::get<Integrator>(found->second);
        auto pattern = engine.integrate(*image);
        if (auto *e = std::get_if<std::string>(&pattern)) {
            report(frame, *e);
            status = kFrameFailed;
            continue;
        }
        if (auto empty = emptyReason(engine, std::get<Pattern>(pattern))) {
            report(frame, *empty + "; its table holds zeros");
            status = kFrameFailed;
        }
        const std::string text = header(o, *in, engine, frame) + table(std::get<Pattern>(pattern));
        if (o.out == "-") {
            std::fwrite(text.data(), 1, text.size(), stdout);
            continue;
        }
        if (std::string error = writeAtomically(outputPath(o, frame), text); !error.empty()) {
            std::fprintf(stderr, "ombrix-integrate: %s\n", oneLine(error).c_str());
            status = kFrameFailed;
        }
    }
    if (progress)
        std::fputs("\n", stderr);
    return status;
}
