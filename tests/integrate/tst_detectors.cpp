// The table of named detectors against pyFAI's detector_factory: names and aliases, pixel sizes, shapes, module
// gaps (also binned), configurations, and the frame shapes a model accepts.
#include "detectors.h"
#include "pyfaireference.h"

#include <cmath>

#include <QTest>

using namespace ombrix::integrate;
using nlohmann::json;

namespace {

// Sent to the script and to makeDetector with the same spelling. The position of a name in the
// list is the index of its answer in group 0 of answerFor.
const std::vector<std::string> kModels = {"Pilatus100k", "Pilatus200k", "Pilatus300k", "Pilatus300kw", "Pilatus1M",
                                          "Pilatus2M",   "Pilatus6M",   "Eiger500k",   "Eiger1M",      "Eiger4M",
                                          "Eiger9M",     "Eiger16M",    "Eiger2_500k", "Eiger2_1M",    "Eiger2_1MW",
                                          "Eiger2_2MW",  "Eiger2_4M",   "Eiger2_9M",   "Eiger2_16M",   "FReLoN"};

// Spellings pyFAI accepts or refuses; the table must do the same.
const std::vector<std::string> kSpellings = {
    "pilatus_1m", "Pilatus 1M",  "PILATUS1M",   "pilatus-1m", "Pilatus 300kw", "pilatus 300 kw", "Eiger 4M",
    "eiger_500k", "Eiger2 1M-W", "eiger2_1m-w", "eiger21m-w", "frelon",        "DETECTOR",       "Frelon 2k",
    "",           "Pilatus1M ",  "nonsense"};
// One binned frame to check: b1 detector rows make one frame row, and b2 detector columns make one
// frame column.
struct BinnedCase
{
    std::string model;
    std::size_t b1, b2;
};
// The factors must divide the model's shape without remainder, because the test divides the shape
// by them and expects the same factors back. For Pilatus1M, 1043 / 7 = 149 rows and 981 / 3 = 327
// columns.
const std::vector<BinnedCase> kBinned = {{"Pilatus1M", 7, 3}, {"Eiger1M", 5, 2}, {"Pilatus2M", 23, 25}};

// Configurations pyFAI accepts, as a PONI's Detector_config carries them.
const std::vector<std::pair<std::string, std::string>> kConfigs = {
    {"Detector", R"({"pixel1": 1e-4, "pixel2": 1.2e-4, "max_shape": [90, 110]})"},
    {"Detector", R"({"pixel1": 5e-5, "pixel2": 7.5e-5, "max_shape": null})"},
    {"Pilatus1M", "{}"},
    {"Pilatus1M", R"({"max_shape": [407, 487]})"},
    {"Eiger4M", R"({"pixel1": 8e-5})"},
    {"FReLoN", R"({"splineFile": null})"},
    {"Detector", ""},
};

// Filled once by initTestCase and only read afterwards. It stays empty when pyFAI is not
// available, so a test must check it before calling answerFor.
std::optional<ombrix::integrate::test::PyfaiReference> reference;

// Joins the four lists into one flat "detectors" array. The script's answers carry no group of
// their own, so a list added or moved here needs the same change in the offsets of answerFor.
json request()
{
    json detectors = json::array();
    for (const std::string &name : kModels)
        detectors.push_back({{"name", name}, {"binning", {1, 1}}});
    // No binning and no configuration here: only the name is under test, and a refused one comes
    // back as an answer with an "error" key.
    for (const std::string &name : kSpellings)
        detectors.push_back({{"name", name}});
    for (const BinnedCase &c : kBinned)
        detectors.push_back({{"name", c.model}, {"binning", {c.b1, c.b2}}});
    for (const auto &[name, config] : kConfigs)
        detectors.push_back({{"name", name}, {"config", config}});
    // The inner pair starts with a string, so nlohmann::json reads the outer braces as an object
    // with one key and not as a nested array.
    return {{"detectors", detectors}};
}

// Answers in request order: the models, then the spellings, the binned cases, the configurations.
const json &answerFor(std::size_t group, std::size_t index)
{
    // Each offset is the total length of the lists before the group. With 20 models, 17 spellings
    // and 3 binned cases they are 0, 20, 37 and 40, so answerFor(2, 1) reads answer 38.
    const std::size_t offsets[] = {0, kModels.size(), kModels.size() + kSpellings.size(),
                                   kModels.size() + kSpellings.size() + kBinned.size()};
    // Needs a filled reference, a group from 0 to 3 and an index within that group's list; an
    // index too large would land in the next group. The result refers into the stored answers and
    // is not a copy.
    return reference->answers()["detectors"][offsets[group] + index];
}

// Compares a gap mask with pyFAI's blind rows and columns (the script checks that its mask has that form).
void compareMask(const std::vector<std::uint8_t> &mask, const json &expected)
{
    // pyFAI gives no mask, or one without gaps (a single module), where the table gives an empty one.
    if (expected.is_null() || (expected["rows"].empty() && expected["cols"].empty())) {
        // A failed check in this helper returns from the helper alone, not from the test that
        // called it. The caller has to ask QTest::currentTestFailed() if it wants to react.
        QVERIFY(mask.empty());
        return;
    }
    const std::size_t rows = expected["shape"][0], cols = expected["shape"][1];
    // Must come before the loops: QCOMPARE returns on a difference, so the indexing below never
    // runs past a mask of the wrong size.
    QCOMPARE(mask.size(), rows * cols);
    std::vector<std::uint8_t> blindRow(rows, 0), blindCol(cols, 0);
    for (std::size_t i : expected["rows"])
        blindRow[i] = 1;
    for (std::size_t j : expected["cols"])
        blindCol[j] = 1;
    // Mismatches are counted and checked once, which avoids an assertion per pixel on frames of
    // millions of pixels. A pixel is blind when its row or its column is, and mask values must be
    // exactly 0 or 1 to match.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j)
            wrong += mask[i * cols + j] != (blindRow[i] | blindCol[j]);
    QCOMPARE(wrong, std::size_t(0));
}

// For names and configurations that have to be valid. An error text ends the whole test program
// through qFatal, so cases that expect a refusal call makeDetector themselves.
DetectorModel model(const std::string &name, const std::string &config = "")
{
    auto made = makeDetector(name, config);
    if (auto *error = std::get_if<std::string>(&made))
        qFatal("%s", error->c_str());
    return std::get<DetectorModel>(made);
}

} // namespace

// The tests that compare with pyFAI skip themselves when reference is empty. Bad input, frame
// shapes and models without gaps are checked against values written here, so they run without
// Python too.
class TestDetectors : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before the other slots. A missing pyFAI is no failure and just leaves
    // reference empty, while a script that fails makes this slot fail, and Qt then runs none of
    // the tests.
    void initTestCase()
    {
        if (!ombrix::integrate::test::PyfaiReference::available())
            return;
        std::string error;
        reference = ombrix::integrate::test::PyfaiReference::run(request(), &error);
        QVERIFY2(reference, error.c_str());
    }

    void namedModels_matchPyfai()
    {
        if (!reference)
            QSKIP("pyFAI is not installed");
        for (std::size_t k = 0; k < kModels.size(); ++k) {
            const json &expected = answerFor(0, k);
            const DetectorModel m = model(kModels[k]);
            QCOMPARE(m.name, expected["name"].get<std::string>());
            QCOMPARE(m.pixel1, expected["pixel1"].get<double>());
            QCOMPARE(m.pixel2, expected["pixel2"].get<double>());
            QCOMPARE(m.rows, std::size_t(expected["shape"][0]));
            QCOMPARE(m.cols, std::size_t(expected["shape"][1]));
            // rfind with position 0 is a "starts with" test. This rule is checked against the
            // name, not against an answer of pyFAI: of these models, just the Pilatus ones treat
            // negative values as invalid.
            QCOMPARE(m.negativeIsInvalid, kModels[k].rfind("Pilatus", 0) == 0);
            compareMask(gapMask(m, {1, 1}), expected["mask"]);
            // The loop goes on after a failed compareMask, and its message does not say which
            // model was meant. The failed state lasts until the test ends, so later models are
            // printed as well and the first name printed is the one to look at.
            if (QTest::currentTestFailed())
                qWarning("model %s", kModels[k].c_str());
        }
    }

    void spellings_acceptedAsByPyfai()
    {
        if (!reference)
            QSKIP("pyFAI is not installed");
        for (std::size_t k = 0; k < kSpellings.size(); ++k) {
            const json &expected = answerFor(1, k);
            const auto made = makeDetector(kSpellings[k], "");
            const std::string what = "spelling \"" + kSpellings[k] + "\"";
            // Both sides must accept or both must refuse. The text passed along names the
            // spelling, since the loop index would not show in the failure.
            QVERIFY2(expected.contains("error") == std::holds_alternative<std::string>(made), what.c_str());
            if (!expected.contains("error"))
                QVERIFY2(std::get<DetectorModel>(made).name == expected["name"].get<std::string>(), what.c_str());
        }
    }

    void binnedGapMask_matchesPyfai()
    {
        if (!reference)
            QSKIP("pyFAI is not installed");
        for (std::size_t k = 0; k < kBinned.size(); ++k) {
            const DetectorModel m = model(kBinned[k].model);
            const Binning binning{kBinned[k].b1, kBinned[k].b2};
            // Goes the way a real frame does: from a frame shape back to the binning. A Pilatus1M
            // frame of 149 x 327 must give 7 x 3 again before its mask is compared.
            const auto fitted = ombrix::integrate::fitFrameShape(m, m.rows / binning.b1, m.cols / binning.b2);
            QVERIFY(std::holds_alternative<Binning>(fitted));
            QVERIFY(std::get<Binning>(fitted) == binning);
            compareMask(gapMask(m, binning), answerFor(2, k)["mask"]);
        }
    }

    void configurations_matchPyfai()
    {
        if (!reference)
            QSKIP("pyFAI is not installed");
        for (std::size_t k = 0; k < kConfigs.size(); ++k) {
            const json &expected = answerFor(3, k);
            // An empty configuration text counts as valid, as the last entry of kConfigs shows; if
            // it were refused, model() would end the program here.
            const DetectorModel m = model(kConfigs[k].first, kConfigs[k].second);
            // pyFAI's None (no pixel size given) is the model's 0.
            QCOMPARE(m.pixel1, expected["pixel1"].is_null() ? 0.0 : expected["pixel1"].get<double>());
            QCOMPARE(m.pixel2, expected["pixel2"].is_null() ? 0.0 : expected["pixel2"].get<double>());
            // A detector without a max_shape has no shape in pyFAI and 0 rows in the model.
            if (expected["shape"].is_null()) {
                QCOMPARE(m.rows, std::size_t(0));
            } else {
                QCOMPARE(m.rows, std::size_t(expected["shape"][0]));
                QCOMPARE(m.cols, std::size_t(expected["shape"][1]));
            }
        }
        // A smaller Pilatus keeps the module rule: 407 rows are two modules and one gap.
        const DetectorModel small = model("Pilatus1M", R"({"max_shape": [407, 487]})");
        QCOMPARE(gapMask(small, {1, 1}).size(), std::size_t(407 * 487));
        // The index is row 195, column 0. A module is 195 rows high and a gap 17, so 195 + 17 +
        // 195 = 407 and row 195 is the first blind one.
        QCOMPARE(gapMask(small, {1, 1})[195 * 487], std::uint8_t(1));
    }

    // The last column is a part of the error text, not all of it, so the wording around it may
    // change without breaking the test.
    void badInput_givesErrorText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("unknown name") << "Pilatus3M"
                                      << ""
                                      << "unknown detector \"Pilatus3M\"";
        QTest::newRow("broken JSON") << "Pilatus1M"
                                     << "{\"max_shape\": [1"
                                     << "not a JSON object";
        // Valid JSON of the wrong kind must give the same message as the broken JSON above.
        QTest::newRow("JSON array") << "Detector"
                                    << "[1e-4, 1e-4]"
                                    << "not a JSON object";
        QTest::newRow("unknown key") << "Pilatus1M"
                                     << "{\"colour\": 1}"
                                     << "\"colour\"";
        QTest::newRow("text pixel size") << "Detector"
                                         << "{\"pixel1\": \"1e-4\", \"pixel2\": 1e-4}"
                                         << "pixel1";
        QTest::newRow("negative pixel size") << "Detector"
                                             << "{\"pixel1\": -1e-4, \"pixel2\": 1e-4}"
                                             << "pixel1";
        QTest::newRow("one-number shape") << "Detector"
                                          << "{\"pixel1\": 1e-4, \"pixel2\": 1e-4, \"max_shape\": [9]}"
                                          << "max_shape";
        QTest::newRow("fractional shape") << "Eiger1M"
                                          << "{\"max_shape\": [10.5, 20]}"
                                          << "max_shape";
        QTest::newRow("offset files") << "Pilatus1M"
                                      << "{\"x_offset_file\": \"x.edf\"}"
                                      << "not supported";
        QTest::newRow("spline not a name") << "FReLoN"
                                           << "{\"splineFile\": 3}"
                                           << "splineFile";
    }
    void badInput_givesErrorText()
    {
        QFETCH(QString, name);
        QFETCH(QString, config);
        QFETCH(QString, mentions);
        const auto made = makeDetector(name.toStdString(), config.toStdString());
        QVERIFY(std::holds_alternative<std::string>(made));
        QVERIFY2(std::get<std::string>(made).find(mentions.toStdString()) != std::string::npos,
                 std::get<std::string>(made).c_str());
    }

    void frameShapes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("config");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("cols");
        // A 0 here marks a shape that must be refused; b2 is then not looked at.
        QTest::addColumn<int>("b1"); // 0: refused
        QTest::addColumn<int>("b2");
        QTest::newRow("own shape") << "Pilatus1M"
                                   << "" << 1043 << 981 << 1 << 1;
        QTest::newRow("transposed") << "Pilatus1M"
                                    << "" << 981 << 1043 << 0 << 0;
        QTest::newRow("binned 7 x 3") << "Pilatus1M"
                                      << "" << 149 << 327 << 7 << 3;
        // Binning factors are whole numbers, and 981 / 980 is not one. A single missing column is
        // therefore refused and not taken as a cropped frame.
        QTest::newRow("one pixel short") << "Pilatus1M"
                                         << "" << 1043 << 980 << 0 << 0;
        QTest::newRow("twice as big") << "Pilatus1M"
                                      << "" << 2086 << 981 << 0 << 0;
        QTest::newRow("FReLoN 2 x 2") << "FReLoN"
                                      << "" << 1024 << 1024 << 2 << 2;
        QTest::newRow("FReLoN 1 x 4") << "FReLoN"
                                      << "" << 2048 << 512 << 1 << 4;
        // With no max_shape there is nothing to compare with, so a frame that is not empty passes
        // as unbinned.
        QTest::newRow("no shape: any") << "Detector"
                                       << "{\"pixel1\": 1e-4, \"pixel2\": 1e-4}" << 17 << 5 << 1 << 1;
        QTest::newRow("generic with shape")
            << "Detector"
            << "{\"pixel1\": 1e-4, \"pixel2\": 1e-4, \"max_shape\": [90, 110]}" << 45 << 55 << 2 << 2;
        // Even a detector without a shape refuses a frame with zero rows.
        QTest::newRow("empty frame") << "Detector"
                                     << "{\"pixel1\": 1e-4, \"pixel2\": 1e-4}" << 0 << 5 << 0 << 0;
    }
    void frameShapes()
    {
        QFETCH(QString, name);
        QFETCH(QString, config);
        QFETCH(int, rows);
        QFETCH(int, cols);
        QFETCH(int, b1);
        QFETCH(int, b2);
        const auto fitted =
            ombrix::integrate::fitFrameShape(model(name.toStdString(), config.toStdString()), rows, cols);
        if (b1 == 0) {
            QVERIFY(std::holds_alternative<std::string>(fitted));
            QVERIFY(!std::get<std::string>(fitted).empty());
        } else {
            QVERIFY(std::holds_alternative<Binning>(fitted));
            QCOMPARE(std::get<Binning>(fitted).b1, std::size_t(b1));
            QCOMPARE(std::get<Binning>(fitted).b2, std::size_t(b2));
        }
    }

    void modelsWithoutGaps_haveNoMask()
    {
        // The binning must not bring up a mask: a model without gaps gives an empty one at 2 x 2
        // as well.
        QVERIFY(gapMask(model("FReLoN"), {2, 2}).empty());
        QVERIFY(gapMask(model("Detector", R"({"pixel1": 1e-4, "pixel2": 1e-4, "max_shape": [9, 9]})"), {1, 1}).empty());
        // A Pilatus 100K is a single module: nothing blind.
        QVERIFY(gapMask(model("Pilatus100k"), {1, 1}).empty());
    }
};

QTEST_GUILESS_MAIN(TestDetectors)
#include "tst_detectors.moc"
