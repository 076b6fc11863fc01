#pragma once

// The two JSON entries of a profile archive: the manifest and the profile document with every
// record it nests. Written indented (two blanks a level, every key on every record, absent values
// as null); read strictly, with each failure's position ("missing field `items` at line 9
// column 5").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/text_align.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

inline constexpr std::string_view profile_archive_format = "quorvane-profile";
inline constexpr std::uint32_t profile_archive_version = 1;

struct TransferManifest {
    std::string format;
    std::uint32_t version = 0;
    friend bool operator==(const TransferManifest&, const TransferManifest&) = default;
};

struct TransferLayout {
    std::optional<std::int32_t> rows;
    std::optional<std::int32_t> cols;
    friend bool operator==(const TransferLayout&, const TransferLayout&) = default;
};

struct TransferStyle {
    std::optional<std::int32_t> spacing;
    std::optional<std::int32_t> item_border;
    std::optional<std::string> item_border_color;
    std::optional<std::int32_t> item_border_radius;
    std::optional<std::string> item_background_color;
    std::optional<std::string> item_background_image;
    std::optional<std::string> background_image;
    std::optional<std::string> background_color;
    friend bool operator==(const TransferStyle&, const TransferStyle&) = default;
};

struct TransferPage {
    std::int32_t position = 0;
    friend bool operator==(const TransferPage&, const TransferPage&) = default;
};

struct TransferTitle {
    std::optional<std::string> value;
    std::optional<domain::TextAlign> align;
    std::optional<std::string> font;
    std::optional<std::string> color;
    std::optional<std::int32_t> size;
    friend bool operator==(const TransferTitle&, const TransferTitle&) = default;
};

struct TransferIcon {
    std::string path;
    std::optional<std::string> color;
    std::optional<std::int32_t> scale;
    std::optional<std::string> mode;
    friend bool operator==(const TransferIcon&, const TransferIcon&) = default;
};

struct TransferColor {
    std::optional<std::string> value;
    friend bool operator==(const TransferColor&, const TransferColor&) = default;
};

struct TransferState {
    std::optional<std::string> name;
    std::optional<TransferTitle> title;
    std::optional<TransferIcon> icon;
    std::optional<TransferColor> color;
    // The state's uuid in the exporting installation, so that the actions naming a state by uuid
    // can be pointed at the new state on import. Absent in archives that do not carry it.
    std::optional<std::string> uuid;
    friend bool operator==(const TransferState&, const TransferState&) = default;
};

struct TransferAction {
    std::string type;
    std::string group;
    std::optional<std::string> settings;
    bool enabled = true;
    std::unordered_map<std::string, std::vector<TransferAction>> children;
    friend bool operator==(const TransferAction&, const TransferAction&) = default;
};

struct TransferTrigger {
    std::string type;
    std::vector<TransferAction> actions;
    friend bool operator==(const TransferTrigger&, const TransferTrigger&) = default;
};

struct TransferEventSubscription {
    std::string group;
    std::string kind;
    std::optional<std::string> settings;
    friend bool operator==(const TransferEventSubscription&, const TransferEventSubscription&) = default;
};

struct TransferEvent {
    std::string name;
    bool enabled = true;
    std::optional<std::string> settings;
    std::vector<TransferEventSubscription> subscriptions;
    std::vector<TransferAction> actions;
    friend bool operator==(const TransferEvent&, const TransferEvent&) = default;
};

struct TransferItem {
    std::int32_t row = 0;
    std::int32_t col = 0;
    std::vector<TransferState> states;
    std::vector<TransferTrigger> triggers;
    std::vector<TransferEvent> events;
    friend bool operator==(const TransferItem&, const TransferItem&) = default;
};

struct TransferBoard {
    std::string uuid;
    std::optional<std::string> name;
    std::optional<std::string> icon;
    std::optional<TransferPage> page;
    std::vector<TransferItem> items;
    friend bool operator==(const TransferBoard&, const TransferBoard&) = default;
};

struct TransferProfileArchive {
    std::string name;
    std::optional<TransferLayout> layout;
    std::optional<TransferStyle> style;
    std::vector<TransferBoard> boards;
    friend bool operator==(const TransferProfileArchive&, const TransferProfileArchive&) = default;
};

// The indented JSON text of an entry; nothing follows the final "}".
[[nodiscard]] std::string write_transfer_manifest(const TransferManifest& manifest);
[[nodiscard]] std::string write_transfer_document(const TransferProfileArchive& document);

// Reads a whole entry. The failure is the reader's message followed by " at line L column C".
// Arrays and objects nest at most 127 levels deep.
[[nodiscard]] Result<TransferManifest, std::string> read_transfer_manifest(std::string_view text);
[[nodiscard]] Result<TransferProfileArchive, std::string> read_transfer_document(std::string_view text);

}  // namespace quorvane::application
