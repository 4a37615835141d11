#pragma once
// base::UniqueFd is one of the owners of unique_handle.hpp.

#include "base/unique_handle.hpp"
