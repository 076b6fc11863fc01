/*
 * Builds a fixed-shape profile document and, separately, the picture files it refers to. The two
 * halves meet only through the reference strings: the document names pictures by index modulo the
 * picture count, and the asset list makes one entry for each of those indexes. Board ids are drawn
 * anew on each call, so two documents differ in them while the rest is repeatable.
 */
#pragma once

// The large profile the transfer and press road benchmarks import: 10 boards x 40 items x
// 4 states, each item with a press trigger of nested lists, and 50 small pictures.

#include <algorithm>
#include <string>
#include <vector>

#include "application/services/transfer_service/profile_archive.hpp"
#include "kit/uuid.hpp"

namespace quorvane::bench {

inline constexpr int large_profile_boards = 10;
// Tied to the literals below: 40 items fill the 5 by 8 layout exactly, and a larger count would
// give rows past it.
inline constexpr int large_profile_items_per_board = 40;
inline constexpr int large_profile_states_per_item = 4;
inline constexpr int large_profile_pictures = 50;

inline application::TransferProfileArchive large_profile_document() {
    using namespace application;
    const auto leaf = [](const std::string& type) {
        return TransferAction{type, "system", R"({"ms":10})", true, {}};
    };
    const auto picture_at = [](int index) {
        return "/files/p" + std::to_string(index % large_profile_pictures) + ".png";
    };
    TransferProfileArchive document;
    document.name = "Bench";
    document.layout = TransferLayout{5, 8};
    document.style = TransferStyle{8, 1, "#000", 4, "#111", std::nullopt, picture_at(0), "#222"};
    for (int b = 0; b < large_profile_boards; ++b) {
        TransferBoard board{new_uuid_v4(), "Board " + std::to_string(b), picture_at(b), TransferPage{b}, {}};
        for (int i = 0; i < large_profile_items_per_board; ++i) {
            TransferItem item;
            // Row-major placement: item 39 lands at row 4, column 7, the last cell.
            item.row = i / 8;
            item.col = i % 8;
            for (int s = 0; s < large_profile_states_per_item; ++s) {
                TransferState state;
                state.name = "State " + std::to_string(s);
                state.title = TransferTitle{"Title", domain::TextAlign::Bottom, "Arial", "#fff", 14};
                // Neighbouring states share pictures: board 1, item 12, state 3 gives 55, which
                // wraps to p5.png.
                state.icon = TransferIcon{picture_at(b * large_profile_items_per_board + i + s), std::nullopt,
                                          100, std::nullopt};
                state.color = TransferColor{"#333"};
                item.states.push_back(std::move(state));
            }
            // With the trailing delay, each press trigger holds seven actions, nested up to three
            // levels deep.
            TransferAction branch{"if-else", "system", R"({"condition":{}})", true, {}};
            branch.children["then"] = {leaf("delay"), leaf("next-state")};
            branch.children["else"] = {
                leaf("delay"),
                TransferAction{"if-else", "system", std::nullopt, true, {{"then", {leaf("random-state")}}}}};
            item.triggers.push_back(TransferTrigger{"press", {branch, leaf("delay")}});
            board.items.push_back(std::move(item));
        }
        document.boards.push_back(std::move(board));
    }
    return document;
}

// 2 KiB of bytes that deflate about as a small picture does.
inline std::string large_profile_picture(int index) {
    std::string bytes;
    // Without the at / 7 term the bytes would repeat every 256; the index term gives each picture
    // a different first byte.
    for (int at = 0; at < 2048; ++at) bytes += static_cast<char>((at * 31 + index * 17 + at / 7) % 256);
    return bytes;
}

// The pictures as the archive's assets, in the order the archive keeps them.
inline std::vector<application::ArchiveAsset> large_profile_assets() {
    std::vector<application::ArchiveAsset> assets;
    for (int index = 0; index < large_profile_pictures; ++index)
        assets.push_back({"/files/p" + std::to_string(index) + ".png", large_profile_picture(index)});
    // Numeric order is not string order: p10.png sorts before p2.png.
    std::sort(assets.begin(), assets.end(), [](const auto& a, const auto& b) { return a.reference < b.reference; });
    return assets;
}

}  // namespace quorvane::bench
