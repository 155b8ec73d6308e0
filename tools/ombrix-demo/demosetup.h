// The demo folder: its layout, its preparation, and the settings file with which the client opens ready to run.
//
//   DIR/.ombrix-demo        marker: the folder belongs to the demo, which may empty its frame folders
//   DIR/saxs, DIR/waxs      the frames (and the server's outputs in their subfolder "processed")
//   DIR/.staging            frames being written, renamed into place when whole
//   DIR/saxs.poni, DIR/waxs.poni, DIR/saxs-mask.npy, DIR/waxs-mask.npy
//   DIR/demo.obx            the client's settings file (section "WOmbrix")
//   DIR/config              the demo client's own settings store (XDG_CONFIG_HOME of the demo client), so
//                           that the demo never reads or changes the user's remembered settings
#pragma once

#include <filesystem>
#include <string>

namespace ombrix::demo {

struct DemoLayout
{
    explicit DemoLayout(const std::filesystem::path &dir);
    std::filesystem::path dir, marker, staging, settings, clientConfig;
    std::filesystem::path saxsFrames, waxsFrames, saxsPoni, waxsPoni, saxsMask, waxsMask;
};

// The subfolder of each frame folder into which the demo settings let the server write its outputs.
inline constexpr const char *OutputSubfolder = "processed";

// Creates the folder (with its marker) or, when it holds the marker, empties the frame and staging folders of
// a previous run. A folder that exists, is not empty and has no marker is refused: the demo never deletes
// files it did not write. An empty text on success, else the reason.
std::string prepareDemoFolder(const DemoLayout &layout);

// Writes the client's settings file: both data folders, geometry files and masks, the server's address, units
// of q in nm^-1, "Monitor" normalisation, outputs into OutputSubfolder, and both plot windows open. An empty text
// or the reason.
std::string writeDemoSettings(const DemoLayout &layout, const std::string &host, int port);

// Sets the server's host and port in the demo client's own settings store (leaving its other entries, such as
// window places, as the demo client left them), so that the client connects to the demo's server as it starts,
// before the settings file is loaded. An empty text or the reason.
std::string seedClientStore(const DemoLayout &layout, const std::string &host, int port);

} // namespace ombrix::demo
