/*
 * Turns the JSON text of one client frame into a typed message or the error that stopped the
 * reading. Control descends through nested readers: the envelope, the event union inside it, then
 * the payload of the chosen variant. Each level fills a local value field by field, checks which
 * required fields were seen, and passes a failure up, dropping what it had read. Tag tables, the
 * switch over the variant index and the std::variant in ClientEvent are linked by position alone,
 * so their orders must agree.
 */
#include "server/messages/client_messages.hpp"

#include "server/messages/message_reader.hpp"

namespace quorvane::server {
namespace {

using detail::Body;
using detail::Read;
using detail::UnknownFields;

// Built on first use and kept until the program ends, so references to it stay valid.
// Initialization of a local static is thread-safe.
const detail::TaggedUnion& envelope_type() {
    static const detail::TaggedUnion type{"type", {"event"}, "internally tagged enum WsClientMessage"};
    return type;
}

// The order is a contract: read_client_event switches on the position of the tag, and
// ClientEvent::name() indexes this list with the position in the std::variant. A new tag needs the
// same place in all three.
const detail::TaggedUnion& event_type() {
    static const detail::TaggedUnion type{
        "event",
        {"press", "release", "hold", "repeat", "setBoardId", "clientRegister"},
        "internally tagged enum ClientEvent",
    };
    return type;
}

// All three fields are required. `names` gives each field its index, which the callback switches
// on and the seen flags share, so reordering the names means reordering the cases.
Read<SetBoardIdPayload> read_set_board_id_payload(const json::Value& value) {
    auto body = detail::record_body(value, "struct SetBoardIdPayload");
    if (!body) {
        return fail(std::move(body.error()));
    }
    SetBoardIdPayload payload;
    constexpr std::array<std::string_view, 3> names{"clientUuid", "profileId", "boardId"};
    auto seen = detail::read_fields<3>(
        *body, names, UnknownFields::Skip, "struct SetBoardIdPayload with 3 elements",
        [&](std::size_t index, const json::Value& field) -> Read<void> {
            switch (index) {
                case 0:
                    return detail::assign(payload.client_uuid, detail::read_string(field));
                case 1:
                    return detail::assign(payload.profile_id, detail::read_i32(field));
                default:
                    return detail::assign(payload.board_id, detail::read_i32(field));
            }
        });
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    // The payload's own values cannot show an absence, since a board id of 0 may have been sent or
    // be the default. The flags can. The first gap in the order of `names` is reported, so a body
    // with only "boardId" fails for "clientUuid".
    for (std::size_t index = 0; index < names.size(); ++index) {
        if (!(*seen)[index]) {
            return fail(json::missing_field(names[index]));
        }
    }
    return payload;
}

Read<ClientRegisterPayload> read_client_register_payload(const json::Value& value) {
    auto body = detail::record_body(value, "struct ClientRegisterPayload");
    if (!body) {
        return fail(std::move(body.error()));
    }
    ClientRegisterPayload payload;
    auto seen = detail::read_fields<2>(
        *body, {"clientUuid", "name"}, UnknownFields::Skip, "struct ClientRegisterPayload with 2 elements",
        [&](std::size_t index, const json::Value& field) -> Read<void> {
            if (index == 0) {
                return detail::assign(payload.client_uuid, detail::read_optional_string(field));
            }
            return detail::assign(payload.name, detail::read_string(field));
        });
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    // An absent "clientUuid" is none; only the name is required.
    if (!(*seen)[1]) {
        return fail(json::missing_field("name"));
    }
    return payload;
}

// Every variant has the one field "payload", read by `read_payload`.
template <typename Variant, typename ReadPayload>
Read<ClientEvent> read_payload_variant(const Body& body, std::string_view short_description,
                                       ReadPayload read_payload) {
    // Starts with a default payload, which the callback overwrites. `read_payload` must yield what
    // Variant::payload holds, such as a 32-bit integer for Press.
    Variant variant;
    auto seen = detail::read_fields<1>(body, {"payload"}, UnknownFields::Skip, short_description,
                                       [&](std::size_t, const json::Value& field) -> Read<void> {
                                           return detail::assign(variant.payload, read_payload(field));
                                       });
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    // Without this check a press that lacks its payload would pass as a press on item 0.
    if (!(*seen)[0]) {
        return fail(json::missing_field("payload"));
    }
    return ClientEvent{std::move(variant)};
}

// The position of the tag picks both the variant type and its payload reader. For
// {"event":"press","payload":7} the index is 0, so read_i32 reads the 7 and the result holds Press
// with payload 7.
Read<ClientEvent> read_client_event(const json::Value& value) {
    auto tagged = detail::read_inner_union(value, event_type());
    if (!tagged) {
        return fail(std::move(tagged.error()));
    }
    const Body& body = tagged->body;
    switch (tagged->variant) {
        case 0:
            return read_payload_variant<ClientEvent::Press>(
                body, "struct variant ClientEvent::Press with 1 element", detail::read_i32);
        case 1:
            return read_payload_variant<ClientEvent::Release>(
                body, "struct variant ClientEvent::Release with 1 element", detail::read_i32);
        case 2:
            return read_payload_variant<ClientEvent::Hold>(
                body, "struct variant ClientEvent::Hold with 1 element", detail::read_i32);
        case 3:
            return read_payload_variant<ClientEvent::Repeat>(
                body, "struct variant ClientEvent::Repeat with 1 element", detail::read_i32);
        case 4:
            return read_payload_variant<ClientEvent::SetBoardId>(
                body, "struct variant ClientEvent::SetBoardId with 1 element", read_set_board_id_payload);
        // Stands for index 5, "clientRegister". A tag appended to the list without a case of its
        // own would land here and be read as a registration.
        default:
            return read_payload_variant<ClientEvent::ClientRegister>(
                body, "struct variant ClientEvent::ClientRegister with 1 element",
                read_client_register_payload);
    }
}

// The variant index is ignored because the envelope has a single tag. `event` is empty until the
// field is read, and the seen check ahead of the return is what permits dereferencing it.
Read<WsClientMessage> read_envelope_body(std::size_t, const Body& body) {
    std::optional<ClientEvent> event;
    auto seen = detail::read_fields<1>(body, {"event"}, UnknownFields::Skip,
                                       "struct variant WsClientMessage::Event with 1 element",
                                       [&](std::size_t, const json::Value& field) -> Read<void> {
                                           return detail::assign(event, read_client_event(field));
                                       });
    if (!seen) {
        return fail(std::move(seen.error()));
    }
    if (!(*seen)[0]) {
        return fail(json::missing_field("event"));
    }
    return WsClientMessage{WsClientMessage::Event{std::move(*event)}};
}

}  // namespace

// Uses the active alternative's position as an index into the tag list: a Hold is alternative 2,
// which gives "hold".
std::string_view ClientEvent::name() const {
    return event_type().variants[value.index()];
}

Result<WsClientMessage, MessageReadError> parse_client_message(std::string_view text) {
    return detail::read_message<WsClientMessage>(text, envelope_type(), read_envelope_body);
}

}  // namespace quorvane::server
