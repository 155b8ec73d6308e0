/*
 * Runs a Python script on a JSON request and hands its results to the tests. run() writes the
 * request into a new temporary folder, waits for the script and parses answers.json; array() later
 * reads .npy files from the same folder. The folder is held by a shared pointer, so it lasts as
 * long as a copy of the reference does.
 */
#include "pyfaireference.h"

#include "npy.h"

#include <fstream>
#include <memory>
#include <sstream>

#include <QProcess>

namespace ombrix::integrate::test {

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace

bool PyfaiReference::available()
{
    return !std::string(OMBRIX_PYFAI_PYTHON).empty();
}

std::optional<PyfaiReference> PyfaiReference::run(const nlohmann::json &request, std::string *error)
{
    PyfaiReference reference;
    reference.m_dir = std::make_shared<QTemporaryDir>();
    const std::string dir = reference.m_dir->path().toStdString();
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Python starts.
    std::ofstream(dir + "/request.json") << request.dump();

    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    python.start(QString::fromUtf8(OMBRIX_PYFAI_PYTHON),
                 {QString::fromUtf8(OMBRIX_PYFAI_SCRIPT), QString::fromStdString(dir + "/request.json"),
                  QString::fromStdString(dir)});
    // pyFAI takes several seconds to import on a busy machine.
    if (!python.waitForFinished(240000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        *error = "pyfai_reference.py failed: " + python.readAll().toStdString();
        return std::nullopt;
    }
    // Parsing without exceptions also covers a missing file, which reads as empty text and is
    // discarded.
    reference.m_answers = nlohmann::json::parse(readFile(dir + "/answers.json"), nullptr, false);
    if (reference.m_answers.is_discarded()) {
        *error = "pyfai_reference.py wrote no answers";
        return std::nullopt;
    }
    return reference;
}

std::vector<double> PyfaiReference::array(const std::string &name, std::vector<std::size_t> *shape) const
{
    // A missing file or another element type gives an empty vector and leaves shape untouched.
    const std::optional<NdArray> array = fromNpy(readFile(m_dir->path().toStdString() + "/" + name + ".npy"));
    if (!array || array->dtype() != DType::Float64)
        return {};
    if (shape)
        *shape = array->shape();
    return std::vector<double>(array->data<double>(), array->data<double>() + array->size());
}

std::string dataFile(const std::string &name)
{
    return std::string(OMBRIX_TEST_DATA) + "/integrate/" + name;
}

} // namespace ombrix::integrate::test
