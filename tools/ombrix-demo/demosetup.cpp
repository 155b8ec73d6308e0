/*
 * Prepares a demo folder and writes the two settings files meant for the client. prepareDemoFolder
 * has to run first, as it creates the staging folder in which writeDemoSettings builds its file
 * before renaming it into place. seedClientStore makes its own folder and edits a store that may
 * already hold other entries. They take their paths from one DemoLayout and report failure as a
 * text that is empty on success.
 */
#include "demosetup.h"

#include "framefolder.h"

#include <system_error>

#include <QSettings>
#include <QString>

namespace ombrix::demo {

namespace fs = std::filesystem;

// dir is made absolute first and the other paths are built from it, so dir must stay the first
// member of the struct: members are initialised in the order of their declaration. Absolute paths
// also keep the settings file valid for a program with another working directory.
DemoLayout::DemoLayout(const fs::path &folder)
    : dir(fs::absolute(folder).lexically_normal()), marker(dir / ".ombrix-demo"), staging(dir / ".staging"),
      settings(dir / "demo.obx"), clientConfig(dir / "config"), saxsFrames(dir / "saxs"), waxsFrames(dir / "waxs"),
      saxsPoni(dir / "saxs.poni"), waxsPoni(dir / "waxs.poni"), saxsMask(dir / "saxs-mask.npy"),
      waxsMask(dir / "waxs-mask.npy")
{}

std::string prepareDemoFolder(const DemoLayout &layout)
{
    std::error_code error;
    // A missing folder, an empty one and one with the marker pass. This has to come before
    // anything is created or deleted.
    if (fs::exists(layout.dir, error) && !fs::exists(layout.marker, error) && !fs::is_empty(layout.dir, error))
        return layout.dir.string() + " is not empty and was not made by the demo; choose an empty or new folder";
    if (error)
        return "cannot look into " + layout.dir.string() + ": " + error.message();
    // A folder that already exists is no error here, so the error code is tested and not the
    // returned bool.
    fs::create_directories(layout.dir, error);
    if (error)
        return "cannot create " + layout.dir.string() + ": " + error.message();
    // Staged in the demo folder itself, because the staging folder is only created below. With the
    // marker in place before the emptying, a run that stops halfway leaves a folder that the next
    // run accepts.
    if (std::string failed = writeAtomically(layout.marker, layout.dir, "ombrix demo folder\n"); !failed.empty())
        return failed;
    // Removing the whole folders also takes the outputs in their subfolders. The settings,
    // geometry and mask files and the client's store are left alone.
    for (const fs::path &folder : {layout.saxsFrames, layout.waxsFrames, layout.staging}) {
        fs::remove_all(folder, error);
        if (!error)
            fs::create_directories(folder, error);
        if (error)
            return "cannot empty " + folder.string() + ": " + error.message();
    }
    return {};
}

std::string writeDemoSettings(const DemoLayout &layout, const std::string &host, int port)
{
    const fs::path temporary = layout.staging / "demo.obx.part";
    std::error_code error;
    // QSettings would load a leftover file and keep its old keys beside the new ones.
    fs::remove(temporary, error);
    {
        // The block ends the life of the QSettings object before the rename, so that it cannot
        // write to the temporary path afterwards.
        QSettings file(QString::fromStdString(temporary.string()), QSettings::IniFormat);
        const auto path = [](const fs::path &p) { return QString::fromStdString(p.string()); };
        file.beginGroup(QStringLiteral("WOmbrix"));
        file.setValue(QStringLiteral("host"), QString::fromStdString(host));
        file.setValue(QStringLiteral("port"), port);
        file.setValue(QStringLiteral("waxspath"), path(layout.waxsFrames));
        file.setValue(QStringLiteral("waxsPoniPath"), path(layout.waxsPoni));
        file.setValue(QStringLiteral("waxsMaskPath"), path(layout.waxsMask));
        file.setValue(QStringLiteral("saxspath"), path(layout.saxsFrames));
        file.setValue(QStringLiteral("saxsPoniPath"), path(layout.saxsPoni));
        file.setValue(QStringLiteral("saxsMaskPath"), path(layout.saxsMask));
        file.setValue(QStringLiteral("beamline1"), 1); // Marvek: the beamline with a SAXS tab
        file.setValue(QStringLiteral("outUnits1"), 1); // q in nm^-1
        file.setValue(QStringLiteral("waxsNormalization"), QStringLiteral("Monitor"));
        file.setValue(QStringLiteral("saxsDetector"), QStringLiteral("Pilatus"));
        file.setValue(QStringLiteral("waxsDetector"), QStringLiteral("Pilatus"));
        file.setValue(QStringLiteral("subdirCheckbox"), true);
        file.setValue(QStringLiteral("subdir"), QString::fromLatin1(OutputSubfolder));
        file.setValue(QStringLiteral("multicolumn"), false);
        file.setValue(QStringLiteral("saveEdf"), false);
        file.setValue(QStringLiteral("saveFolder"), path(layout.dir));
        // Both plot windows open with the settings, so the first patterns show without a click.
        file.setValue(QStringLiteral("waxsPlotOpen"), true);
        file.setValue(QStringLiteral("saxsPlotOpen"), true);
        file.endGroup();
        // setValue only changes memory; status() can tell about a failed write only after sync().
        file.sync();
        if (file.status() != QSettings::NoError)
            return "cannot write " + temporary.string();
    }
    // Staging lies inside the demo folder, so this is normally a move within one file system, and
    // a reader finds either the old settings or the complete new ones.
    fs::rename(temporary, layout.settings, error);
    if (error)
        return "cannot move " + temporary.string() + " to " + layout.settings.string() + ": " + error.message();
    return {};
}

} // namespace ombrix::demo

namespace ombrix::demo {

std::string seedClientStore(const DemoLayout &layout, const std::string &host, int port)
{
    // Where QSettings keeps organisation "Marvek", application "ombrix" under XDG_CONFIG_HOME.
    const fs::path store = layout.clientConfig / "Marvek" / "ombrix.conf";
    std::error_code error;
    fs::create_directories(store.parent_path(), error);
    if (error)
        return "cannot create " + store.parent_path().string() + ": " + error.message();
    // Opened in place and not staged: the existing entries are loaded, and only the two keys below
    // change.
    QSettings settings(QString::fromStdString(store.string()), QSettings::IniFormat);
    // The slash names the group, so this is the same key as "host" inside the group "WOmbrix" in
    // the settings file.
    settings.setValue(QStringLiteral("WOmbrix/host"), QString::fromStdString(host));
    settings.setValue(QStringLiteral("WOmbrix/port"), port);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        return "cannot write " + store.string();
    return {};
}

} // namespace ombrix::demo
