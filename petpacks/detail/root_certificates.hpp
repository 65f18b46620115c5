// The public web root certificates the pet-service client trusts, as one PEM
// bundle compiled into the program (taken from the build machine's Debian
// ca-certificates bundle), so the running system's certificate store is never read.
#pragma once

#include <cstddef>

namespace petpacks::detail {

extern const unsigned char BUILT_IN_ROOT_CERTIFICATES[];
extern const std::size_t BUILT_IN_ROOT_CERTIFICATES_SIZE;

}  // namespace petpacks::detail
