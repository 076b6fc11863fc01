#pragma once

// Name comparison without regard to letter case, beyond ASCII: the full lower-case mapping of
// the Unicode standard (one character may become several; a capital sigma ending a word becomes
// the final small sigma).

#include <string>
#include <string_view>

namespace quorvane::state {

// The text with every character lower-cased by its full, language-neutral mapping. Ill-formed
// UTF-8 is carried through unchanged.
[[nodiscard]] std::string full_lower_case(std::string_view text);

}  // namespace quorvane::state
