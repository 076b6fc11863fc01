#pragma once

// The services' announcements, turned into editor events ("item-state-updates", "client-updates",
// "variable:updated", "variable:deleted") and into messages to the connected surfaces. A failed
// emission to the editor is logged and never stops the surfaces' message; every operation
// succeeds.

#include <memory>
#include <vector>

#include "application/ports/event_broadcaster.hpp"
#include "desktop/window/window_layer.hpp"

namespace quorvane::domain::view {
struct ItemView;
}

namespace quorvane::server {
class SessionBroadcaster;
}

namespace quorvane::desktop {

class EventBroadcasterAdapter final : public application::EventBroadcaster {
public:
    EventBroadcasterAdapter(AppHandle app, std::shared_ptr<const server::SessionBroadcaster> sessions);

    Outcome item_state_changed(const application::ItemStateUpdate& update) override;
    Outcome item_deleted(std::int32_t board_id, std::int32_t row, std::int32_t col) override;
    Outcome clients_changed() override;
    Outcome profile_changed(std::int32_t profile_id) override;
    Outcome current_state_changed(std::string client_uuid) override;
    Outcome client_deleted(std::string client_uuid) override;
    Outcome variable_updated(const application::VariableRecord& variable) override;
    Outcome variable_deleted(std::string variable_uuid) override;

private:
    // The editor event first, then every surface.
    boost::asio::awaitable<void> announce_items(std::vector<domain::view::ItemView> views,
                                                std::optional<std::string> first = std::nullopt) const;

    AppHandle app_;
    std::shared_ptr<const server::SessionBroadcaster> sessions_;
};

}  // namespace quorvane::desktop
