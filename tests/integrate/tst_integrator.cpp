// The integrator against pyFAI 0.21.3 on the g1/g2/g3 fixtures: one table of cases, pyFAI's numbers computed
// in the same run (pyfai_integrate.py), compared within the tolerances that pyFAI's float32 arrays allow.
#include "framekit.h"
#include "integrator.h"
#include "npy.h"
#include "poni.h"
#include "pyfaireference.h"
#include "spline.h"

#include <cmath>
#include <fstream>
#include <iomanip>
#include <sstream>

#include <QTest>

using namespace ombrix;
using namespace ombrix::integrate;
using namespace ombrix::integrate::test;

namespace {

// Chooses the engine call in runEngine, the kind named in the request and, for Chi, the bin width
// in compare.
enum class Kind
{
    Pattern,
    Cake,
    Chi
};
// Tells compare how noisy the frame is. It does not choose the file, so it has to be set to match
// `frame`.
enum class Frame
{
    Poisson,
    Smooth
};

// One row of the table. The defaults are the usual settings, so a row names just what it changes;
// designated initialisers must follow the order of the members here, so moving a member can stop
// the table from compiling.
struct Case
{
    std::string name = {};
    // Needed in every row, as is `frame`: runEngine builds both paths without looking for null.
    // The other file names may stay null, which leaves that step out.
    const char *poni = nullptr;
    const char *frame = nullptr;
    Frame content = Frame::Poisson;
    Unit unit = Unit::QnmInv;
    Split split = Split::None;
    // 0 asks the engine for its own default, which the test then compares with the number pyFAI's
    // side reports.
    int bins = 150;
    // Left empty, the engine takes the range from the data, and the test checks that range too.
    std::optional<std::pair<double, double>> range = {};
    std::optional<Arc> arc = {};
    // Empty turns the correction off, which is not the same as a factor of 0. The loop over
    // factors in cases() uses -2.0, outside the valid range of -1 to 1, to stand for empty.
    std::optional<double> polarization = 0.99;
    bool solidAngle = true;
    const char *mask = nullptr;
    // Averaged pixel by pixel by meanOf before they reach the engine.
    std::vector<const char *> darks = {};
    const char *flat = nullptr;
    std::optional<double> t0 = {};
    double nf = 1.0;
    Kind kind = Kind::Pattern;
    // Azimuth bins, used by the cake and the chi profile: 36 of them over the full circle are 10°
    // each.
    int abins = 36;
    const char *spline = nullptr;
};

// Puts the numbers in the row name so that rows made in a loop can be told apart, for instance
// "arc (30, 60)".
std::string named(const char *text, double a, double b)
{
    std::ostringstream s;
    s << text << " (" << a << ", " << b << ")";
    return s.str();
}

// The cases; every one is compared with pyFAI under the same settings.
const std::vector<Case> &cases()
{
    // Built once, on first use. The outcomes, the request list and the test rows refer to a case
    // by its position, so every caller has to see the same table in the same order.
    static const std::vector<Case> table = [] {
        std::vector<Case> t;
        // Units x methods on the tilted generic detector and on the Pilatus with gaps and bad pixels.
        for (auto [unit, tag] : {std::pair{Unit::TwoThetaDeg, "t"}, {Unit::QnmInv, "q"}, {Unit::QAInv, "a"}})
            for (auto [split, how] : {std::pair{Split::None, "no"}, {Split::BBox, "bbox"}}) {
                // Three units by two split methods by two detectors make twelve cases.
                t.push_back({.name = std::string("g1 ") + tag + " " + how,
                             .poni = "g1.poni",
                             .frame = "g1_rings.edf",
                             .unit = unit,
                             .split = split});
                t.push_back({.name = std::string("g2 pilatus ") + tag + " " + how,
                             .poni = "g2.poni",
                             .frame = "g2_rings.cbf",
                             .unit = unit,
                             .split = split,
                             .bins = 400});
            }
        t.push_back({.name = "g1 v1 file", .poni = "g1_v1.poni", .frame = "g1_rings.edf"});
        t.push_back({.name = "smooth no", .poni = "g1.poni", .frame = "g1_smooth.edf", .content = Frame::Smooth});
        t.push_back({.name = "smooth bbox",
                     .poni = "g1.poni",
                     .frame = "g1_smooth.edf",
                     .content = Frame::Smooth,
                     .split = Split::BBox});
        // Radial ranges inside the data and beyond it (trailing empty bins); default bins.
        for (auto [split, how] : {std::pair{Split::None, "no"}, {Split::BBox, "bbox"}}) {
            t.push_back({.name = std::string("range inside ") + how,
                         .poni = "g1.poni",
                         .frame = "g1_rings.edf",
                         .split = split,
                         .range = std::pair{15.0, 40.0}});
            t.push_back({.name = std::string("range beyond ") + how,
                         .poni = "g1.poni",
                         .frame = "g1_rings.edf",
                         .split = split,
                         .range = std::pair{10.0, 90.0}});
        }
        // The 0 asks for the engine's default number of bins.
        t.push_back({.name = "default bins", .poni = "g1.poni", .frame = "g1_rings.edf", .bins = 0});
        // The smallest table: the single bin is first and last at once, with no neighbour on
        // either side.
        t.push_back({.name = "one bin", .poni = "g1.poni", .frame = "g1_rings.edf", .bins = 1});
        t.push_back({.name = "100000 bins", .poni = "g1.poni", .frame = "g1_rings.edf", .bins = 100000});
        // Azimuth arcs on the frame with one bright quadrant: sign of χ, wraps across ±180° and 0°, full circles.
        const std::vector<std::pair<double, double>> arcs = {
            {30, 60},    {-60, -30},  {160, -160}, {350, 10},    {90, 45},  {0, 0},  {0, 360},
            {-180, 180}, {-90, -0.0}, {160, -10},  {-180, -0.0}, {90, 180}, {0, -90}};
        // The limits go in as written, also where the first is greater than the second, as in 160
        // to -160. The -0.0 entries keep their sign in a double, so the engine meets a negative
        // zero as a limit.
        for (auto [a0, a1] : arcs)
            t.push_back({.name = named("arc", a0, a1),
                         .poni = "g1.poni",
                         .frame = "g1_asym.edf",
                         .bins = 60,
                         .arc = Arc{a0, a1}});
        t.push_back({.name = "arc (30, 60) bbox",
                     .poni = "g1.poni",
                     .frame = "g1_asym.edf",
                     .split = Split::BBox,
                     .bins = 60,
                     .arc = Arc{30, 60}});
        // Polarisation in two sectors 90° apart, so a rotated or mirrored plane shows.
        for (double f : {-2.0, 0.99, -0.5, 0.0})
            for (Arc arc : {Arc{-20, 20}, Arc{70, 110}})
                t.push_back({.name = named("polarization", f, arc.a0),
                             .poni = "g1.poni",
                             .frame = "g1_rings.edf",
                             .bins = 60,
                             .arc = arc,
                             .polarization = f == -2.0 ? std::nullopt : std::optional(f)});
        t.push_back({.name = "no solid angle", .poni = "g1.poni", .frame = "g1_rings.edf", .solidAngle = false});
        t.push_back({.name = "mask", .poni = "g1.poni", .frame = "g1_rings.edf", .mask = "g1_mask.npy"});
        t.push_back({.name = "mask bbox",
                     .poni = "g1.poni",
                     .frame = "g1_rings.edf",
                     .split = Split::BBox,
                     .mask = "g1_mask.npy"});
        // Dark, flat and the incidence correction are used together, so their order of application
        // counts as well. The two darks also exercise the averaging.
        t.push_back({.name = "dark flat t0",
                     .poni = "g1.poni",
                     .frame = "g1_rings.edf",
                     .darks = {"g1_dark1.edf", "g1_dark2.edf"},
                     .flat = "g1_flat.edf",
                     .t0 = 0.3});
        t.push_back({.name = "dark flat t0 bbox",
                     .poni = "g1.poni",
                     .frame = "g1_rings.edf",
                     .split = Split::BBox,
                     .darks = {"g1_dark1.edf", "g1_dark2.edf"},
                     .flat = "g1_flat.edf",
                     .t0 = 0.3});
        t.push_back({.name = "normalization factor", .poni = "g1.poni", .frame = "g1_rings.edf", .nf = 2.5});
        t.push_back({.name = "spline no", .poni = "g3.poni", .frame = "g3_rings.edf", .spline = "distortion.spline"});
        t.push_back({.name = "spline bbox",
                     .poni = "g3.poni",
                     .frame = "g3_smooth.edf",
                     .content = Frame::Smooth,
                     .split = Split::BBox,
                     .spline = "distortion.spline"});
        // 36 azimuth rows of 40 radial bins give 1440 cells, while the x axis has 40 entries.
        t.push_back({.name = "cake", .poni = "g1.poni", .frame = "g1_asym.edf", .bins = 40, .kind = Kind::Cake});
        // Here the x axis runs over the 36 azimuth bins; the 40 is still the number of radial
        // bins.
        t.push_back({.name = "chi profile", .poni = "g1.poni", .frame = "g1_asym.edf", .bins = 40, .kind = Kind::Chi});
        return t;
    }();
    return table;
}

// Opened as binary because mask files are read this way too, and their bytes must not be changed.
// A file that cannot be opened gives an empty text.
std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives an empty array when the image cannot be opened.
NdArray readFrame(const std::string &name)
{
    const framekit::OpenResult r = framekit::openImage(dataFile(name));
    return r ? *r.image->array : NdArray();
}

// The pixel mean of the named frames. An empty list gives an empty array, which stands for no dark
// correction.
NdArray meanOf(const std::vector<const char *> &files)
{
    NdArray mean;
    for (const char *f : files) {
        // Summed as doubles, so that neither the range nor the rounding of the file's own pixel
        // type limits the mean.
        const NdArray a = readFrame(f).astype(DType::Float64);
        // The first frame sets the shape, and the sum relies on the new array starting at zero.
        // The loop below uses one index for both arrays, so the frames must have the same size.
        if (mean.isEmpty())
            mean = NdArray(DType::Float64, a.shape());
        // Each frame is divided before it is added: pixels of 10 and 14 from two files give 5 + 7
        // = 12.
        for (std::size_t k = 0; k < a.size(); ++k)
            mean.data<double>()[k] += a.data<double>()[k] / double(files.size());
    }
    return mean;
}

// The engine's side of one case.
struct Outcome
{
    // Empty means success. When it is set, the other members keep their empty defaults.
    std::string error = {};
    // The settings as the engine resolved them, with the default bins and range filled in, not
    // those of the case.
    IntegrationSettings settings = {};
    // x has one entry per bin of the axis; the other three have one per cell, which for a cake is
    // many more.
    std::vector<double> x = {}, intensity = {}, sigma = {}, count = {};
};

Outcome failed(std::string error)
{
    Outcome o;
    o.error = std::move(error);
    return o;
}

// Reads the case's files, sets up an Integrator for the frame's shape and makes the call that
// `kind` asks for. The parsers and the engine return either a result or an error text; the first
// error ends the run and becomes the Outcome.
Outcome runEngine(const Case &c)
{
    auto poni = parsePoni(readText(dataFile(c.poni)));
    if (auto *e = std::get_if<std::string>(&poni))
        return failed(*e);
    std::optional<Spline> spline;
    if (c.spline) {
        auto parsed = parseSpline(readText(dataFile(c.spline)));
        if (auto *e = std::get_if<std::string>(&parsed))
            return failed(*e);
        // Kept in a local because the integrator is given a pointer to it; it is declared before
        // the integrator and so outlives it.
        spline = std::get<Spline>(parsed);
    }
    // Read before the integrator is made, as its two dimensions are needed for the set-up.
    const NdArray frame = readFrame(c.frame);
    const IntegrationSettings s{.unit = c.unit,
                                .bins = c.bins,
                                .radialRange = c.range,
                                .azimuth = c.arc,
                                .split = c.split,
                                .polarization = c.polarization,
                                .solidAngle = c.solidAngle,
                                .threads = 2,
                                .incidenceT0 = c.t0};
    // A member left empty means that correction is not applied.
    Corrections corrections;
    if (c.mask)
        corrections.mask = *fromNpy(readText(dataFile(c.mask)));
    corrections.dark = meanOf(c.darks);
    if (c.flat)
        corrections.flat = readFrame(c.flat);
    auto integrator = Integrator::create(std::get<Geometry>(poni), frame.dim(0), frame.dim(1), s, corrections,
                                         spline ? &*spline : nullptr);
    if (auto *e = std::get_if<std::string>(&integrator))
        return failed(*e);
    const Integrator &engine = std::get<Integrator>(integrator);
    Outcome out;
    // Taken from the engine and not from `s`, since request and compare need the range and bins
    // actually used.
    out.settings = engine.settings();
    if (c.kind == Kind::Cake) {
        auto k = engine.cake(frame, c.abins, c.nf);
        if (auto *e = std::get_if<std::string>(&k))
            return failed(*e);
        Cake &cake = std::get<Cake>(k);
        // The radial axis serves as x; the cells are told apart by their index in compare.
        out.x = cake.radial;
        out.intensity = cake.intensity;
        out.sigma = cake.sigma;
        out.count = cake.count;
        return out;
    }
    // Both calls return a Pattern, so the two kinds share the code below. For the chi profile its
    // x is the azimuth.
    auto p = c.kind == Kind::Pattern ? engine.integrate(frame, c.nf) : engine.chiProfile(frame, c.abins, c.nf);
    if (auto *e = std::get_if<std::string>(&p))
        return failed(*e);
    Pattern &pattern = std::get<Pattern>(p);
    out.x = pattern.x;
    out.intensity = pattern.intensity;
    out.sigma = pattern.sigma;
    out.count = pattern.count;
    return out;
}

// Describes one case for the pyFAI script, with full paths and with null for what is not used. It
// needs a successful outcome, because it reads the resolved radial range without a check.
nlohmann::json request(const Case &c, const Outcome &o)
{
    const auto file = [](const char *name) { return name ? nlohmann::json(dataFile(name)) : nlohmann::json(); };
    const auto maybe = [](const std::optional<double> &v) { return v ? nlohmann::json(*v) : nlohmann::json(); };
    nlohmann::json darks = nlohmann::json::array();
    for (const char *d : c.darks)
        darks.push_back(dataFile(d));
    // Bins and range come from the outcome, so both sides fill the same bins even where the case
    // left them open; explicit_range tells the script which of the two it was. The geometry name
    // is turned into a std::string before it is compared, as two char pointers would compare by
    // address.
    return {{"poni", dataFile(c.poni)},
            {"spline", file(c.spline)},
            {"frame", dataFile(c.frame)},
            {"unit", unitTag(c.unit)},
            {"method", c.split == Split::BBox ? "bbox" : "no"},
            {"bins", o.settings.bins},
            {"abins", c.abins},
            {"range", {o.settings.radialRange->first, o.settings.radialRange->second}},
            {"explicit_range", c.range.has_value()},
            {"arc", c.arc ? nlohmann::json{c.arc->a0, c.arc->a1} : nlohmann::json()},
            {"mask", file(c.mask)},
            {"darks", darks},
            {"flat", file(c.flat)},
            {"t0", maybe(c.t0)},
            {"polarization", maybe(c.polarization)},
            {"solid_angle", c.solidAngle},
            {"nf", c.nf},
            {"pilatus", std::string(c.poni) == "g2.poni"},
            {"kind", c.kind == Kind::Pattern ? "1d"
                     : c.kind == Kind::Cake  ? "cake"
                                             : "chi"}};
}

// The difference as a share of b, the reference. The floor keeps a zero reference from dividing by
// zero: two zeros give 0, while any sizeable value against zero gives a huge number and fails.
double relative(double a, double b)
{
    return std::abs(a - b) / std::max(std::abs(b), 1e-300);
}

// Where the engine and pyFAI part beyond what pyFAI's float32 arrays explain; empty when they agree.
std::string compare(const Case &c, const Outcome &o, const PyfaiReference &ref, const std::string &prefix)
{
    const std::vector<double> x = ref.array(prefix + "_x"), in = ref.array(prefix + "_I"),
                              count = ref.array(prefix + "_count"), sigma = ref.array(prefix + "_sigma");
    std::ostringstream why;
    why << std::setprecision(12);
    // Checked first, because the loops below use one index for both sides. The comma expression
    // adds to the message and then returns its text.
    if (x.size() != o.x.size() || in.size() != o.intensity.size() || count.size() != o.count.size())
        return (why << "sizes differ: x " << o.x.size() << " vs " << x.size() << ", I " << o.intensity.size() << " vs "
                    << in.size(),
                why.str());
    const auto [r0, r1] = *o.settings.radialRange;
    const std::size_t bins = o.x.size();
    // A chi profile covers the full circle, so 36 bins are 10° wide and the axis may differ by
    // 1e-4 of that, 0.001°. The other bound used below, 2.4e-7 of x, is about two float32 steps.
    const double width = c.kind == Kind::Chi ? 360.0 / double(bins) : (r1 - r0) / double(bins);
    // pyFAI's positions are float32: at 100000 bins their rounding reaches 1e-4 of a bin.
    for (std::size_t b = 0; b < bins; ++b)
        if (std::abs(o.x[b] - x[b]) > std::max(1e-4 * width, 2.4e-7 * std::abs(x[b])))
            return (why << "x[" << b << "] " << o.x[b] << " vs " << x[b] << ", bin width " << width, why.str());

    double moved = 0, total = 0;
    for (std::size_t k = 0; k < count.size(); ++k) {
        // Half, because a pixel in another bin is missing in one and extra in the other: counts of
        // 5 and 5 against 4 and 6 differ by 2, which is one moved pixel.
        moved += std::abs(o.count[k] - count[k]) / 2;
        total += count[k];
    }
    // Pixels on a bin edge fall either way with pyFAI's float32 positions: a share that grows with the
    // number of bins, and one or two pixels on these small frames.
    const bool bbox = c.split == Split::BBox;
    // The float32 rounding grows with the position, so the larger end of the range sets the bound.
    const double xmax = std::max(std::abs(r0), std::abs(r1));
    // For a range of 10 to 90 in 150 bins the second term is 2.4e-7 * 90 / 0.533, about 4e-5, and
    // the fixed floor holds. In 100000 bins it would be 0.027, so 2.7 % of the pixels may move.
    const double edgeShare = std::max(bbox ? 1e-3 : 1e-4, 2.4e-7 * xmax / width);
    if (moved > std::max(edgeShare * total, 2.0)) {
        why << "counts differ: " << moved << " of " << total << " pixels in other bins:";
        // Lists the bins that differ, leaving out tiny differences, since split pixels give
        // fractional counts.
        for (std::size_t k = 0; k < count.size(); ++k)
            if (std::abs(o.count[k] - count[k]) > 1e-3)
                why << " [" << k << "] " << o.count[k] << " vs " << count[k];
        return why.str();
    }

    // Goes through all cells of a cake as well. The radial index runs fastest: with 40 bins, cell
    // 85 is radial bin 5 of the third azimuth row.
    for (std::size_t cell = 0; cell < in.size(); ++cell) {
        const std::size_t b = cell % bins;
        // A bin empty for pyFAI must hold zeros here. If the engine has a pixel there, it is one
        // of the moved pixels allowed above and is let through. Either way the bin is left, as
        // there is no reference value to divide by.
        if (count[cell] == 0) {
            if (o.intensity[cell] != 0 || o.sigma[cell] != 0 || !std::isfinite(o.intensity[cell]))
                if (o.count[cell] < 1e-6)
                    return (why << "empty bin " << cell << " holds " << o.intensity[cell], why.str());
            continue;
        }
        double tolI = 0, tolS = 0;
        if (!bbox) {
            // Where a pixel moved to a neighbouring bin the Poisson noise decides: compare where counts agree.
            const auto agrees = [&](std::size_t k) { return o.count[k] == count[k]; };
            // The neighbours count too: a pixel gained on one side and one lost on the other leave
            // this count unchanged but change theirs. The tests on b keep the look sideways within
            // one azimuth row.
            const bool movedHere = !agrees(cell) || (b > 0 && !agrees(cell - 1)) || (b + 1 < bins && !agrees(cell + 1));
            // On a smooth frame a moved pixel has nearly the value of its neighbours, so the
            // intensity is still compared there, with the wider 1e-4.
            if (c.content == Frame::Poisson && movedHere)
                continue;
            tolI = c.content == Frame::Smooth ? 1e-4 : 1e-6;
            // A pixel in another bin changes sigma more than I, even on a smooth frame.
            tolS = movedHere ? INFINITY : tolI;
        } else {
            // The first two radial bins get wider tolerances for both intensity and sigma.
            const bool nearBeam = b < 2;
            tolI = c.content == Frame::Smooth ? (nearBeam ? 1e-3 : 1e-5) : 2e-3;
            // The rounding of a position as a share of the bin width. For 0 to 60 in 150 bins,
            // xmax / width is 150 and the term 4.5e-5, which is more than the 1e-5 of a smooth
            // frame and so decides.
            tolS = std::max(tolI, xmax / width * 3e-7);
            if (nearBeam)
                tolS = std::max(tolS, 2e-2);
        }
        if (relative(o.intensity[cell], in[cell]) > tolI)
            return (why << "I[" << cell << "] " << o.intensity[cell] << " vs " << in[cell] << " (count "
                        << o.count[cell] << " vs " << count[cell] << ")",
                    why.str());
        // An empty sigma array from pyFAI's side means there is nothing to compare it with.
        if (!sigma.empty() && relative(o.sigma[cell], sigma[cell]) > tolS)
            return (why << "sigma[" << cell << "] " << o.sigma[cell] << " vs " << sigma[cell], why.str());
    }
    return {};
}

} // namespace

// The work is done once, in initTestCase: the engine runs every case, and a single request hands
// all of them to pyFAI. The rows then just compare. One index ties a case, its outcome, its entry
// in the request and its result arrays together, so the four must stay in step.
class TestIntegrator : public QObject
{
    Q_OBJECT

    std::vector<Outcome> m_outcomes;
    // Empty when pyFAI is not installed or its run failed; in the second case m_error holds the
    // reason.
    std::optional<PyfaiReference> m_reference;
    std::string m_error;

private slots:
    // Qt Test calls this once before the first test, so both lists are complete when the rows are
    // made.
    void initTestCase()
    {
        nlohmann::json list = nlohmann::json::array();
        for (const Case &c : cases()) {
            m_outcomes.push_back(runEngine(c));
            // A case that failed sends null in its place. Leaving it out would shift every later
            // case to the wrong answer, and its request could not be built, as it has no resolved
            // range.
            list.push_back(m_outcomes.back().error.empty() ? request(c, m_outcomes.back()) : nlohmann::json());
        }
        if (PyfaiReference::available())
            m_reference = PyfaiReference::run({{"integrations", list}}, &m_error);
    }

    // One row per case, named after it, so a single case can be run by name. The row carries just
    // the index.
    void matchesPyfai_data()
    {
        QTest::addColumn<int>("index");
        for (std::size_t k = 0; k < cases().size(); ++k)
            QTest::newRow(cases()[k].name.c_str()) << int(k);
    }

    void matchesPyfai()
    {
        QFETCH(int, index);
        const Case &c = cases()[std::size_t(index)];
        const Outcome &o = m_outcomes[std::size_t(index)];
        // Comes before the check for pyFAI, so an error of the engine fails the test even on a
        // machine where the comparison is skipped.
        QVERIFY2(o.error.empty(), o.error.c_str());
        if (!PyfaiReference::available())
            QSKIP("pyFAI is not installed");
        // pyFAI is installed at this point, so a missing reference is a failed run and not a
        // reason to skip.
        QVERIFY2(m_reference, m_error.c_str());
        const nlohmann::json &answer = m_reference->answers()["integrations"][std::size_t(index)];
        // The script's arrays are named after the position in the request, "integration0" for the
        // first case.
        const std::string why = compare(c, o, *m_reference, "integration" + std::to_string(index));
        QVERIFY2(why.empty(), why.c_str());
        // The default rules: the range from the pixels kept at set-up, the bins from the beam centre.
        if (!c.range && c.kind == Kind::Pattern) {
            // The two split methods have different extents, as one takes whole pixels and the
            // other their centres.
            const auto &extent = answer[c.split == Split::BBox ? "extent_bbox" : "extent_no"];
            const double width = (double(extent[1]) - double(extent[0])) / o.settings.bins;
            // The same rule as for the x axis in compare: 1e-4 of a bin, or the float32 rounding
            // at the upper end where that is larger.
            const double tol = std::max(1e-4 * width, 2.4e-7 * double(extent[1]));
            QVERIFY(std::abs(o.settings.radialRange->first - double(extent[0])) < tol);
            QVERIFY(std::abs(o.settings.radialRange->second - double(extent[1])) < tol);
        }
        // The comparison above used the engine's own number of bins on both sides, so the default
        // itself has to be checked here against the number worked out separately.
        if (c.bins == 0)
            QCOMPARE(o.settings.bins, int(answer["bins_default"]));
    }
};

// No GUI is needed, so the test runs without a display.
QTEST_GUILESS_MAIN(TestIntegrator)
#include "tst_integrator.moc"
