/*
 * Turns the argument list into one checked Options value, an error line or a request for help.
 * parseArguments walks the list once, with small lambdas that take an option's values and move the
 * index past them, and it stops at the first bad argument. Checks that need several options
 * together, such as exactly one of wavelength and energy, run after the loop. The options are
 * handed over only when those pass too.
 */
#include "options.h"

#include "textutil.h"

namespace ombrix::calib::cli {

// The extern declaration in the header has to be seen before this definition: a const array at
// namespace scope would otherwise be local to this file and the program would not link.
const char kUsage[] =
    "usage: ombrix-calib --calibrant NAME|FILE.D (--wavelength ANGSTROM | --energy KEV)\n"
    "                    (--detector NAME | --pixel P1 P2) [--guess-distance METRES]\n"
    "                    [--guess-centre ROW COL] [--mask FILE] [--fix NAME[,NAME...]]\n"
    "                    [-o OUT.poni] [--report OUT.png] [--points OUT.txt] FRAME\n"
    "Finds the rings of a calibrant frame and refines the geometry (distance, PONI, rotations and, unless fixed,\n"
    "the wavelength) by least squares on 2theta. Pixel sizes in metres; the centre in pixels, row then column.\n"
    "--fix takes dist (with --guess-distance), poni1, poni2 (with --guess-centre), rot1, rot2, rot3, wavelength.\n"
    "Writes the PONI file to OUT.poni (to standard output without -o) and the report to standard output\n"
    "(standard error without -o); --points writes the control points as \"row column ring\" lines.\n"
    "Exit status 2 with one line on standard error when the input is wrong or the calibration fails.\n";

// An option given twice keeps its last value, except --fix, which adds to the names already fixed.
Parsed parseArguments(const std::vector<std::string> &args)
{
    Parsed parsed;
    Options o;
    std::optional<double> angstrom, kev;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Takes the count arguments after the option and leaves i on the last of them, so the
        // loop's ++i lands on the next option. With three arguments and i = 0, two values are
        // arguments 1 and 2 and i becomes 2; a third value would be missing and gives nullopt,
        // with i unchanged.
        const auto values = [&](std::size_t count) -> std::optional<std::vector<std::string>> {
            if (i + count >= args.size())
                return std::nullopt;
            std::vector<std::string> out(args.begin() + std::ptrdiff_t(i + 1),
                                         args.begin() + std::ptrdiff_t(i + 1 + count));
            i += count;
            return out;
        };
        // arg still refers to the option itself after values() has moved i, so the message names
        // the option and not its value. The result is a copy of parsed in which options is not
        // set.
        const auto fail = [&](const std::string &why) {
            parsed.error = arg + ": " + why;
            return parsed;
        };
        const auto positive = [&](std::size_t count) -> std::optional<std::vector<double>> {
            const auto texts = values(count);
            if (!texts)
                return std::nullopt;
            std::vector<double> numbers;
            for (const std::string &t : *texts) {
                const auto n = ombrix::text::finiteNumber(t);
                // Zero must not pass either: the energy is a divisor further down.
                if (!n || !(*n > 0))
                    return std::nullopt;
                numbers.push_back(*n);
            }
            return numbers;
        };
        if (arg == "-h" || arg == "--help") {
            parsed.help = true;
            return parsed;
        } else if (arg == "--calibrant" || arg == "--detector" || arg == "--mask" || arg == "-o" || arg == "--report" ||
                   arg == "--points") {
            const auto v = values(1);
            // An empty text is refused because the checks after the loop take an empty string to
            // mean that the option was not given.
            if (!v || v->front().empty())
                return fail("needs a value");
            std::string &target = arg == "--calibrant"  ? o.calibrant
                                  : arg == "--detector" ? o.detector
                                  : arg == "--mask"     ? o.mask
                                  : arg == "-o"         ? o.out
                                  : arg == "--report"   ? o.report
                                                        : o.points;
            target = v->front();
        } else if (arg == "--wavelength" || arg == "--energy" || arg == "--guess-distance") {
            const auto v = positive(1);
            if (!v)
                return fail("needs a positive number");
            (arg == "--wavelength" ? angstrom : arg == "--energy" ? kev : o.guessDistance) = v->front();
        } else if (arg == "--pixel") {
            const auto v = positive(2);
            if (!v)
                return fail("needs two positive pixel sizes in metres");
            o.pixel = std::array<double, 2>{(*v)[0], (*v)[1]};
        } else if (arg == "--guess-centre") {
            // Unlike the lengths, these numbers may be zero or negative, as a beam centre can lie
            // outside the frame.
            const auto v = values(2);
            const auto row = v ? ombrix::text::finiteNumber((*v)[0]) : std::nullopt,
                       col = v ? ombrix::text::finiteNumber((*v)[1]) : std::nullopt;
            if (!row || !col)
                return fail("needs a row and a column");
            o.guessCentre = std::array<double, 2>{*row, *col};
        } else if (arg == "--fix") {
            const auto v = values(1);
            if (!v)
                return fail("needs parameter names");
            // The added comma ends the last name like the others, so one loop handles them all:
            // "rot1,rot2" becomes "rot1,rot2," and yields two names.
            std::string list = v->front() + ",";
            for (std::size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos;
                 start = comma + 1) {
                const std::string name = list.substr(start, comma - start);
                // Stays -1 when no parameter has this name; otherwise it becomes the index into
                // o.fixed.
                int found = -1;
                for (int p = 0; p < ParameterCount; ++p)
                    if (name == parameterName(Parameter(p)))
                        found = p;
                if (found < 0)
                    return fail("unknown parameter \"" + name + "\"");
                o.fixed[std::size_t(found)] = true;
            }
        } else if (arg.starts_with("-") && arg != "-") {
            // A lone "-" does not come here: it goes on to be taken as the frame's name.
            return fail("unknown option");
        } else if (!o.frame.empty()) {
            parsed.error = arg + ": only one frame is calibrated at a time";
            return parsed;
        } else {
            o.frame = arg;
        }
    }
    // The first check that fails gives the message. Comparing two negations is true both when
    // neither option of a pair is given and when both are, so a single test catches either
    // mistake. Fixing the distance or the PONI needs the matching guess, which supplies the value
    // to hold.
    if (o.calibrant.empty())
        parsed.error = "--calibrant is missing";
    else if (!angstrom == !kev)
        parsed.error = "give one of --wavelength and --energy";
    else if (o.detector.empty() == !o.pixel)
        parsed.error = "give one of --detector and --pixel";
    else if (o.frame.empty())
        parsed.error = "no frame given";
    else if (o.fixed[Distance] && !o.guessDistance)
        parsed.error = "--fix dist needs --guess-distance";
    else if ((o.fixed[Poni1] || o.fixed[Poni2]) && !o.guessCentre)
        parsed.error = "--fix poni1 or poni2 needs --guess-centre";
    if (!parsed.error.empty())
        return parsed;
    // λ = h c / E: 12.398419843 keV·Å.
    o.wavelength = (angstrom ? *angstrom : 12.398419843320026 / *kev) * 1e-10;
    // Set last, so that a value in options tells the caller that all checks have passed.
    parsed.options = std::move(o);
    return parsed;
}

} // namespace ombrix::calib::cli
