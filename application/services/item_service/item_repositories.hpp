#pragma once

// The repositories the item operations work through, handed over together.

#include <memory>

#include "application/services/action_tree.hpp"
#include "application/services/event_support.hpp"

namespace quorvane::state {
class ItemRepository;
class StateRepository;
class TriggerRepository;
class TitleRepository;
class IconRepository;
class ColorRepository;
}  // namespace quorvane::state

namespace quorvane::application {

struct ItemRepositories {
    std::shared_ptr<const state::ItemRepository> items;
    std::shared_ptr<const state::StateRepository> states;
    std::shared_ptr<const state::TriggerRepository> triggers;
    std::shared_ptr<const state::EventRepository> events;
    std::shared_ptr<const state::EventSourceRepository> event_sources;
    ActionTreeRepositories action_tree;  // actions, action lists and their child links
    std::shared_ptr<const state::TitleRepository> titles;
    std::shared_ptr<const state::IconRepository> icons;
    std::shared_ptr<const state::ColorRepository> colors;

    [[nodiscard]] EventRepositories event_repositories() const { return {events, event_sources, action_tree.lists}; }
};

}  // namespace quorvane::application
