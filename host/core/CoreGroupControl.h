// The stand-in core's side of a client's peer groups: the digest a group join or leave carries.
#pragma once

#include <string>

namespace zelcore {

// The digest of a group's groupspec text: SHA-256 of its bytes as 64 lower-case hexadecimal
// digits.
std::string groupDigest(const std::string& groupspec);

}  // namespace zelcore
