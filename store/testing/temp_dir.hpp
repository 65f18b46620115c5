// The store's tests take the shared temporary directory and file helpers.
#pragma once

#include "test_support/temp_dir.hpp"

namespace store::testing {

using test_support::names_in;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

}  // namespace store::testing
