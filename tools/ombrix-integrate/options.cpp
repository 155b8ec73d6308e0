/*
 * Turns the command line into an Options value, an error text or a request for help.
 * parseArguments walks the arguments once, checks each value as it meets it and returns at the
 * first wrong one. Rules that tie several options together wait until the loop is over, so the
 * order of the options does not matter to them. Files are not opened here; their names are passed
 * on as given.
 */
#include "options.h"

#include "textutil.h"

namespace ombrix::integrate::cli {

// Adjacent literals join into one string, so each line needs its own \n. Nothing ties the text to
// the parser: a new option or a changed limit has to be entered here and in parseArguments.
const char kUsage[] =
    "usage: ombrix-integrate --poni FILE [--mask FILE] [--units t|q|a] [--bins N] [--split none|bbox]\n"
    "                        [--polarization F] [--no-solid-angle] [--radial R0 R1] [--azimuth A0 A1]\n"
    "                        [--dark FILE]... [--flat FILE] [--threads N] [--settings FILE]...\n"
    "                        [--files-from LIST]... [--frames A:B] [--shard K/N] [--force]\n"
    "                        [-o OUT | --out-dir DIR] [FRAME]...\n"
    "       ombrix-integrate --merge -o OUT.h5 DIR...\n"
    "Integrates each frame to a text table \"x I sigma\" (units t: 2theta in degrees, q: nm^-1 (the default),\n"
    "a: A^-1). A FRAME may be a file, a folder (its image files) or a quoted glob pattern, taken in name order.\n"
    "Without -o or --out-dir the table of FRAME goes beside it, named after it with the extension \".dat\";\n"
    "-o - writes to the standard output. In --out-dir a frame whose table exists is skipped unless --force.\n"
    "--shard K/N takes the K-th of N equal shares of the frames (inside a Slurm array: the task's share).\n"
    "An HDF5 stack (FILE.h5, a detector's NAME_master.h5, FILE.nxs, FILE::/dataset, or FILE::/dataset[N] for\n"
    "one frame) gives one NeXus file with a row per frame (NXcanSAS in q, NXdata in 2theta): -o OUT.h5, else\n"
    "NAME_integrated.h5 beside it; in --out-dir each of its frames gets a table NAME_NNNNNN.dat like any frame.\n"
    "--frames A:B takes frames A to B-1 of each stack (either end may be left out).\n"
    "--merge collects the tables of output folders into one NeXus file (NXdata I[frame, bin]), in the order of\n"
    "each folder's recorded frame list.\n"
    "Exit status 2 when an option or an input of the whole run is wrong; 1 when a frame failed (unreadable,\n"
    "not written, or no pixel to integrate: a table of zeros).\n";

namespace {

// "A:B", "A:" or ":B" (frame numbers from 0, B excluded), or one frame "A".
bool frameRange(std::string_view text, Options &o)
{
    // Sets value to 0 when the part is not a number; the caller must go by the returned flag.
    const auto count = [](std::string_view part, std::size_t &value) {
        const std::optional<std::size_t> read = ombrix::text::toNumber<std::size_t>(part);
        value = read.value_or(0);
        return read.has_value();
    };
    // Without a colon, substr(0, npos) takes the whole text, so "7" gives a = "7" and an empty b.
    const std::size_t colon = text.find(':');
    const std::string_view a = text.substr(0, colon);
    const std::string_view b = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    std::size_t first = 0, end = 0;
    // An empty side is allowed only next to a colon: ":" passes and starts at frame 0, while an
    // empty text is refused.
    if ((colon == std::string_view::npos && a.empty()) || (!a.empty() && !count(a, first)) ||
        (!b.empty() && !count(b, end)))
        return false;
    o.firstFrame = first;
    // "5" gives first 5 and end 6, "2:5" gives 2 and 5, and "2:" sets no end. For the largest
    // std::size_t the sum wraps to 0, which the final test refuses.
    if (colon == std::string_view::npos)
        o.endFrame = first + 1;
    else if (!b.empty())
        o.endFrame = end;
    // The end is excluded, so "3:3" would hold no frame and is refused; an open end passes with
    // any start.
    return !o.endFrame || *o.endFrame > first;
}

// The comparison is case-sensitive. An empty path fails too, which is how --merge without -o is
// caught.
bool isNexusName(const std::string &path)
{
    return path.ends_with(".h5") || path.ends_with(".nxs") || path.ends_with(".hdf5");
}

} // namespace

// Exactly one of three results comes back: the options, an error text, or the help flag.
Parsed parseArguments(const std::vector<std::string> &args)
{
    Options o;
    // Defaults for what the command line may leave out; they must be set before the loop, which
    // overwrites them.
    o.settings.split = Split::BBox;
    o.settings.unit = Unit::QnmInv;
    o.settings.solidAngle = true;
    const auto fail = [](std::string text) { return Parsed{std::nullopt, std::move(text), false}; };
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string &a = args[k];
        // The values an option takes, or an error when the command line ends before them.
        const auto values = [&](std::size_t n) -> const std::string * {
            // With k = 4 and n = 2, args[5] and args[6] must exist; k moves to 6 and the pointer
            // to args[5] is returned, so v[0] and v[1] are the two values. A value is taken
            // whatever it looks like, which lets "--radial -5 5" and "-o -" work.
            if (k + n >= args.size())
                return nullptr;
            k += n;
            return &args[k - n + 1];
        };
        // Help ends the parsing at once, but an error in an earlier argument is returned before
        // it.
        if (a == "-h" || a == "--help")
            return Parsed{std::nullopt, {}, true};
        // Each name listed here needs its own branch below. One without a branch would reach the
        // last else, which reads v[1] although only one value was checked for.
        const bool takesOne = a == "--poni" || a == "--mask" || a == "--units" || a == "--bins" || a == "--split" ||
                              a == "--polarization" || a == "--dark" || a == "--flat" || a == "--threads" ||
                              a == "-o" || a == "--out-dir" || a == "--files-from" || a == "--shard" || a == "--frames";
        const bool takesTwo = a == "--radial" || a == "--azimuth";
        // Flags and frames take no value. A lone "-" counts as a FRAME, while other unknown words
        // that begin with "-" are refused.
        if (!takesOne && !takesTwo) {
            if (a == "--no-solid-angle")
                o.settings.solidAngle = false;
            else if (a == "--force")
                o.force = true;
            else if (a == "--merge")
                o.merge = true;
            else if (a.starts_with("-") && a != "-")
                return fail(a + ": unknown option");
            else
                o.frames.push_back(a);
            continue;
        }
        const std::string *v = values(takesTwo ? 2 : 1);
        if (!v)
            return fail(a + ": missing value");
        if (a == "--poni")
            o.poni = *v;
        else if (a == "--mask")
            o.mask = *v;
        else if (a == "--dark")
            o.darks.push_back(*v);
        else if (a == "--flat")
            o.flat = *v;
        else if (a == "-o")
            o.out = *v;
        else if (a == "--out-dir")
            o.outDir = *v;
        else if (a == "--files-from")
            o.filesFrom.push_back(*v);
        else if (a == "--frames") {
            if (!frameRange(*v, o))
                return fail("--frames: \"" + *v + "\" is not a range A:B of frame numbers with A < B");
        } else if (a == "--shard") {
            o.shard = parseShard(*v);
            if (!o.shard)
                return fail("--shard: \"" + *v + "\" is not K/N with 1 <= K <= N");
        } else if (a == "--units") {
            const auto unit = unitFromTag(*v);
            if (!unit)
                return fail("--units: \"" + *v + "\" is not t, q or a");
            o.settings.unit = *unit;
        } else if (a == "--split") {
            if (*v != "none" && *v != "bbox")
                return fail("--split: \"" + *v + "\" is not none or bbox");
            // The test above leaves only the two known words, so anything but "none" is bbox here.
            o.settings.split = *v == "none" ? Split::None : Split::BBox;
        } else if (a == "--bins") {
            const auto n = ombrix::text::toNumber<int>(*v);
            if (!n || *n < 0 || *n > 100000)
                return fail("--bins: \"" + *v + "\" is not 0..100000");
            o.settings.bins = *n;
        } else if (a == "--threads") {
            const auto n = ombrix::text::toNumber<int>(*v);
            if (!n || *n < 0 || *n > 1024)
                return fail("--threads: \"" + *v + "\" is not a thread count (0 = all cores)");
            o.settings.threads = *n;
        } else if (a == "--polarization") {
            const auto f = ombrix::text::finiteNumber(*v);
            if (!f || *f < -1 || *f > 1)
                return fail("--polarization: \"" + *v + "\" is not a factor in -1..1");
            o.settings.polarization = *f;
        } else {
            // Only --radial and --azimuth get this far, and both had two values checked for, so
            // v[1] exists.
            const auto first = ombrix::text::finiteNumber(v[0]), second = ombrix::text::finiteNumber(v[1]);
            if (!first || !second)
                return fail(a + ": \"" + v[0] + "\" \"" + v[1] + "\" are not two numbers");
            if (a == "--radial") {
                if (*first >= *second)
                    return fail("--radial: R0 must be smaller than R1");
                o.settings.radialRange = std::pair{*first, *second};
            } else {
                // Unlike the radial range, the two angles need not ascend: 170 and -170 are passed
                // on in that order.
                o.settings.azimuth = Arc{*first, *second};
            }
        }
    }
    // Checked first and returned from, so a merge needs no --poni; the FRAME arguments are then
    // the output folders.
    if (o.merge) {
        if (!isNexusName(o.out))
            return fail("--merge: -o names the NeXus file to write (.h5 or .nxs)");
        if (o.frames.empty())
            return fail("--merge: no output folder DIR given");
        return Parsed{std::move(o), {}, false};
    }
    if (o.poni.empty())
        return fail("--poni: a geometry file is required");
    if (o.frames.empty() && o.filesFrom.empty())
        return fail("no FRAME given");
    // Looks only at a share given by --shard on the command line.
    if (o.shard && o.outDir.empty())
        return fail("--shard: the tasks need a shared --out-dir");
    if (!o.out.empty() && !o.outDir.empty())
        return fail("-o: give either -o or --out-dir");
    // Counts arguments, not frames: a folder or a quoted pattern is one argument and passes here.
    if (!o.out.empty() && (o.frames.size() > 1 || !o.filesFrom.empty()))
        return fail("-o: several frames need --out-dir");
    return Parsed{std::move(o), {}, false};
}

} // namespace ombrix::integrate::cli
