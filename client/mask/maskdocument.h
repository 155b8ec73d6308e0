// The mask being edited, without Qt: the frame it is drawn on (and the HDF5 stack it came from), the shapes as
// saved states, the threshold fields as typed, the base mask and the whole-mask operations, the geometry rings
// are drawn in, and the mask file's record made from all that or taken from one. The mask editor's window
// shows a document and forwards the user's actions to it; the document keeps the undo history of snapshots.
#pragma once

#include "maskarray.h"
#include "maskfile.h"
#include "maskhistory.h"
#include "masksnapshot.h"
#include "ringmaps.h"
#include "scatteringmaps.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::mask {

// A whole number as the threshold fields hold it (blanks around it, an optional sign, 32-bit range); nothing
// for an empty field, a lone sign or anything else.
std::optional<int> wholeNumber(std::string_view text);

// The beamline and job kind whose frames' orientation a frame or mask read from a file takes.
struct Orientation
{
    std::string beamline, jobKind;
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

    // The undo history. A step holds what changed since the step before; `mergeId` >= 0 lets consecutive
    // steps of one kind (typing in one field) become one. False when nothing changed.
    bool commit(std::string text, int mergeId = -1);
    // Takes the state as it is as the start of a history without steps.
    void startHistory();
    // Go back or forward one step, or to the state after `index` steps; false when there is no such step.
    bool undo();
    bool redo();
    bool goTo(std::size_t index);
    const MaskHistory &history() const { return m_history; }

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

    // The shapes' saved states, each as its item writes it; the items only show them and report edits.
    const Json &shapes() const { return m_state.shapes; }
    // Adds a shape after the others; false, and nothing added, for a state no shape takes.
    bool addShape(const Json &state);
    // Shape `index` as the user left it (its item reports each finished edit); false as addShape.
    bool setShape(std::size_t index, const Json &state);
    void removeShape(std::size_t index);
    // What the change of shape `index` since the last step is called in the history ("Move ellipse").
    std::string shapeEdit(std::size_t index) const;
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

    // The rings' scattering maps, for the frame in the document's geometry. The axes the rings need (a ring in
    // q needs no 2θ map); the maps when the rings need some and they are computed, else nothing; the same
    // computing what is missing here; what is missing as a job for another thread (empty when nothing is).
    std::vector<raster::Axis> ringAxes() const;
    const raster::ScatteringMaps *ringMaps() const;
    const raster::ScatteringMaps *ringMapsNow() const;
    std::function<void()> ringMapsJob() const;
    // Why the geometry is not usable for rings; empty when it is, or without geometry or frame.
    const std::string &geometryProblem() const;

    // The mask of the frame: shapes, `thresholds`, base mask and operations, rings in `maps` (which the
    // caller computes for the frame in the document's geometry, or nothing). Nothing without a frame.
    std::optional<NdArray> makeMask(const raster::Thresholds &thresholds, const raster::ScatteringMaps *maps) const;
    // The mask file's record of the shown frame with `mask` (made from this document) and `thresholds`.
    MaskRecord record(NdArray mask, const raster::Thresholds &thresholds) const;
    // Takes a mask file's frame (named `name`), nonzero thresholds, geometry, shapes and operations (after
    // those in place; a shape state no shape takes is left out) and base mask (added to the one in place;
    // `fileName` names it).
    void takeRecord(MaskRecord record, std::string name, const std::string &fileName);

    // Files read into the document, at paths in the file system's bytes. Each gives the reason when it
    // cannot, and the document is then unchanged.
    // The first image of the file at `path`, turned for `orientation`, shown as `name`; no stack then.
    std::optional<std::string> openFrame(const std::string &path, std::string name, const Orientation &orientation);
    // The HDF5 stack at `address` ("FILE::/path[N]", or a stack's file) with its frame N, else its first, shown.
    std::optional<std::string> openStack(const std::string &address, const Orientation &orientation);
    // Frame `index` (0-based) of the stack opened last.
    std::optional<std::string> showStackFrame(std::size_t index, const Orientation &orientation);
    // The mask of a file (nonzero = masked, or another ".omsk") added to the base mask as `name`.
    std::optional<std::string> addBaseFile(const std::string &path, const std::string &name,
                                           const Orientation &orientation);
    // The open stack's own pixel mask added to the base mask.
    bool hasDetectorMask() const;
    std::optional<std::string> addDetectorMask(const Orientation &orientation);
    // The PONI file at `path` as the geometry rings are drawn in, named `name`.
    std::optional<std::string> openGeometry(const std::string &path, std::string name);
    // The mask file at `path`, taken as takeRecord does.
    std::optional<std::string> open(const std::string &path, std::string name, const std::string &fileName);
    // Writes the mask file of the frame with its mask (rings in `maps`); the reason when it could not.
    std::optional<std::string> save(const std::string &path, const raster::Thresholds &thresholds,
                                    const raster::ScatteringMaps *maps) const;

private:
    MaskSnapshot m_state;
    MaskSnapshot m_committed; // the state after the current step
    MaskHistory m_history;
    // Made from the geometry and the frame's shape when asked for, and kept while they stay.
    mutable RingMaps m_rings;
    const RingMaps &rings() const;
};

} // namespace ombrix::mask
