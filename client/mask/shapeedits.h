// What the undo history calls a change of the shapes: the shape's noun by its saved "type", and the verb of
// an edit found by comparing the state before with the state after.
#pragma once

#include "wire.h"

#include <string>

namespace ombrix::mask {

// "polygon", "circle", "rectangle", "ring" or "ellipse".
std::string shapeNoun(const std::string &type);
// "Invert", "Edit" (a ring's bounds), "Turn", "Resize", "Reshape" or "Move", then the shape's noun.
std::string shapeEditText(const Json &before, const Json &after);

} // namespace ombrix::mask
