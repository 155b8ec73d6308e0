/*
 * Fits a detector geometry to control points by damped least squares on their 2θ residuals.
 * refineGeometry packs the geometry into an array ordered as the Parameter enum, moves it by steps
 * that solve obtains from the damped normal equations, and unpacks each trial to measure its
 * residuals. A step is kept if the cost does not rise, so the accepted cost falls or stays level.
 * The undamped normal equations then yield the standard errors. pixelResiduals is separate and
 * converts residuals already in radians to distances on the frame.
 */
#include "refine.h"

#include "geometry.h"

#include <cmath>

namespace ombrix::calib {

namespace {

using Vector = std::array<double, ParameterCount>;
using Matrix = std::array<Vector, ParameterCount>;

// The order must match the Parameter enum, as withParameters reads the array back by those
// indices.
Vector parametersOf(const integrate::Geometry &g)
{
    return {g.dist, g.poni1, g.poni2, g.rot1, g.rot2, g.rot3, g.wavelength};
}

// The geometry is taken by value, so whatever is not refined, such as the detector, carries over
// from the one passed in.
integrate::Geometry withParameters(integrate::Geometry g, const Vector &x)
{
    g.dist = x[Distance];
    g.poni1 = x[Poni1];
    g.poni2 = x[Poni2];
    g.rot1 = x[Rot1];
    g.rot2 = x[Rot2];
    g.rot3 = x[Rot3];
    g.wavelength = x[Wavelength];
    return g;
}

// The finite-difference step of each parameter: a small fraction of its scale (metres, radians).
double stepOf(int p, const Vector &x)
{
    switch (p) {
    case Distance:
        // The lower limit of 1e-3 keeps the step from vanishing at tiny distances; at 0.2 m the
        // step is 2e-8 m.
        return 1e-7 * std::max(std::fabs(x[Distance]), 1e-3);
    case Wavelength:
        // The wavelength step is purely relative: at 1e-10 m it is 1e-17 m, whereas a step like
        // those of the other parameters would dwarf the value itself.
        return 1e-7 * std::fabs(x[Wavelength]);
    case Poni1:
    case Poni2:
        return 1e-8;
    default:
        return 1e-7;
    }
}

// Solves (a) y = b for a symmetric positive definite `a` restricted to the free parameters by Cholesky; false
// when `a` is not positive definite there.
bool solve(Matrix a, Vector b, const FixedParameters &fixed, Vector &y)
{
    const int n = ParameterCount;
    // Factors a into L Lᵀ, with L overwriting the lower triangle. Both a and b are copies and
    // serve as workspace, so the caller's matrix survives for another try with different damping.
    for (int j = 0; j < n; ++j) {
        if (fixed[j])
            continue;
        double diagonal = a[j][j];
        for (int k = 0; k < j; ++k)
            if (!fixed[k])
                diagonal -= a[j][k] * a[j][k];
        // Written as a negation so that a pivot that is not a number fails too.
        if (!(diagonal > 1e-300))
            return false;
        a[j][j] = std::sqrt(diagonal);
        for (int i = j + 1; i < n; ++i) {
            if (fixed[i])
                continue;
            double s = a[i][j];
            for (int k = 0; k < j; ++k)
                if (!fixed[k])
                    s -= a[i][k] * a[j][k];
            a[i][j] = s / a[j][j];
        }
    }
    // Forward substitution for L z = b, with z replacing b in place.
    for (int i = 0; i < n; ++i) {
        if (fixed[i])
            continue;
        double s = b[i];
        for (int k = 0; k < i; ++k)
            if (!fixed[k])
                s -= a[i][k] * b[k];
        b[i] = s / a[i][i];
    }
    // Back substitution with Lᵀ, read from the lower triangle as a[k][i]. Fixed parameters get 0,
    // so adding the solution to the current values leaves them unchanged.
    for (int i = n - 1; i >= 0; --i) {
        if (fixed[i]) {
            y[i] = 0;
            continue;
        }
        double s = b[i];
        for (int k = i + 1; k < n; ++k)
            if (!fixed[k])
                s -= a[k][i] * y[k];
        y[i] = s / a[i][i];
    }
    return true;
}

double sumOfSquares(const std::vector<double> &r)
{
    double s = 0;
    for (double v : r)
        s += v * v;
    return s;
}

} // namespace

const char *parameterName(Parameter p)
{
    static const char *const names[] = {"dist", "poni1", "poni2", "rot1", "rot2", "rot3", "wavelength"};
    return names[p];
}

std::vector<double> twoThetaAt(const integrate::Geometry &geometry, const std::vector<ControlPoint> &points,
                               double pixel1, double pixel2)
{
    const integrate::Orientation orientation(geometry);
    std::vector<double> out(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto [p1, p2] = detectorPosition(points[i], pixel1, pixel2);
        out[i] = integrate::Orientation::twoTheta(orientation.lab(p1, p2));
    }
    return out;
}

std::vector<double> twoThetaResiduals(const integrate::Geometry &geometry, const std::vector<ControlPoint> &points,
                                      const Calibrant &calibrant, double pixel1, double pixel2)
{
    std::vector<double> residuals = twoThetaAt(geometry, points, pixel1, pixel2);
    // The ring's own 2θ depends on the wavelength, which is how the wavelength enters the fit.
    // Ring indices are not checked here; refineGeometry does that before its first call.
    for (std::size_t i = 0; i < points.size(); ++i)
        residuals[i] -= twoThetaOf(calibrant.dSpacings[std::size_t(points[i].ring)], geometry.wavelength);
    return residuals;
}

std::vector<double> pixelResiduals(const integrate::Geometry &geometry, const std::vector<ControlPoint> &points,
                                   const std::vector<double> &residuals, double pixel1, double pixel2)
{
    const integrate::Orientation o(geometry);
    const auto tth = [&](double row, double col) {
        return integrate::Orientation::twoTheta(o.lab((row + 0.5) * pixel1, (col + 0.5) * pixel2));
    };
    std::vector<double> out(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const ControlPoint &p = points[i];
        // Central differences over one pixel give the slope of 2θ in radians per pixel. A residual
        // of 0.001 rad where the slope is 0.0005 rad per pixel is 2 pixels. At the beam centre
        // both differences can cancel, and the lower limit below then prevents a division by zero.
        const double g1 = tth(p.row + 0.5, p.col) - tth(p.row - 0.5, p.col);
        const double g2 = tth(p.row, p.col + 0.5) - tth(p.row, p.col - 0.5);
        out[i] = residuals[i] / std::max(std::hypot(g1, g2), 1e-300);
    }
    return out;
}

std::variant<Refinement, std::string> refineGeometry(const integrate::Geometry &start,
                                                     const std::vector<ControlPoint> &points,
                                                     const Calibrant &calibrant, double pixel1, double pixel2,
                                                     const FixedParameters &requested)
{
    // This copy later gains the parameters the points do not determine, while requested stays as
    // given; comparing the two at the end tells an error of 0 from an infinite one.
    FixedParameters fixed = requested;
    int free = 0;
    for (bool f : fixed)
        free += !f;
    // There must be strictly more points than free parameters, since the variance below divides by
    // their difference: six free parameters need at least seven points.
    if (points.size() <= std::size_t(free))
        return std::string("too few control points for the parameters to refine");
    for (const ControlPoint &point : points)
        if (point.ring < 0 || std::size_t(point.ring) >= calibrant.dSpacings.size())
            return std::string("a control point names a ring the calibrant does not have");

    Vector x = parametersOf(start);
    const auto residualsAt = [&](const Vector &at) {
        return twoThetaResiduals(withParameters(start, at), points, calibrant, pixel1, pixel2);
    };
    const auto finite = [](const std::vector<double> &r) {
        for (double v : r)
            if (!std::isfinite(v))
                return false;
        return true;
    };
    std::vector<double> r = residualsAt(x);
    // A start with non-finite residuals has no usable cost to compare trials against, so the fit
    // ends here.
    if (!finite(r))
        return std::string("the fit does not converge: a ring lies beyond backscattering");
    double cost = sumOfSquares(r);

    const std::size_t n = points.size();
    std::vector<Vector> jacobian(n);
    Matrix normal{};
    double damping = 1e-3;
    int iteration = 0;
    bool converged = false;
    // The normal equations are set up in scaled parameters (lengths in units of the distance, the wavelength
    // relative to itself), so that their rows compare and an unseen parameter shows as an empty row.
    const double lengthScale = std::max(std::fabs(start.dist), 1e-3);
    const Vector scale = {lengthScale, lengthScale, lengthScale, 1.0, 1.0, 1.0, std::fabs(start.wavelength)};
    for (; iteration < 200 && !converged; ++iteration) {
        for (int p = 0; p < ParameterCount; ++p) {
            if (fixed[p])
                continue;
            const double h = stepOf(p, x);
            Vector plus = x, minus = x;
            plus[p] += h;
            minus[p] -= h;
            const std::vector<double> rp = residualsAt(plus), rm = residualsAt(minus);
            // Multiplying the derivative by the scale makes it a derivative in the scaled
            // parameter; the solved step is multiplied by the same scale again when the trial is
            // formed.
            for (std::size_t i = 0; i < n; ++i)
                jacobian[i][p] = (rp[i] - rm[i]) / (2 * h) * scale[p];
        }
        Vector gradient{};
        normal = Matrix{};
        for (std::size_t i = 0; i < n; ++i)
            for (int a = 0; a < ParameterCount; ++a) {
                if (fixed[a])
                    continue;
                // The minus sign makes this the right-hand side -Jᵀr, so the solution points
                // downhill.
                gradient[a] -= jacobian[i][a] * r[i];
                for (int b = 0; b <= a; ++b)
                    if (!fixed[b])
                        normal[a][b] += jacobian[i][a] * jacobian[i][b];
            }
        for (int a = 0; a < ParameterCount; ++a)
            for (int b = 0; b < a; ++b)
                normal[b][a] = normal[a][b];

        // A parameter the points do not see at all (rot3, which turns the rings about the beam) has an empty
        // row: it stays where it is.
        FixedParameters still = fixed;
        // The test is relative to the largest diagonal entry, and 1e-12 there means a sensitivity
        // about a million times smaller. It is repeated from fixed in each iteration, so a
        // parameter unseen at one geometry may move again at the next.
        double largest = 0;
        for (int a = 0; a < ParameterCount; ++a)
            largest = std::max(largest, normal[a][a]);
        for (int a = 0; a < ParameterCount; ++a)
            still[a] = still[a] || !(normal[a][a] > 1e-12 * largest);
        bool stepped = false;
        // Only the damping changes between tries, so the normal equations are reused. From the
        // initial 1e-3, tenfold increases allow about 15 tries before the search gives up.
        while (damping < 1e12) {
            Matrix damped = normal;
            // Little damping leaves nearly the full Gauss-Newton step; much damping shortens it
            // and turns it towards the downhill direction.
            for (int a = 0; a < ParameterCount; ++a)
                damped[a][a] *= 1 + damping;
            Vector delta{};
            if (!solve(damped, gradient, still, delta)) {
                damping *= 10;
                continue;
            }
            Vector trial = x;
            for (int a = 0; a < ParameterCount; ++a)
                trial[a] += delta[a] * scale[a];
            std::vector<double> rt = residualsAt(trial);
            const double trialCost = sumOfSquares(rt);
            // A trial must be physical, finite and no worse than the current one. Equal cost is
            // accepted, and it then counts as converged.
            if (trial[Distance] > 0 && trial[Wavelength] > 0 && finite(rt) && trialCost <= cost) {
                // This has to be evaluated before cost is overwritten below, as it compares the
                // old cost with the new. The absolute limit ends a practically perfect fit, where
                // a relative gain means little.
                converged = cost - trialCost <= 1e-10 * cost || trialCost < 1e-30;
                x = trial;
                r = std::move(rt);
                cost = trialCost;
                damping = std::max(damping / 10, 1e-9);
                stepped = true;
                break;
            }
            damping *= 10;
        }
        if (!stepped)
            converged = true; // no smaller cost in any direction: a minimum within rounding
        // Parameters that stood still are dropped for good at this point, so the error calculation
        // leaves them out of the matrix and marks them as undetermined.
        if (converged)
            fixed = still;
    }
    if (!converged)
        return std::string("the fit does not converge");

    Refinement result;
    result.geometry = withParameters(start, x);
    result.iterations = iteration;
    result.rmsTwoTheta = std::sqrt(cost / double(n));
    // Standard errors: the diagonal of σ² (JᵀJ)⁻¹ with σ² the residual variance per degree of freedom.
    const double variance = cost / double(n - std::size_t(free));
    for (int p = 0; p < ParameterCount; ++p) {
        if (requested[p])
            continue;
        if (fixed[p]) {
            result.errors[p] = HUGE_VAL;
            continue;
        }
        // Solving against a unit vector yields column p of the inverse, whose entry p is the
        // wanted diagonal element. The matrix is the one set up in the last iteration, before its
        // final step, and the scale brings the result back to metres or radians.
        Vector unit{}, column{};
        unit[p] = 1;
        // A parameter the points leave undetermined has no finite error; the caller decides what to do.
        result.errors[p] = solve(normal, unit, fixed, column) && std::isfinite(column[p])
                               ? std::sqrt(std::max(0.0, variance * column[p])) * scale[p]
                               : HUGE_VAL;
    }
    result.residuals = std::move(r);
    return result;
}

} // namespace ombrix::calib
