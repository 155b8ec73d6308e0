// The engine's own rules, without pyFAI: PONI errors, set-up errors, identical bytes for any thread count,
// float32 against float64, the vector passes against the portable ones, the arc rule and azimuthal sectors.
#include "accumulate.h"
#include "framekit.h"
#include "integrator.h"
#include "poni.h"
#include "pyfaireference.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include <QTest>

using namespace ombrix;
using namespace ombrix::integrate;

namespace {

// Reads in binary mode, so the parser gets the bytes as they are on disk. A file that cannot be
// opened gives an empty string and no error.
std::string readText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// std::get throws when parsePoni returned an error text, so a bad data file stops the test at this
// point and not later with odd numbers.
Geometry geometry(const char *poni)
{
    return std::get<Geometry>(parsePoni(readText(test::dataFile(poni))));
}

Geometry g1()
{
    return geometry("g1.poni");
}

NdArray frame(const char *name)
{
    return *framekit::openImage(test::dataFile(name)).image->array;
}

// Builds a new integrator on every call, for the image's own shape and without corrections, so a
// changed setting takes effect on the next call. A set-up or frame error makes std::get throw;
// tests that expect errors call Integrator::create directly.
Pattern run(const IntegrationSettings &s, const NdArray &image, const Geometry &g = g1())
{
    auto integrator = Integrator::create(g, image.dim(0), image.dim(1), s, {});
    return std::get<Pattern>(std::get<Integrator>(integrator).integrate(image));
}

// Stricter than == on the values: 0.0 and -0.0 differ, while NaNs with the same bits are equal.
// The sizes are compared first, so memcmp cannot read past the shorter vector.
bool sameBytes(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

} // namespace

// Most tests compare the engine with itself: one path or setting is the reference for another. The
// expected values therefore need no outside program, but an error shared by both paths would not
// show.
class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void poniErrors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("no distance") << "PixelSize1: 1e-4\nPixelSize2: 1e-4\nPoni1: 0.01\n"
                                     << "PONI: no Distance";
        QTest::newRow("no pixel size") << "Distance: 0.1\n"
                                       << "PONI: no pixel size";
        // Without the colon the line is not read as a key, so PixelSize1 is missing. The message
        // gives that as the main error and adds the unreadable line as the likely cause.
        QTest::newRow("garbled line") << "PixelSize1 1e-4\nPixelSize2: 1e-4\nDistance: 0.1\n"
                                      << "PONI: no pixel size; line 1 cannot be read: \"PixelSize1 1e-4\"";
        QTest::newRow("binary bytes") << "# x\n\n\x7f"
                                         "ELF\x01\x02\n"
                                      << "PONI: no pixel size; line 3 cannot be read: \"?ELF??\"";
        QTest::newRow("bad number") << "PixelSize1: 1e-4\nPixelSize2: 1e-4\nDistance: 0.1\nRot1: abc\n"
                                    << "PONI: rot1 is not a number: \"abc\"";
        QTest::newRow("negative distance") << "PixelSize1: 1e-4\nPixelSize2: 1e-4\nDistance: -0.1\n"
                                           << "PONI: the distance must be positive";
        QTest::newRow("unknown detector") << "poni_version: 2\nDetector: Nonesuch\nDetector_config: {}\nDist: 1\n"
                                          << "PONI: unknown detector \"Nonesuch\"";
    }
    void poniErrors()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const auto parsed = parsePoni(text.toStdString());
        QVERIFY(std::holds_alternative<std::string>(parsed));
        // The whole text is compared, so a change of wording in the parser has to be made in the
        // table too.
        QCOMPARE(QString::fromStdString(std::get<std::string>(parsed)), error);
    }

    void poniKeysIgnoreCaseAndComments()
    {
        // The comment line holds a complete "Distance: 9". If it were parsed, dist could become 9
        // instead of 2.5. The pixel size checked below appears nowhere in the text and comes from
        // the named detector.
        const auto parsed = parsePoni("# comment: Distance: 9\nDETECTOR: Pilatus1M\nDIST: 2.5\nponi1: 0.08\n"
                                      "Wavelength: 1e-10\nSplineFile: /x/y.spline\n");
        QVERIFY(std::holds_alternative<Geometry>(parsed));
        const Geometry &g = std::get<Geometry>(parsed);
        QCOMPARE(g.dist, 2.5);
        QCOMPARE(g.poni1, 0.08);
        QCOMPARE(g.detector.pixel1, 172e-6);
        QCOMPARE(g.splineFile, std::string("/x/y.spline"));
        QVERIFY(g.detector.negativeIsInvalid);
    }

    void setupErrors_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("q without wavelength") << 0;
        QTest::newRow("start >= stop") << 1;
        QTest::newRow("mask of another shape") << 2;
        QTest::newRow("frame of another shape") << 3;
        QTest::newRow("bins beyond 100000") << 4;
        QTest::newRow("shape the detector cannot have") << 5;
    }
    // Each case changes one thing in a set-up that otherwise works, so the error can only come
    // from that change. The expected outcome is any error text that is not empty.
    void setupErrors()
    {
        QFETCH(int, which);
        Geometry g = g1();
        IntegrationSettings s;
        Corrections c;
        std::size_t rows = 90, cols = 110;
        if (which == 0)
            g.wavelength = 0;
        if (which == 1)
            s.radialRange = std::pair{5.0, 5.0};
        // The mask is the frame's shape transposed. Both have 9900 pixels, so a check of the pixel
        // count alone would let it through.
        if (which == 2)
            c.mask = NdArray(DType::Int8, {110, 90});
        if (which == 4)
            s.bins = 100001;
        if (which == 5)
            rows = 91;
        auto integrator = Integrator::create(g, rows, cols, s, c);
        // This set-up is valid and create must succeed. The shape of the frame is known only at
        // integrate, which has to return the error; again the pixel count is right and the shape
        // is not.
        if (which == 3) {
            const auto p = std::get<Integrator>(integrator).integrate(NdArray(DType::Int32, {110, 90}));
            QVERIFY(std::holds_alternative<std::string>(p));
            return;
        }
        QVERIFY(std::holds_alternative<std::string>(integrator));
        QVERIFY(!std::get<std::string>(integrator).empty());
    }

    // Any thread count gives the same bytes; float64 per-pixel data agrees with float32 within 1e-6.
    void deterministicAcrossThreads_data()
    {
        QTest::addColumn<int>("split");
        QTest::newRow("no split") << int(Split::None);
        QTest::newRow("bbox") << int(Split::BBox);
    }
    void deterministicAcrossThreads()
    {
        QFETCH(int, split);
        // The Pilatus frame is large enough to be cut into many chunks.
        const NdArray image = frame("g2_rings.cbf");
        const Geometry g = geometry("g2.poni");
        // One thread gives the reference result that the other thread counts must reproduce.
        IntegrationSettings s{.split = Split(split), .polarization = 0.95, .threads = 1};
        const Pattern one = run(s, image, g);
        for (int threads : {2, 3, 0}) {
            s.threads = threads;
            const Pattern other = run(s, image, g);
            QVERIFY(sameBytes(one.intensity, other.intensity));
            QVERIFY(sameBytes(one.sigma, other.sigma));
            QVERIFY(sameBytes(one.count, other.count));
        }
        s.doublePrecision = true;
        const Pattern wide = run(s, image, g);
        // The tolerance is relative to the float64 result: a bin of 0 must match exactly, and a
        // NaN in either pattern fails because comparisons with NaN are false.
        for (std::size_t b = 0; b < one.intensity.size(); ++b)
            QVERIFY(std::abs(wide.intensity[b] - one.intensity[b]) <= 1e-6 * std::abs(wide.intensity[b]));
    }

    // Pixels at all bits set of an integer frame, left out, give the bytes of the same pixels as NaN in a float64
    // frame; counted, they change the pattern.
    void saturationLeftOutAsNaN_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("split");
        for (DType type : {DType::UInt16, DType::Int32, DType::UInt32})
            for (Split split : {Split::None, Split::BBox})
                QTest::addRow("%s, %s", dtypeName(type), split == Split::BBox ? "bbox" : "no split")
                    << int(type) << int(split);
    }
    void saturationLeftOutAsNaN()
    {
        QFETCH(int, type);
        QFETCH(int, split);
        NdArray image = frame("g1_rings.edf").astype(DType(type));
        // Made from the converted image and not from the file's data, so both frames hold the same
        // values even where the conversion to an integer type changed them.
        NdArray blanked = image.astype(DType::Float64);
        dispatchDType(image.dtype(), [&](auto tag) {
            using T = decltype(tag);
            // The dispatch compiles this lambda for other types too. The condition keeps out
            // floating types and bool, for which make_unsigned does not exist.
            if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
                for (std::size_t k = 7; k < image.size(); k += 97) {
                    // All bits set is 65535 for uint16 and -1 for int32. Going through the
                    // unsigned type gives the pattern for both kinds.
                    image.data<T>()[k] = static_cast<T>(~std::make_unsigned_t<T>(0));
                    blanked.data<double>()[k] = std::numeric_limits<double>::quiet_NaN();
                }
        });
        const IntegrationSettings s{.split = Split(split), .threads = 1};
        const Integrator engine = std::get<Integrator>(Integrator::create(g1(), image.dim(0), image.dim(1), s, {}));
        const Pattern want = std::get<Pattern>(engine.integrate(blanked));
        const Pattern left = std::get<Pattern>(engine.integrate(image, 1.0, Saturation::LeftOut));
        QVERIFY(sameBytes(left.intensity, want.intensity));
        QVERIFY(sameBytes(left.sigma, want.sigma));
        QVERIFY(sameBytes(left.count, want.count));
        // Guards against an empty test: if the marked pixels fell outside the pattern, the checks
        // above would pass without showing anything. By default saturated pixels count, so the
        // intensities must differ.
        QVERIFY(!sameBytes(std::get<Pattern>(engine.integrate(image)).intensity, want.intensity));
    }

    // The window pass adds every bin's terms in the order the portable loop does, whatever way the bins go: up
    // and down rows, jumps, pixels wider than the window, bins at both ends, pixels left out, unusable values of
    // frames read 8 at a time (float32, int32) or one by one (uint8).
    void bboxPassesGiveTheSameBytes_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("type");
        for (bool dark : {false, true}) {
            QTest::addRow("rising, dark %d", dark) << 0 << dark << int(DType::Float32);
            QTest::addRow("falling to bin 0, dark %d", dark) << 1 << dark << int(DType::Float32);
            QTest::addRow("random bins, spans up to 9 and a few of 16-23, dark %d", dark)
                << 2 << dark << int(DType::Float32);
        }
        QTest::newRow("random bins, int32 negatives and saturation left out") << 2 << true << int(DType::Int32);
        QTest::newRow("rising, uint8 saturation left out") << 0 << false << int(DType::UInt8);
    }
    void bboxPassesGiveTheSameBytes()
    {
        // Without the vector instructions there is no second pass to compare, so the test is
        // skipped and not passed.
        if (!hasVectorPasses())
            QSKIP("this processor has no AVX-512F");
        QFETCH(int, layout);
        QFETCH(bool, dark);
        QFETCH(int, type);
        constexpr std::uint32_t bins = 64;
        constexpr std::size_t pixels = 6000;
        // The tables that the set-up would compute are filled by hand, which gives control over
        // the bins each pixel touches. Only the fields these passes need are set.
        Integrator::Impl impl{Geometry{}};
        impl.rows = 1;
        impl.cols = pixels;
        PixelValues<float> values;
        // The fixed seed makes every run use the same bins, weights and values, so a failure can
        // be repeated.
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> unit(0.f, 1.f);
        // Every 89th value unusable: NaN, or all bits set (-1 for int32).
        const bool floating = DType(type) == DType::Float32;
        NdArray raw(DType::Float64, {1, pixels});
        for (std::size_t k = 0; k < pixels; ++k) {
            // Spans are 3 or 4 unless the layout is random. First bins rise from 0 to 59 in layout
            // 0 and fall from 60 to 0 in layout 1, where a span of 4 from bin 60 ends exactly at
            // bin 63, the last one.
            std::uint32_t span = 3 + k % 2, first = 0;
            if (layout == 0)
                first = std::uint32_t(k / 3 % (bins - 4));
            else if (layout == 1)
                first = std::uint32_t(bins - 4 - k / 3 % (bins - 3));
            else
                span = k % 50 == 3 ? 16 + rng() % 8 : 1 + rng() % 9, first = rng() % (bins - span + 1);
            // A pixel that is left out still gets a span, weights and a dark value, since all
            // these vectors share the pixel index.
            impl.first.push_back(k % 97 == 5 ? Integrator::Impl::kNone : first);
            impl.span.push_back(span);
            values.wFirst.push_back(unit(rng));
            values.wLast.push_back(unit(rng));
            values.wMiddle.push_back(unit(rng));
            values.dark.push_back(dark ? unit(rng) * 10 : 0.f);
            const double value = floating ? unit(rng) * 100 - 5 : std::round(unit(rng) * 100);
            raw.data<double>()[k] = k % 89 != 7                   ? value
                                    : floating                    ? std::numeric_limits<double>::quiet_NaN()
                                    : DType(type) == DType::UInt8 ? 255.0
                                                                  : -1.0;
        }
        // An empty vector, not one full of zeros, means that there is no dark.
        if (!dark)
            values.dark.clear();
        impl.f32 = values;
        // Gets nothing but impl, so the bins, spans and weights must be in place before this call.
        packWindowRecords(impl);
        const NdArray frame = raw.astype(DType(type));
        const FrameRules rules{.negativeIsInvalid = !floating, .saturationLeftOut = !floating};
        Sums portable, window;
        for (Sums *sums : {&portable, &window}) {
            // Both passes start from zeros and have the same padding behind the last bin. The
            // padding is part of the later comparison, so the passes must agree there too.
            sums->signal.assign(bins + kSumPadding, 0.0);
            sums->variance.assign(bins + kSumPadding, 0.0);
        }
        // Two chunks into the same sums, as a thread that takes two chunks in turn does; the first ends inside a
        // block of 8 values.
        for (auto [begin, end] : {std::pair<std::size_t, std::size_t>{0, 2500}, {2500, pixels}}) {
            accumulateBBox(BBoxPass::Portable, impl, values, frame, rules, begin, end, portable);
            accumulateBBox(BBoxPass::Window, impl, values, frame, rules, begin, end, window);
        }
        // Floating-point sums depend on the order of the additions, so equal bytes show that the
        // window pass keeps the portable order within each bin.
        QVERIFY(sameBytes(portable.signal, window.signal));
        QVERIFY(sameBytes(portable.variance, window.variance));
        QCOMPARE(window.invalid, portable.invalid);
        // Makes sure that the unusable values were really met; two empty lists would also compare
        // equal.
        QVERIFY(!portable.invalid.empty());
    }

    // The no-split vector pass adds each pixel's terms in pixel order as the portable loop does, for every frame
    // type it reads in vectors and the unusable values of each: runs of one bin, jumps, pixels left out, a block of
    // 8 cut by a chunk's end.
    void noSplitPassesGiveTheSameBytes_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("saturationLeftOut");
        QTest::newRow("float32") << int(DType::Float32) << false << false;
        QTest::newRow("float32, dark") << int(DType::Float32) << true << false;
        QTest::newRow("float64, dark") << int(DType::Float64) << true << false;
        QTest::newRow("int32, negatives and saturation left out") << int(DType::Int32) << false << true;
        QTest::newRow("int32, saturation counted") << int(DType::Int32) << true << false;
        QTest::newRow("uint32, saturation left out") << int(DType::UInt32) << false << true;
        QTest::newRow("int16, saturation left out") << int(DType::Int16) << false << true;
        QTest::newRow("uint16, saturation left out") << int(DType::UInt16) << true << true;
    }
    void noSplitPassesGiveTheSameBytes()
    {
        if (!hasVectorPasses())
            QSKIP("this processor has no AVX-512F");
        QFETCH(int, type);
        QFETCH(bool, dark);
        QFETCH(bool, saturationLeftOut);
        constexpr std::uint32_t bins = 64;
        // Not a multiple of 8: 6001 = 750 * 8 + 1. The first chunk below ends at 2503 = 312 * 8 +
        // 7, again inside a block.
        constexpr std::size_t pixels = 6001;
        Integrator::Impl impl{Geometry{}};
        PixelValues<float> values;
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> unit(0.f, 1.f);
        // Every 131st pixel holds the type's unusable value: NaN or -inf, all bits set (-1 for signed types).
        const bool floating = DType(type) == DType::Float32 || DType(type) == DType::Float64;
        const double saturated = DType(type) == DType::UInt16   ? 65535.0
                                 : DType(type) == DType::UInt32 ? 4294967295.0
                                                                : -1.0;
        NdArray raw(DType::Float64, {1, pixels});
        for (std::size_t k = 0; k < pixels; ++k) {
            // The first 3000 pixels stay 7 at a time in one bin, and pixel 448 = 7 * 64 starts
            // again at bin 0. The rest jump at random, so neighbouring pixels may or may not share
            // a bin.
            const std::uint32_t bin = k < 3000 ? std::uint32_t(k / 7 % bins) : std::uint32_t(rng() % bins);
            impl.first.push_back(k % 97 == 5 ? Integrator::Impl::kNone : bin);
            // Drawn even when the case has no dark, so the random bins and values are the same
            // with and without it.
            values.dark.push_back(unit(rng) * 10);
            double value = std::round(unit(rng) * 2000 - 10);
            if (k % 131 == 11)
                value = !floating ? saturated : k % 2 ? std::numeric_limits<double>::quiet_NaN() : -HUGE_VAL;
            raw.data<double>()[k] = value;
        }
        if (!dark)
            values.dark.clear();
        const NdArray frame = raw.astype(DType(type));
        const FrameRules rules{.negativeIsInvalid = saturationLeftOut, .saturationLeftOut = saturationLeftOut};
        Sums portable, vector;
        for (Sums *sums : {&portable, &vector}) {
            sums->signal.assign(bins + kSumPadding, 0.0);
            sums->variance.assign(bins + kSumPadding, 0.0);
        }
        for (auto [begin, end] : {std::pair<std::size_t, std::size_t>{0, 2503}, {2503, pixels}}) {
            accumulateNoSplit(false, impl, values, frame, rules, begin, end, portable);
            accumulateNoSplit(true, impl, values, frame, rules, begin, end, vector);
        }
        QVERIFY(sameBytes(portable.signal, vector.signal));
        QVERIFY(sameBytes(portable.variance, vector.variance));
        QCOMPARE(vector.invalid, portable.invalid);
        // Integers with saturation counted are the one case in which nothing is unusable. NaN and
        // infinity are invalid whatever the rules say, so floating frames must fill the list even
        // with both rules off.
        QCOMPARE(portable.invalid.empty(), !saturationLeftOut && !floating);
    }

    // An arc runs upwards from a0 to a1 and includes both ends. When a1 is below a0 it passes 180:
    // 160..-160 is 160..200, and chi -175 is 185, inside. Likewise 90..45 is 90..405, which holds
    // 0 as 360 but not 60 as 420.
    void arcRule_data()
    {
        QTest::addColumn<double>("a0");
        QTest::addColumn<double>("a1");
        QTest::addColumn<double>("chi");
        QTest::addColumn<bool>("inside");
        QTest::newRow("equal ends: full") << 30.0 << 30.0 << -100.0 << true;
        QTest::newRow("-90..-0.0 holds 0") << -90.0 << -0.0 << 0.0 << true;
        QTest::newRow("-90..-0.0 holds -90") << -90.0 << -0.0 << -90.0 << true;
        QTest::newRow("-90..-0.0 not 10") << -90.0 << -0.0 << 10.0 << false;
        QTest::newRow("160..-160 crosses 180") << 160.0 << -160.0 << -175.0 << true;
        QTest::newRow("160..-160 not 0") << 160.0 << -160.0 << 0.0 << false;
        QTest::newRow("90..45 is 315 degrees") << 90.0 << 45.0 << 0.0 << true;
        QTest::newRow("90..45 not 60") << 90.0 << 45.0 << 60.0 << false;
    }
    void arcRule()
    {
        QFETCH(double, a0);
        QFETCH(double, a1);
        QFETCH(double, chi);
        QFETCH(bool, inside);
        QCOMPARE(onArc(Arc{a0, a1}, chi), inside);
    }

    // Sectors of a step cover the circle once; their counts add up to the whole pattern's.
    void sectorsCoverTheCircle()
    {
        const auto arcs = sectorArcs(10, 90);
        QCOMPARE(arcs.size(), std::size_t(4));
        // Ends are not wrapped back into one turn: the arcs start at 10, 100, 190 and 280, and the
        // last one ends at 370.
        QCOMPARE(arcs[3].a1, 370.0);
        // A step of 100 does not divide the circle, so the last sector is cut to 310..370.
        // Mirroring changes the signs and swaps the ends, giving -370..-310.
        const auto mirrored = sectorArcs(10, 100, true);
        QCOMPARE(mirrored.size(), std::size_t(4));
        QCOMPARE(mirrored[3].a0, -370.0);
        QCOMPARE(mirrored[3].a1, -310.0);

        const NdArray image = frame("g1_rings.edf");
        // The fixed radial range gives the whole pattern and the sectors the same bins, so that
        // their counts can be added bin by bin.
        IntegrationSettings s{.bins = 50, .radialRange = std::pair{5.0, 60.0}};
        const Pattern whole = run(s, image);
        std::vector<double> sum(whole.count.size());
        for (const Arc &arc : arcs) {
            s.azimuth = arc;
            const Pattern part = run(s, image);
            for (std::size_t b = 0; b < sum.size(); ++b)
                sum[b] += part.count[b];
        }
        double moved = 0;
        for (std::size_t b = 0; b < sum.size(); ++b)
            moved += std::abs(sum[b] - whole.count[b]);
        QVERIFY(moved <= 2); // only pixels exactly on a sector edge could count twice
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
