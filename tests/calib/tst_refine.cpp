// The least-squares refinement on 2θ: points placed on a calibrant's rings by a known geometry (through the
// engine's own inverse, pointAt) give that geometry back, with standard errors that cover the truth when the
// points are noisy; too few points, unknown rings and undetermined parameters are refused.
#include "calibrate.h"
#include "geometry.h"
#include "refine.h"

#include <cmath>
#include <numbers>
#include <random>

#include <QTest>

using namespace ombrix;
using namespace ombrix::calib;

namespace {

constexpr double kPixel = 1e-4;

integrate::Geometry truth()
{
    integrate::Geometry g;
    g.detector.name = "Detector";
    g.detector.pixel1 = g.detector.pixel2 = kPixel;
    g.dist = 0.12;
    g.poni1 = 0.051;
    g.poni2 = 0.047;
    g.rot1 = 0.08;
    g.rot2 = -0.11;
    g.rot3 = 0.4;
    g.wavelength = 0.8e-10;
    return g;
}

Calibrant lab6()
{
    return std::get<Calibrant>(namedCalibrant("LaB6", 0.4));
}

// Points every 5° on the first rings that fall on a 1000 x 1000 frame, shifted by Gaussian noise of `sigma` pixels.
std::vector<ControlPoint> pointsOn(const integrate::Geometry &g, const Calibrant &calibrant, int rings, double sigma)
{
    const integrate::Orientation orientation(g);
    const std::vector<double> tth = ringTwoThetas(calibrant, g.wavelength);
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, sigma);
    std::vector<ControlPoint> points;
    for (int k = 0; k < rings; ++k)
        for (int step = 0; step < 72; ++step) {
            const auto p = orientation.pointAt(tth[std::size_t(k)], step * std::numbers::pi / 36 - std::numbers::pi);
            if (!p)
                continue;
            const double row = (*p)[0] / kPixel - 0.5 + noise(random), col = (*p)[1] / kPixel - 0.5 + noise(random);
            if (row >= 0 && col >= 0 && row < 1000 && col < 1000)
                points.push_back({row, col, k});
        }
    return points;
}

integrate::Geometry perturbed(integrate::Geometry g)
{
    g.dist *= 1.04;
    g.poni1 += 0.0012;
    g.poni2 -= 0.0009;
    g.rot1 -= 0.02;
    g.rot2 += 0.015;
    g.rot3 -= 0.05;
    return g;
}

// The error text of a result, or "" (QVERIFY2 evaluates its message also when the check holds).
template <class T> const char *errorOf(const std::variant<T, std::string> &result)
{
    const auto *error = std::get_if<std::string>(&result);
    return error ? error->c_str() : "";
}

std::array<double, ParameterCount> valuesOf(const integrate::Geometry &g)
{
    return {g.dist, g.poni1, g.poni2, g.rot1, g.rot2, g.rot3, g.wavelength};
}

} // namespace

class TestRefine : public QObject
{
    Q_OBJECT

private slots:
    void exactPointsGiveTheGeometryBack()
    {
        const Calibrant calibrant = lab6();
        const std::vector<ControlPoint> points = pointsOn(truth(), calibrant, 8, 0.0);
        QVERIFY(points.size() > 200);
        FixedParameters fixed{};
        fixed[Wavelength] = fixed[Rot3] = true;
        const auto refined = refineGeometry(perturbed(truth()), points, calibrant, kPixel, kPixel, fixed);
        QVERIFY2(std::holds_alternative<Refinement>(refined), errorOf(refined));
        const Refinement &r = std::get<Refinement>(refined);
        const auto got = valuesOf(r.geometry), want = valuesOf(truth());
        // rot3 turns the rings about the beam, which no 2θ shows: it stays, and the rest is found.
        for (int p = 0; p < ParameterCount; ++p)
            if (p != Rot3)
                QVERIFY2(std::fabs(got[std::size_t(p)] - want[std::size_t(p)]) < 1e-9, parameterName(Parameter(p)));
        QCOMPARE(r.geometry.rot3, perturbed(truth()).rot3);
        QVERIFY(r.rmsTwoTheta < 1e-10);
    }

    // With 0.3 pixel of noise and the wavelength free, every parameter lands within four standard errors; rot3,
    // which the points do not see, has no finite one and stays.
    void standardErrorsCoverTheTruth()
    {
        const Calibrant calibrant = lab6();
        const std::vector<ControlPoint> points = pointsOn(truth(), calibrant, 12, 0.3);
        integrate::Geometry start = perturbed(truth());
        start.wavelength *= 1.002;
        const auto refined = refineGeometry(start, points, calibrant, kPixel, kPixel, FixedParameters{});
        QVERIFY(std::holds_alternative<Refinement>(refined));
        const Refinement &r = std::get<Refinement>(refined);
        const auto got = valuesOf(r.geometry), want = valuesOf(truth());
        QVERIFY(std::isinf(r.errors[Rot3]));
        QCOMPARE(r.geometry.rot3, start.rot3);
        for (int p = 0; p < ParameterCount; ++p) {
            if (p == Rot3)
                continue;
            const double error = r.errors[std::size_t(p)];
            QVERIFY2(error > 0 && std::fabs(got[std::size_t(p)] - want[std::size_t(p)]) < 4 * error,
                     parameterName(Parameter(p)));
        }
    }

    void refusals()
    {
        const Calibrant calibrant = lab6();
        std::vector<ControlPoint> points = pointsOn(truth(), calibrant, 3, 0.0);
        const FixedParameters none{};
        const auto few = refineGeometry(truth(), {points.begin(), points.begin() + 5}, calibrant, kPixel, kPixel, none);
        QVERIFY(std::holds_alternative<std::string>(few));
        points.back().ring = int(calibrant.dSpacings.size());
        QVERIFY(std::holds_alternative<std::string>(refineGeometry(truth(), points, calibrant, kPixel, kPixel, none)));
        // One ring ties the distance and the wavelength together: no fit, or none that gives the wavelength.
        const auto oneRing =
            refineGeometry(perturbed(truth()), pointsOn(truth(), calibrant, 1, 0.1), calibrant, kPixel, kPixel, none);
        const auto *ring = std::get_if<Refinement>(&oneRing);
        QVERIFY(!ring || !(ring->errors[Wavelength] < 1e-3 * truth().wavelength));
    }

    // The refit keeps rot3 and says why.
    void undeterminedRot3IsKeptWithANote()
    {
        integrate::Geometry flat = truth();
        flat.rot1 = flat.rot2 = flat.rot3 = 0;
        const Calibrant calibrant = lab6();
        Frame frame;
        frame.rows = frame.cols = 1000;
        frame.pixel1 = frame.pixel2 = kPixel;
        FixedParameters fixed{};
        fixed[Wavelength] = true;
        const auto refit = refitPoints(frame, calibrant, perturbed(flat), pointsOn(flat, calibrant, 6, 0.05), fixed);
        QVERIFY2(std::holds_alternative<Calibration>(refit), errorOf(refit));
        const Calibration &c = std::get<Calibration>(refit);
        QVERIFY(c.fixed[Rot3]);
        QCOMPARE(c.notes.size(), std::size_t(1));
        QVERIFY(std::fabs(c.geometry.dist - flat.dist) < 1e-5);
        QVERIFY(c.rmsPixels > 0.03 && c.rmsPixels < 0.1);
    }
};

QTEST_GUILESS_MAIN(TestRefine)
#include "tst_refine.moc"
