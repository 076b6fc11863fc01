/*
 * Passes an options reply to the domain reader and returns its result unchanged, and builds a
 * board's JSON by appending to an empty string.
 */
#include "application/services/operand_options.hpp"

#include "kit/json/value.hpp"

namespace quorvane::application {

Result<std::vector<domain::OperandOption>, std::string> decode_options_reply(const json::Value& payload) {
    return domain::read_operand_options(payload);
}

std::string board_state_json(const domain::view::Board& board) {
    std::string out;
    domain::view::append_json(out, board);
    return out;
}

}  // namespace quorvane::application
