// HDF5 stacks for tests, written at test time by h5py and hdf5plugin (make_h5_fixtures.py), and what
// h5py reads back from them.
#pragma once

#include "ndarray.h"
#include "npy.h"
#include "testfiles.h"

#include <cstring>

#include <QProcess>
#include <QTemporaryDir>

namespace ombrix::test {

class H5Fixtures
{
public:
    // Writes the fixtures; error() says why when it could not (no python3, h5py or hdf5plugin).
    H5Fixtures()
    {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(OMBRIX_H5_FIXTURE_SCRIPT), m_dir.path()});
        if (!python.waitForFinished(120000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
            m_error = QStringLiteral("h5py fixtures not written: ") + QString::fromLocal8Bit(python.readAllStandardError());
    }

    const QString &error() const { return m_error; }
    std::string path(const char *name) const { return (m_dir.path() + QLatin1Char('/') + QLatin1String(name)).toStdString(); }
    // Frames (or a mask) as h5py read them: the NPY file `name`.
    NdArray expected(const char *name) const
    {
        return fromNpy(readBytes(QString::fromStdString(path(name)))).value_or(NdArray());
    }
    // Frame `k` of a stack saved as [frames, rows, columns].
    NdArray expectedFrame(const char *name, std::size_t k) const
    {
        const NdArray all = expected(name);
        const std::size_t bytes = all.nbytes() / all.dim(0);
        NdArray frame = NdArray::uninitialized(all.dtype(), {all.dim(1), all.dim(2)});
        std::memcpy(frame.mutableRawData(), static_cast<const char *>(all.rawData()) + k * bytes, bytes);
        return frame;
    }

private:
    QTemporaryDir m_dir;
    QString m_error;
};

} // namespace ombrix::test
