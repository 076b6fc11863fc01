#pragma once

// The records of the profile layout and style commands, read from their argument as
// record_args.hpp describes. Each failure is the text the rejection carries after the argument's
// name.

#include <string>

#include "application/dto/profile_dto.hpp"
#include "kit/json/value.hpp"
#include "kit/result.hpp"

namespace quorvane::desktop {

// "profileId" (required), "rows", "cols".
[[nodiscard]] Result<application::GetLayoutDto, std::string> read_layout_dto(const json::Value& value);
// "profileId" (required) and the eight style values, each absent or null for none.
[[nodiscard]] Result<application::GetStyleDto, std::string> read_style_dto(const json::Value& value);

}  // namespace quorvane::desktop
