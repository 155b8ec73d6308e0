// Calibrants: the d-spacings of the standards a beamline shoots to calibrate its geometry, computed from their
// lattices and reflection conditions, or read from a user's file of d-spacings.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrix::calib {

struct Calibrant
{
    std::string name;
    std::vector<double> dSpacings; // Å, distinct, largest first: ring k of the calibrant is dSpacings[k]
};

// The names of the built-in calibrants, as pyFAI names their files ("AgBh", "LaB6", "LaB6_SRM660a", "CeO2",
// "Si_SRM640c", "alpha_Al2O3", "quartz", "TiO2" for rutile, ...).
std::vector<std::string> calibrantNames();

// The built-in calibrant `name` (compared without regard to case), its reflections down to `dMin` Å; an error
// text for an unknown name.
std::variant<Calibrant, std::string> namedCalibrant(std::string_view name, double dMin);

// A file of d-spacings in Å, one a line, the first number of each line ("#" starts a comment, blank lines are
// skipped); an error naming the line when a line holds no positive number, or when there is none at all.
// Never throws.
std::variant<Calibrant, std::string> parseDSpacings(std::string_view text, std::string name);

// A built-in name, or else the path of a ".D" file read with parseDSpacings.
std::variant<Calibrant, std::string> loadCalibrant(const std::string &nameOrPath, double dMin);

// The scattering angle 2θ (radians) of d-spacing `d` (Å) at `wavelength` (metres); NaN beyond backscattering.
double twoThetaOf(double d, double wavelength);

} // namespace ombrix::calib
