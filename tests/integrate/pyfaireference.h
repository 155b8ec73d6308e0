// Runs pyfai_reference.py (pyFAI 0.21.3, the reference of the integration engine) on a request of test cases
// and reads its answers back, so that tests compare with pyFAI's numbers computed in the same run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

namespace ombrix::integrate::test {

class PyfaiReference
{
public:
    // Whether the build found a Python with pyFAI; tests skip when it did not.
    static bool available();
    // Runs the script; nullopt, with the reason in `error`, when it fails.
    static std::optional<PyfaiReference> run(const nlohmann::json &request, std::string *error);

    // {"detectors": [...], "grids": [...], "splines": [...]}: one answer per case of the request.
    const nlohmann::json &answers() const { return m_answers; }
    // An array the script saved as <name>.npy, as float64 in row-major order; empty when it is missing.
    std::vector<double> array(const std::string &name, std::vector<std::size_t> *shape = nullptr) const;

private:
    std::shared_ptr<QTemporaryDir> m_dir;
    nlohmann::json m_answers;
};

// The path of a file of tests/data/integrate.
std::string dataFile(const std::string &name);

} // namespace ombrix::integrate::test
