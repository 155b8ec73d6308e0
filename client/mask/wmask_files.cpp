// The mask editor's files: frames and mask files opened, mask files saved and applied.
#include "framekit.h"
#include "h5stack.h"
#include "maskfile.h"
#include "prompts.h"
#include "ringroi.h"
#include "ui_wmask.h"
#include "wmask.h"
#include "wmask_parts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

using ombrix::prompts::Icon;
using namespace ombrix;
using namespace ombrix::mask;
using namespace ombrix::mask::editor;

std::string ombrix::mask::editor::localPath(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

QString ombrix::mask::editor::fileFilter(const QString &label, QLatin1String morePatterns)
{
    QString filter = label + QStringLiteral(" (");
    for (const std::string &extension : framekit::extensions())
        filter += QLatin1Char('*') + QString::fromStdString(extension) + QLatin1Char(' ');
    filter += morePatterns;
    filter += QLatin1String("*") + QLatin1String(MASK_EXT) + QLatin1Char(')');
    return filter;
}

void WMask::on_openImageButton_clicked()
{
    // Detector stacks too, of which one frame at a time is shown.
    const QString filter = fileFilter(QStringLiteral("Frames"), QLatin1String("*.h5 *.hdf5 *.nxs "));
    // One frame of a stack may be named by its address, "FILE.h5::/entry/data/data[7]".
    const QString path =
        prompts::openFile(this, QStringLiteral("Open image file"), m_folder, filter, prompts::Accept::FileOrAddress);
    if (path.isEmpty())
        return;
    const auto address = framekit::parseStackAddress(localPath(path));
    m_folder = QFileInfo(address ? QFile::decodeName(address->file.c_str()) : path).absolutePath();
    if (path.endsWith(QLatin1String(MASK_EXT))) {
        openOmbrixMask(path);
        return;
    }
    if (address) {
        openStack(path);
        return;
    }
    if (const auto error = m_doc.openFrame(localPath(path), path.toStdString(), orientation())) {
        imageError(QString::fromStdString(*error));
        return;
    }
    showOpenedFrame();
}

bool WMask::openOmbrixMask(const QString &path)
{
    if (const auto error = m_doc.open(localPath(path), path.toStdString(), QFileInfo(path).fileName().toStdString())) {
        prompts::message(this, Icon::Critical, kErrorTitle,
                         QStringLiteral("Cannot open mask: ") + QString::fromStdString(*error));
        return false;
    }
    showDocument();
    commit(QStringLiteral("Open %1").arg(QFileInfo(path).fileName()));
    return true;
}

bool WMask::writeMask(const QString &path, const raster::Thresholds &thresholds)
{
    if (const auto error = m_doc.save(localPath(path), thresholds, scatteringMaps(true))) {
        prompts::message(this, Icon::Critical, kErrorTitle,
                         QStringLiteral("Could not save mask: ") + QString::fromStdString(*error));
        return false;
    }
    emit sigMask(path);
    return true;
}

bool WMask::saveOmbrixMask(const QString &path)
{
    if (!m_doc.frame())
        return false;
    const auto thresholds = checkedThresholds();
    return thresholds && writeMask(path, *thresholds);
}

void WMask::on_applyButton_clicked()
{
    if (!m_doc.frame())
        return;
    const auto thresholds = checkedThresholds();
    if (!thresholds)
        return; // the window stays open so that the field can be mended
    // Kept after the program ends: the main window's mask field refers to it.
    const QString folder = QDir::tempPath(); // empty when the folder that TMPDIR names does not exist
    QTemporaryFile file(folder + QStringLiteral("/ombrix-mask-XXXXXX") + QLatin1String(MASK_EXT));
    file.setAutoRemove(false);
    if (!folder.isEmpty() && file.open()) {
        const QString path = file.fileName();
        file.close();
        if (writeMask(path, *thresholds)) {
            // Each Apply holds a copy of the frame: the one before goes, unless a mask field still uses it.
            if (!m_lastApplied.isEmpty() && !(m_namedByField && m_namedByField(m_lastApplied)))
                QFile::remove(m_lastApplied);
            m_lastApplied = path;
        } else {
            QFile::remove(path);
        }
    } else {
        const QString reason =
            folder.isEmpty() ? QStringLiteral("the temporary folder does not exist") : file.errorString();
        prompts::message(this, Icon::Critical, kErrorTitle, QStringLiteral("Could not save mask: ") + reason);
    }
    close();
}

void WMask::on_saveMaskButton_clicked()
{
    if (!m_doc.frame())
        return;
    const auto thresholds = checkedThresholds();
    if (!thresholds)
        return;
    QString path =
        prompts::saveFile(this, QStringLiteral("Save mask"), m_folder, QStringLiteral("Ombrix mask (*.omsk)"));
    if (path.isEmpty())
        return;
    if (!path.endsWith(QLatin1String(MASK_EXT)))
        path += QLatin1String(MASK_EXT);
    writeMask(path, *thresholds);
}
