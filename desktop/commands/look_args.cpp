/*
 * Reads the layout and style records by pairing a table of field names with a callback that stores
 * one field at a time. The position of a name in its table is the index the callback switches on,
 * so table and switch have to change together. Failures come back as text through the Result.
 */
#include "desktop/commands/look_args.hpp"

#include <cstddef>

#include "desktop/commands/record_args.hpp"

namespace quorvane::desktop {
namespace {

using record_args::read_into;
using record_args::shape;

// The flag true marks profileId as required; rows and cols leave it out. Their indexes are 0, 1
// and 2, so cols is taken by the default branch of read_layout_dto.
constexpr auto layout_shape = shape<3>("GetLayoutDto", {{{"profileId", true}, {"rows"}, {"cols"}}});
// The template argument is the number of names and grows with the list. A name appended without
// its own case would fall into the default branch of read_style_dto and be written to
// background_color.
constexpr auto style_shape = shape<9>("GetStyleDto", {{{"profileId", true},
                                                       {"spacing"},
                                                       {"itemBorder"},
                                                       {"itemBorderColor"},
                                                       {"itemBorderRadius"},
                                                       {"itemBackgroundColor"},
                                                       {"itemBackgroundImage"},
                                                       {"backgroundImage"},
                                                       {"backgroundColor"}}});

}  // namespace

// The lambda has a deduced return type, so each read_into call in it must return the same type.
Result<application::GetLayoutDto, std::string> read_layout_dto(const json::Value& value) {
    return record_args::read_fields<application::GetLayoutDto>(
        value, layout_shape, [](auto& layout, std::size_t index, const json::Value& field) {
            switch (index) {
                case 0:
                    return read_into(field, layout.profile_id);
                case 1:
                    return read_into(field, layout.rows);
                // Index 2. Using default instead of a third case gives every path a return value.
                default:
                    return read_into(field, layout.cols);
            }
        });
}

// Example: itemBorderRadius is the fifth name in style_shape, so it arrives with index 4 and is
// stored in item_border_radius.
Result<application::GetStyleDto, std::string> read_style_dto(const json::Value& value) {
    return record_args::read_fields<application::GetStyleDto>(
        value, style_shape, [](auto& style, std::size_t index, const json::Value& field) {
            switch (index) {
                case 0:
                    return read_into(field, style.profile_id);
                case 1:
                    return read_into(field, style.spacing);
                case 2:
                    return read_into(field, style.item_border);
                case 3:
                    return read_into(field, style.item_border_color);
                case 4:
                    return read_into(field, style.item_border_radius);
                case 5:
                    return read_into(field, style.item_background_color);
                case 6:
                    return read_into(field, style.item_background_image);
                case 7:
                    return read_into(field, style.background_image);
                default:
                    return read_into(field, style.background_color);
            }
        });
}

}  // namespace quorvane::desktop
