#pragma once

// Names the editor host gives to files it stores for the page (exports, uploads), taken from a
// name the page suggests.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::desktop::editor {

// The most bytes a name may take on the common file systems.
inline constexpr std::size_t file_name_limit = 255;

// The most bytes of a name the page's browser is offered to save: it writes a partial file under
// the name with ".crdownload" added (and cancels the download where that does not fit), and adds
// up to " (999)" to tell it from a file of the same name already there.
inline constexpr std::size_t download_name_limit =
    file_name_limit - std::string_view(".crdownload (999)").size();

// A name a file may carry, made from `wanted`: letters and digits of every script, spaces and
// punctuation stay; separators, NUL and other control characters and broken UTF-8 become "_", as
// does a leading dot; the path's "." and ".." steps are dropped. A name longer than `limit` bytes
// loses the end of its stem, cut between whole characters, and keeps its extension. A name that
// ends in one of `file_types` (the save dialog's filter, without dots) keeps that as its extension
// even when nothing comes before it; there `fallback` stands in for the stem, as it does for an
// empty name.
[[nodiscard]] std::string portable_file_name(std::string_view wanted, std::string_view fallback,
                                             std::size_t limit = file_name_limit,
                                             const std::vector<std::string>& file_types = {});

// A Content-Disposition value that offers `name` for saving: an ASCII stand-in for old readers and
// the UTF-8 name itself.
[[nodiscard]] std::string attachment_disposition(std::string_view name);

}  // namespace quorvane::desktop::editor
