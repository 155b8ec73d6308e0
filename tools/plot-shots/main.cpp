// ombrix-plot-shots <folder>: writes plot-waxs.png and plot-saxs.png, the WAXS and SAXS result windows
// showing a synthetic result that went through compression and the client's own result decoding.
#include "compressor.h"
#include "payload.h"
#include "plot1dview.h"
#include "wplot.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <qcustomplot.h>

using namespace ombrix;

namespace {

constexpr double kPi = 3.14159265358979323846;

NdArray row(const std::vector<double> &values)
{
    return NdArray::fromValues<double>({values.size()}, values);
}

// A detector frame: rings of the given radii around the beam centre on a smooth background, Poisson
// noise, module gaps of -1 and a beam stop.
NdArray detectorFrame(std::size_t rows, std::size_t cols, const std::vector<double> &rings, double ringWidth,
                      double decay, unsigned seed)
{
    // The signed type is needed for the -1 that marks gaps. The seed fixes the noise, so repeated
    // runs with the same standard library give the same picture.
    NdArray image(DType::Int32, {rows, cols});
    std::int32_t *v = image.data<std::int32_t>();
    std::mt19937 random(seed);
    const double ci = rows * 0.45, cj = cols * 0.52;
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            const double r = std::hypot(double(i) - ci, double(j) - cj);
            // Background at the centre is 4040 and falls towards 40; each ring adds up to 300. The
            // mean stays above zero, as the Poisson distribution requires.
            double mean = 40 + 4000 * std::exp(-r / decay);
            for (double ring : rings)
                mean += 300 * std::exp(-0.5 * std::pow((r - ring) / ringWidth, 2));
            // Gaps are the last 6 rows of every 260 and the last 5 columns of every 200. The stop
            // is a disc of radius 18 with an arm just under 5 pixels to either side, running from
            // row 0 down to the centre.
            const bool gap = i % 260 >= 254 || j % 200 >= 195;
            const bool stop = r < 18 || (std::abs(double(j) - cj) < 5 && double(i) < ci);
            // A gap wins over the stop where they cross. Random numbers are drawn for exposed
            // pixels only, so moving a gap or the stop also changes the noise of the pixels after
            // it.
            v[i * cols + j] = gap ? -1 : stop ? 0 : std::poisson_distribution<std::int32_t>(mean)(random);
        }
    return image;
}

// Builds the response that payload::unpackResponseArrays decodes, with the curve as x, y and error
// in that order. The error is the square root of y with y raised to at least 1, so a point of zero
// intensity still gets an error of 1.
Json encodedResult(const std::vector<double> &x, const std::vector<double> &y, const NdArray &image,
                   const char *chiFile, double transmission)
{
    std::vector<double> e(y.size());
    for (std::size_t k = 0; k < y.size(); ++k)
        e[k] = std::sqrt(std::max(y[k], 1.0));
    Json state = Json::object();
    state["timestamp"] = 1718000000.5;
    state["chiFile"] = chiFile;
    state["transmission"] = transmission;
    state["data1d"] = Json::array({compressArray(row(x)), compressArray(row(y)), compressArray(row(e))});
    state["image"] = compressArray(image);
    return state;
}

// The curve has 1500 points from 3 to about 55.5, with noise as wide as the square root of the
// intensity. Peaks shrink with angle: the one at 12.3 rises about 1840 above the background.
Result waxsResult()
{
    std::vector<double> x, y;
    const double peaks[] = {12.3, 17.5, 21.6, 25.0, 28.1, 30.8, 35.9, 40.5, 44.8};
    std::mt19937 random(7);
    for (int k = 0; k < 1500; ++k) {
        const double tth = 3 + k * 0.035;
        double intensity = 800 * std::exp(-tth / 15) + 120;
        for (double p : peaks)
            intensity += 2500 * std::exp(-tth / 40) * std::exp(-0.5 * std::pow((tth - p) / 0.12, 2));
        x.push_back(tth);
        y.push_back(std::normal_distribution<double>(intensity, std::sqrt(intensity))(random));
    }
    // One ring per peak, in the same order, at about 10.6 pixels per unit of angle: 12.3 gives 130
    // and 44.8 gives 474. Change both lists together to keep image and curve in agreement.
    const NdArray frame = detectorFrame(1030, 1065, {130, 185, 228, 265, 297, 326, 380, 428, 474}, 2.5, 120, 1);
    return payload::unpackResponseArrays(encodedResult(x, y, frame, "/data/run42/waxs/sample_A_0042.chi", 0.81234),
                                         "waxs", "Marvek");
}

Result saxsResult()
{
    std::vector<double> x, y;
    std::mt19937 random(11);
    const double radius = 12.0; // nm
    for (int k = 0; k < 800; ++k) {
        // Evenly spaced on a logarithmic axis: k = 400 gives 0.5, ten times the start.
        const double q = 0.05 * std::pow(10.0, k * 2.0 / 800); // 0.05 to 5 nm^-1
        const double qr = q * radius;
        // The scattering amplitude of a uniform sphere, which tends to 1 for small qr. The
        // smallest qr here is 0.6, so the division is well defined. Its square has deep minima,
        // and the 2.0 added below keeps the intensity above zero there.
        const double sphere = 3 * (std::sin(qr) - qr * std::cos(qr)) / std::pow(qr, 3);
        const double intensity = 1e5 * sphere * sphere + 2.0;
        x.push_back(q);
        // The noise is 3 percent of the intensity, and the result is cut off at zero.
        y.push_back(std::max(0.0, std::normal_distribution<double>(intensity, 0.03 * intensity)(random)));
    }
    const NdArray frame = detectorFrame(981, 1043, {60, 140, 220}, 14, 60, 2);
    return payload::unpackResponseArrays(encodedResult(x, y, frame, "/data/run42/saxs/sample_A_0042.chi", 0.56), "saxs",
                                         "Marvek");
}

// Runs the event loop for the given time, so that pending layout, paint and timer events are
// handled; a plain sleep would hold them back.
void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The order matters: the window is shown, filled and replotted before mapFromPlot turns the
// cursor's plot coordinates into pixels, since that depends on the final size and axis ranges. The
// second replot and wait let the effect of the simulated mouse move be drawn before the window is
// grabbed.
bool shoot(WPlot &window, const Result &result, const QPointF &cursor, const QString &path)
{
    window.resize(760, 940);
    window.show();
    window.plot(result);
    settle(300);
    window.plot1DView->customPlot()->replot();
    window.mouseMoved1D(window.plot1DView->mapFromPlot(cursor));
    window.plot1DView->customPlot()->replot();
    settle(300);
    return window.grab().save(path, "PNG");
}

} // namespace

int main(int argc, char **argv)
{
    // Qt needs the application object before any widget is made, so it precedes even the argument
    // check.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: ombrix-plot-shots <folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    WPlot waxs(QStringLiteral("WAXS"));
    WPlot saxs(QStringLiteral("SAXS"));
    saxs.plot1DView->setLogMode(true, true); // as the main window sets up the SAXS window
    // The second picture is attempted only if the first was saved. The cursors are plot
    // coordinates: 21.6 is one of the WAXS peaks, and 0.6 lies inside the SAXS range.
    const bool ok = shoot(waxs, waxsResult(), {21.6, 900}, folder.filePath(QStringLiteral("plot-waxs.png"))) &&
                    shoot(saxs, saxsResult(), {0.6, 50}, folder.filePath(QStringLiteral("plot-saxs.png")));
    return ok ? 0 : 1;
}
