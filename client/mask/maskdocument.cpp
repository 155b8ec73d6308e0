/*
 * Holds the mask's parts in one snapshot, m_state, which the editing methods change without adding
 * to the history. commit compares it with m_committed, the state after the current step, and
 * pushes both as one step; undo and redo set both to a stored snapshot. For output, the shapes'
 * saved states become raster shapes, the rings among them tell which maps are needed, and makeMask
 * joins them with the frame, thresholds, base mask and operations. record packs the result for a
 * file, and takeRecord merges such a record back in.
 */
#include "maskdocument.h"

#include "shapeedits.h"
#include "shapestate.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <utility>
#include <variant>

namespace ombrix::mask {

namespace {

// Compares buffer address, shape and type, not the pixels, so comparing snapshots stays cheap;
// equal pixels in two separate buffers count as a change.
bool sameArray(const std::optional<NdArray> &a, const std::optional<NdArray> &b)
{
    if (!a || !b)
        return !a && !b;
    return a->rawData() == b->rawData() && a->shape() == b->shape() && a->dtype() == b->dtype();
}

std::string shapeText(const NdArray::Shape &shape)
{
    return shape.size() == 2 ? std::to_string(shape[0]) + " x " + std::to_string(shape[1]) : "not 2-D";
}

} // namespace

std::optional<int> wholeNumber(std::string_view text)
{
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    // from_chars takes a minus but no plus, so the plus is dropped here. "+-5" has to be refused
    // at this point, or the rest would be read as -5.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Parsing has to reach the end of the text: "12a" stops after 12 and gives nothing, as do an
    // empty text and a value beyond int. " +12 " gives 12.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

bool MaskSnapshot::operator==(const MaskSnapshot &o) const
{
    return shapes == o.shapes && lessText == o.lessText && moreText == o.moreText && lessTicked == o.lessTicked &&
           moreTicked == o.moreTicked && operations == o.operations && sameArray(base, o.base) &&
           baseName == o.baseName && sameArray(frame, o.frame) && frameName == o.frameName && poni == o.poni &&
           poniName == o.poniName && stack == o.stack && stackPath == o.stackPath && stackFrame == o.stackFrame;
}

bool MaskDocument::setFrame(NdArray frame, std::string name)
{
    if (frame.ndim() != 2)
        return false; // frames and mask files only give 2-D arrays; nothing else can be masked
    // The base mask has to fit the frame: one of 512 x 512 goes when a 1024 x 1024 frame comes,
    // while one of the same shape stays. The shapes are kept either way.
    if (m_state.base && m_state.base->shape() != frame.shape()) {
        m_state.base.reset();
        m_state.baseName.clear();
    }
    m_state.frame = std::move(frame);
    m_state.frameName = std::move(name);
    return true;
}

void MaskDocument::clear()
{
    // The history is left alone, so a commit afterwards makes the clearing a step that can be
    // undone.
    m_state.frame.reset();
    m_state.frameName.clear();
    setStack(nullptr, {});
    m_state.shapes = Json::array();
    m_state.operations.clear();
    m_state.base.reset();
    m_state.baseName.clear();
}

bool MaskDocument::commit(std::string text, int mergeId)
{
    if (m_state == m_committed)
        return false;
    // exchange hands out the last committed state as the step's "before" and stores the present
    // one, so the next step starts where this one ends.
    MaskSnapshot before = std::exchange(m_committed, m_state);
    m_history.push({std::move(text), std::move(before), m_state, mergeId});
    return true;
}

void MaskDocument::startHistory()
{
    m_history.clear();
    m_committed = m_state;
}

bool MaskDocument::undo()
{
    const MaskSnapshot *back = m_history.undo();
    // Both copies are set, so a commit right after finds no difference and adds no step. Edits not
    // yet committed are dropped.
    if (back)
        m_state = m_committed = *back;
    return back != nullptr;
}

bool MaskDocument::redo()
{
    const MaskSnapshot *forward = m_history.redo();
    if (forward)
        m_state = m_committed = *forward;
    return forward != nullptr;
}

bool MaskDocument::goTo(std::size_t index)
{
    // index counts done steps, so count() itself is valid; going from 5 to 2 undoes three. Beyond
    // count() the redo loop below would never end.
    if (index > m_history.count())
        return false;
    while (m_history.index() > index)
        undo();
    while (m_history.index() < index)
        redo();
    return true;
}

void MaskDocument::setStack(std::shared_ptr<const framekit::FrameStack> stack, std::string path)
{
    m_state.stack = std::move(stack);
    // The member is tested because the parameter has been moved from. The frame number goes back
    // to -1, so a caller that shows a frame sets it after this call.
    m_state.stackPath = m_state.stack ? std::move(path) : std::string();
    m_state.stackFrame = -1;
}

raster::Thresholds MaskDocument::typedThresholds() const
{
    raster::Thresholds thresholds;
    if (m_state.lessTicked)
        if (const auto less = wholeNumber(m_state.lessText))
            thresholds.less = *less;
    if (m_state.moreTicked)
        if (const auto more = wholeNumber(m_state.moreText))
            thresholds.more = *more;
    return thresholds;
}

MaskDocument::Field MaskDocument::unfinishedField() const
{
    if (m_state.lessTicked && !wholeNumber(m_state.lessText))
        return Field::Less;
    if (m_state.moreTicked && !wholeNumber(m_state.moreText))
        return Field::More;
    return Field::None;
}

std::optional<std::string> MaskDocument::addBase(const NdArray &mask, const std::string &name)
{
    if (!m_state.frame)
        return std::string("there is no frame to add it to");
    if (mask.shape() != m_state.frame->shape())
        return "the mask is " + shapeText(mask.shape()) + " pixels and the frame " + shapeText(m_state.frame->shape()) +
               ": a mask added under the shapes needs the frame's shape";
    NdArray base = m_state.base ? *m_state.base : NdArray(DType::Int8, m_state.frame->shape());
    // Types other than Int8 are compared as double, so 0.5, -1 and NaN all mask their pixel; the |
    // in the loop keeps what was masked before.
    const NdArray nonzero = mask.dtype() == DType::Int8 ? mask : mask.astype(DType::Float64);
    if (nonzero.dtype() == DType::Int8) {
        raster::addMasked(nonzero, base);
    } else {
        std::int8_t *b = base.data<std::int8_t>();
        const double *v = nonzero.data<double>();
        for (std::size_t k = 0; k < base.size(); ++k)
            b[k] = static_cast<std::int8_t>(b[k] | (v[k] != 0));
    }
    m_state.base = std::move(base);
    m_state.baseName = m_state.baseName.empty() ? name : m_state.baseName + ", " + name;
    return std::nullopt;
}

void MaskDocument::setGeometry(std::string poni, std::string name)
{
    m_state.poni = std::move(poni);
    m_state.poniName = std::move(name);
}

bool MaskDocument::addShape(const Json &state)
{
    auto canonical = canonicalState(state);
    // canonicalState's result is stored, not the caller's JSON. Moving the value out leaves the
    // optional engaged, so has_value still tells whether the state was accepted.
    if (canonical)
        m_state.shapes.push_back(std::move(*canonical));
    return canonical.has_value();
}

bool MaskDocument::setShape(std::size_t index, const Json &state)
{
    auto canonical = canonicalState(state);
    if (canonical && index < m_state.shapes.size())
        m_state.shapes[index] = std::move(*canonical);
    return canonical && index < m_state.shapes.size();
}

void MaskDocument::removeShape(std::size_t index)
{
    if (index < m_state.shapes.size())
        m_state.shapes.erase(m_state.shapes.begin() + static_cast<std::ptrdiff_t>(index));
}

std::string MaskDocument::shapeEdit(std::size_t index) const
{
    const Json &after = m_state.shapes.at(index);
    // An index past the committed list is a shape added since the last step, with no earlier state
    // to compare. Shapes are matched by position, so the text fits only while none before this one
    // was removed since then.
    if (index >= m_committed.shapes.size())
        return "Change " + shapeNoun(after.value("type", std::string()));
    return shapeEditText(m_committed.shapes[index], after);
}

std::vector<raster::Shape> MaskDocument::maskShapes() const
{
    std::vector<raster::Shape> shapes;
    shapes.reserve(m_state.shapes.size());
    // A skipped state leaves no gap, so positions here can differ from those in shapes().
    for (const Json &state : m_state.shapes)
        if (auto shape = shapeFromState(state))
            shapes.push_back(std::move(*shape));
    return shapes;
}

const RingMaps &MaskDocument::rings() const
{
    const std::optional<NdArray> &frame = m_state.frame;
    // The source is set on each call, so the setters need not tell m_rings about a new frame or
    // geometry. Without a frame it gets an empty geometry and size 0 x 0.
    m_rings.setSource(frame ? m_state.poni : std::string(), frame ? frame->dim(0) : 0, frame ? frame->dim(1) : 0);
    return m_rings;
}

std::vector<raster::Axis> MaskDocument::ringAxes() const
{
    std::vector<raster::Axis> axes;
    const auto need = [&](raster::Axis axis) {
        // An axis is listed once: two rings in the same unit, one of them also limited in chi,
        // give two axes.
        if (std::find(axes.begin(), axes.end(), axis) == axes.end())
            axes.push_back(axis);
    };
    for (const raster::Shape &shape : maskShapes())
        if (const auto *ring = std::get_if<raster::Ring>(&shape.geometry)) {
            if (ring->radial)
                need(ring->unit);
            if (ring->chi)
                need(raster::Axis::ChiDeg);
        }
    return axes;
}

const raster::ScatteringMaps *MaskDocument::ringMaps() const
{
    const std::vector<raster::Axis> axes = ringAxes();
    // A null result means either that no map is needed or that some are not computed yet; ringAxes
    // tells which.
    return axes.empty() ? nullptr : rings().ready(axes);
}

const raster::ScatteringMaps *MaskDocument::ringMapsNow() const
{
    const std::vector<raster::Axis> axes = ringAxes();
    return axes.empty() ? nullptr : rings().now(axes);
}

std::function<void()> MaskDocument::ringMapsJob() const
{
    const std::vector<raster::Axis> axes = ringAxes();
    return axes.empty() ? std::function<void()>() : rings().job(axes);
}

const std::string &MaskDocument::geometryProblem() const
{
    return rings().problem();
}

std::optional<NdArray> MaskDocument::makeMask(const raster::Thresholds &thresholds,
                                              const raster::ScatteringMaps *maps) const
{
    if (!m_state.frame)
        return std::nullopt;
    raster::Layers layers;
    // The layers point into m_state.base instead of copying it, so they hold only while the
    // document stays unchanged, as it does during the call below.
    layers.base = m_state.base ? &*m_state.base : nullptr;
    layers.operations = m_state.operations;
    layers.maps = maps;
    return raster::makeMaskArray(*m_state.frame, maskShapes(), thresholds, layers);
}

MaskRecord MaskDocument::record(NdArray mask, const raster::Thresholds &thresholds) const
{
    MaskRecord record;
    record.mask = std::move(mask);
    record.less = thresholds.less;
    record.more = thresholds.more;
    record.roi = m_state.shapes;
    if (m_state.frame)
        record.frame = *m_state.frame;
    for (raster::MaskOperation operation : m_state.operations)
        record.operations.emplace_back(raster::operationName(operation));
    record.base = m_state.base;
    record.poni = m_state.poni;
    return record;
}

void MaskDocument::takeRecord(MaskRecord record, std::string name, const std::string &fileName)
{
    // The record's frame belongs to no stack, so the open one goes. setFrame then drops a base
    // mask that does not fit the new frame, before the merge at the end.
    setStack(nullptr, {});
    setFrame(std::move(record.frame), std::move(name)); // stored corrected: no second correction
    // A threshold of 0 or none leaves the field as it was.
    if (record.less.value_or(0) != 0)
        m_state.lessText = std::to_string(*record.less);
    if (record.more.value_or(0) != 0)
        m_state.moreText = std::to_string(*record.more);
    if (!record.poni.empty())
        setGeometry(std::move(record.poni), fileName);
    // A state of an unknown class, or whose geometry cannot be rebuilt, is left out; the others load.
    for (const Json &state : record.roi)
        addShape(state);
    for (const std::string &operation : record.operations)
        if (const auto known = raster::operationByName(operation))
            m_state.operations.push_back(*known);
    if (record.base) {
        // addMasked writes into its second argument, so the union is gathered in the record's
        // array, which then replaces m_state.base. A base mask of another shape is replaced
        // without being joined.
        if (m_state.base && m_state.base->shape() == record.base->shape())
            raster::addMasked(*m_state.base, *record.base);
        m_state.base = std::move(record.base);
        m_state.baseName = fileName;
    }
}

} // namespace ombrix::mask
