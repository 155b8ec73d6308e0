// ombrix-calib: the geometry of an experiment from one frame of a calibrant, found without hand-picked points,
// written as a PONI file with a report.
//
// Exit status 0 with the PONI written; 2 with one line on standard error when an option or input is wrong or the
// calibration fails, and then no PONI file is written.
#include "atomicwrite.h"
#include "calibrate.h"
#include "framekit.h"
#include "maskfile.h"
#include "options.h"
#include "poniwriter.h"
#include "reportimage.h"

#include <cstdio>
#include <string>

using namespace ombrix;
using namespace ombrix::calib;

namespace {

constexpr int kFailure = 2;

// Hands back the exit status so that main can end with "return fail(...)". Line breaks turn into
// blanks because standard error is promised a single line, whatever a reader's message or a file
// name contains.
int fail(const std::string &what)
{
    std::string line = what;
    for (char &c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::fprintf(stderr, "ombrix-calib: %s\n", line.c_str());
    return kFailure;
}

std::optional<NdArray> readImage(const std::string &path, std::string &error)
{
    framekit::OpenResult r = framekit::openImage(path);
    // Two kinds of failure share this branch. A file that did not open brings its own reason in
    // r.error; one that opened without an array, or with an array that is not 2-D, has none and
    // gets the fixed text.
    if (!r || !r.image->array || r.image->array->ndim() != 2) {
        error = path + ": " + (r ? std::string("holds no 2-D image") : r.error);
        return std::nullopt;
    }
    return *r.image->array;
}

std::optional<NdArray> readMask(const std::string &path, std::string &error)
{
    // Files with the mask extension go to the mask reader; any other file is read as an image, so
    // a mask may also come in a frame format.
    if (!std::string_view(path).ends_with(MASK_EXT))
        return readImage(path, error);
    ReadResult<NdArray> r = readMaskArray(path);
    if (!r) {
        error = path + ": " + r.error;
        return std::nullopt;
    }
    return *r.value;
}
} // namespace

int main(int argc, char **argv)
{
    const cli::Parsed parsed = cli::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    // Asked before the options, because a request for help comes back with neither options nor an
    // error text.
    if (parsed.help) {
        std::fputs(cli::kUsage, stdout);
        return 0;
    }
    if (!parsed.options)
        return fail(parsed.error);
    const cli::Options &o = *parsed.options;

    integrate::DetectorModel detector;
    // The parser lets through exactly one of --pixel and --detector, so without pixel sizes
    // o.detector holds a name to look up.
    if (o.pixel) {
        detector.name = "Detector";
        detector.pixel1 = (*o.pixel)[0];
        detector.pixel2 = (*o.pixel)[1];
    } else {
        auto made = integrate::makeDetector(o.detector, "");
        if (auto *error = std::get_if<std::string>(&made))
            return fail("--detector: " + *error);
        detector = std::get<integrate::DetectorModel>(std::move(made));
    }
    // The second argument is half the wavelength in ångström, less 0.1 %: 1e-10 m gives 0.4995. By
    // Bragg's law a d-spacing below half the wavelength gives no ring.
    auto calibrant = loadCalibrant(o.calibrant, o.wavelength * 1e10 / 2 * 0.999);
    if (auto *error = std::get_if<std::string>(&calibrant))
        return fail("--calibrant: " + *error);

    std::string error;
    const std::optional<NdArray> image = readImage(o.frame, error);
    if (!image)
        return fail(error);
    std::optional<NdArray> mask;
    // The assignment inside the condition fills mask and tests it at once. Without --mask nothing
    // is read, mask stays empty and makeFrame gets a null pointer.
    if (!o.mask.empty() && !(mask = readMask(o.mask, error)))
        return fail(error);
    auto frame = makeFrame(*image, detector, mask ? &*mask : nullptr);
    if (auto *message = std::get_if<std::string>(&frame))
        return fail(o.frame + ": " + *message);

    CalibrationSettings settings;
    settings.detector = detector;
    settings.wavelength = o.wavelength;
    settings.guessDistance = o.guessDistance;
    settings.guessCentre = o.guessCentre;
    settings.fixed = o.fixed;
    // c and f refer into the variants above, which must stay alive and unchanged until the report
    // image is written.
    const Calibrant &c = std::get<Calibrant>(calibrant);
    const Frame &f = std::get<Frame>(frame);
    auto result = calibrate(f, c, settings);
    if (auto *message = std::get_if<std::string>(&result))
        return fail(o.frame + ": " + *message);
    const Calibration &calibration = std::get<Calibration>(result);

    const std::string poni = formatPoni(calibration.geometry, f.rows, f.cols);
    const std::string report = formatReport(calibration, c);
    // The points and the picture are written before the PONI, so a failure in either returns
    // before the PONI file is touched.
    if (!o.points.empty()) {
        std::string lines = "# row column ring (ring: index of the calibrant's d-spacing, from 0)\n";
        char line[96];
        for (const ControlPoint &p : calibration.points) {
            std::snprintf(line, sizeof line, "%.4f %.4f %d\n", p.row, p.col, p.ring);
            lines += line;
        }
        // An empty result means that the file was written.
        if (!ombrix::writeAtomically(o.points, lines).empty())
            return fail(o.points + ": cannot be written");
    }
    if (!o.report.empty() && !writeReportImage(o.report, f, calibration, c))
        return fail(o.report + ": cannot be written");
    // Without -o the PONI text has standard output to itself, so that it can be redirected into a
    // file; the report moves to standard error.
    if (o.out.empty()) {
        std::fputs(report.c_str(), stderr);
        std::fputs(poni.c_str(), stdout);
        return 0;
    }
    if (!ombrix::writeAtomically(o.out, poni).empty())
        return fail(o.out + ": cannot be written");
    std::fputs(report.c_str(), stdout);
    return 0;
}
