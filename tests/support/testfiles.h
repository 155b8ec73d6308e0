// The test programs' access to the files under tests/data.
#pragma once

#include <string>

#include <QFile>
#include <QString>

namespace ombrix::test {

// A file of tests/data/frames, the image files written by independent writers.
inline QString fixturePath(const QString &name)
{
    return QStringLiteral(OMBRIX_TEST_DATA "/frames/") + name;
}

// Every byte of a file; empty when it cannot be read.
inline std::string readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Writes `bytes` as the whole file at `path`; false when that fails.
inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace ombrix::test
