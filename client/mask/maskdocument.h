// The mask being edited, without Qt: the frame it is drawn on (and the HDF5 stack it came from), the shapes as
// saved states, the threshold fields as typed, the base mask and the whole-mask operations, the geometry rings
// are drawn in, and the mask file's record made from all that or taken from one. The mask editor's window
// shows a document and forwards the user's actions to it; each undo step keeps a snapshot of it.
#pragma once

#include "maskarray.h"
#include "maskfile.h"
#include "maskops.h"
#include "ndarray.h"
#include "scatteringmaps.h"
#include "wire.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framekit {
class FrameStack;
}

namespace ombrix::mask {

// A whole number as the threshold fields hold it (blanks around it, an optional sign, 32-bit range); nothing
// for an empty field, a lone sign or anything else.
std::optional<int> wholeNumber(std::string_view text);

// Everything the mask is made from. Arrays are shared, not copied: a snapshot of a 16M-pixel frame costs no
// more than its record.
struct MaskSnapshot
{
    Json shapes = Json::array(); // saved shape states, in list order
    std::string lessText, moreText;
    bool lessTicked = false, moreTicked = false;
    std::vector<raster::MaskOperation> operations;
    std::optional<NdArray> base; // int8, 1 = masked, the frame's shape
    std::string baseName;        // the files it was made from, ", " between them
    std::optional<NdArray> frame;
    std::string frameName; // what the frame was opened from; empty without a frame
    std::string poni;      // the rings' geometry
    std::string poniName;
    // The HDF5 stack the frame comes from, and its index there (-1: not from a stack).
    std::shared_ptr<const framekit::FrameStack> stack;
    std::string stackPath;
    int stackFrame = -1;

    // Arrays are the same when they share their elements (a snapshot copied from another), so that a frame
    // opened again counts as a change.
    bool operator==(const MaskSnapshot &other) const;
};

class MaskDocument
{
public:
    enum class Field
    {
        None,
        Less,
        More
    };

    const MaskSnapshot &snapshot() const { return m_state; }
    void restore(MaskSnapshot snapshot) { m_state = std::move(snapshot); }

    const std::optional<NdArray> &frame() const { return m_state.frame; }
    const std::string &frameName() const { return m_state.frameName; }
    // Shows a 2-D `frame`; false for anything else. A base mask of another shape goes with the old frame.
    bool setFrame(NdArray frame, std::string name);
    // The frame, its stack, the shapes, the base mask and the operations go; thresholds and geometry stay.
    void clear();

    void setStack(std::shared_ptr<const framekit::FrameStack> stack, std::string path);
    void setStackFrame(int index) { m_state.stackFrame = index; }
    const std::shared_ptr<const framekit::FrameStack> &stack() const { return m_state.stack; }
    const std::string &stackPath() const { return m_state.stackPath; }
    int stackFrame() const { return m_state.stackFrame; }

    const Json &shapes() const { return m_state.shapes; }
    void setShapes(Json states) { m_state.shapes = std::move(states); }
    // The shapes as the mask is made from them; a state no shape would take is left out.
    std::vector<raster::Shape> maskShapes() const;

    // The threshold fields: their texts and ticks as the user left them.
    void setLessText(std::string text) { m_state.lessText = std::move(text); }
    void setMoreText(std::string text) { m_state.moreText = std::move(text); }
    void setLessTicked(bool on) { m_state.lessTicked = on; }
    void setMoreTicked(bool on) { m_state.moreTicked = on; }
    // The thresholds of the ticked fields; one whose text is no whole number is left unset.
    raster::Thresholds typedThresholds() const;
    // The first ticked field whose text is no whole number: a mask cannot be written while there is one.
    Field unfinishedField() const;

    const std::optional<NdArray> &base() const { return m_state.base; }
    const std::string &baseName() const { return m_state.baseName; }
    // Adds `mask` (nonzero = masked, the frame's shape) to the base mask as `name`; the reason when it cannot.
    std::optional<std::string> addBase(const NdArray &mask, const std::string &name);
    const std::vector<raster::MaskOperation> &operations() const { return m_state.operations; }
    void applyOperation(raster::MaskOperation operation) { m_state.operations.push_back(operation); }

    const std::string &poni() const { return m_state.poni; }
    const std::string &poniName() const { return m_state.poniName; }
    void setGeometry(std::string poni, std::string name);

    // The mask of the frame: shapes, `thresholds`, base mask and operations, rings in `maps` (which the
    // caller computes for the frame in the document's geometry, or nothing). Nothing without a frame.
    std::optional<NdArray> makeMask(const raster::Thresholds &thresholds, const raster::ScatteringMaps *maps) const;
    // The mask file's record of the shown frame with `mask` (made from this document) and `thresholds`.
    MaskRecord record(NdArray mask, const raster::Thresholds &thresholds) const;
    // Takes a mask file's frame (named `name`), nonzero thresholds, geometry, operations (after those listed)
    // and base mask (added to the one in place; `fileName` names it). Its shapes are the caller's to add.
    void takeRecord(MaskRecord record, std::string name, const std::string &fileName);

    // Reads the mask file at `path` (the file system's bytes) into the document as takeRecord does; the file's
    // shape states, for the caller to add, or why it could not be read (the document is then unchanged).
    ReadResult<Json> open(const std::string &path, std::string name, const std::string &fileName);
    // Writes the mask file of the frame with its mask (rings in `maps`); the reason when it could not.
    std::optional<std::string> save(const std::string &path, const raster::Thresholds &thresholds,
                                    const raster::ScatteringMaps *maps) const;

private:
    MaskSnapshot m_state;
};

} // namespace ombrix::mask
