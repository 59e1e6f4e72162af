#pragma once

#include <string>

namespace qv::devoes {

// A PNG picture of a round seal, `pixels` wide and high: a red ring, a five-pointed star in the
// middle and a band below it where a name would stand, on a transparent background.
std::string DrawSealPicture(int pixels);

}  // namespace qv::devoes
