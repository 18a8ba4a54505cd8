// Raising the caller's security level from inside the door.
#pragma once

#include <cstdint>
#include <string_view>

namespace services {

// The validation password, then the new level written to door.sys; ends the
// door without a hang-up when done. 0 when it returns.
int validate_user();

// The validation level as typed: leading blanks, one sign, digits up to the
// first other byte, no digits giving 0; the low 16 bits, signed.
int16_t parse_level(std::string_view text);

}  // namespace services
