#pragma once

// The editor's arguments for writing a profile's layout and style: the same records as the
// views. Every value but the profile id may be absent; an absent value is stored as NULL.

#include "domain/profile_look.hpp"

namespace quorvane::application {

using GetLayoutDto = domain::view::Layout;
using GetStyleDto = domain::view::Style;

}  // namespace quorvane::application
