#pragma once

// Profiles with their layout and style: creating one complete (style, layout and a first page),
// making sure a profile exists at start-up, renaming, deleting, writing and reading the layout and
// the style, and the writer transaction that a profile import runs in.
//
// A delete is refused only when clients use the profile and no fallback pair exists for them. The
// current-state repair runs after the commit; when it fails (the last profile was deleted), the
// delete answers with that failure and announces nothing, and stays committed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "application/dto/profile_dto.hpp"
#include "application/notifier.hpp"
#include "application/services/client_fallback_policy.hpp"
#include "application/services/client_state_service.hpp"
#include "application/services/item_service/item_repositories.hpp"
#include "domain/error.hpp"
#include "domain/views.hpp"
#include "kit/result.hpp"
#include "state/db/database.hpp"
#include "state/repositories/board_repository.hpp"

namespace quorvane::application {

// The profile that start-up creates when there is none.
inline constexpr std::string_view default_profile_name = "Default Profile";

class ProfileService {
public:
    template <typename T>
    using Outcome = boost::asio::awaitable<Result<T, domain::DomainError>>;

    ProfileService(std::shared_ptr<const state::ProfileRepository> profiles,
                   std::shared_ptr<const state::BoardRepository> boards, ItemRepositories items,
                   ClientFallbackPolicy fallback, std::shared_ptr<ClientStateService> client_state,
                   state::Database database, Notifier notifier);

    // A new profile with the name exactly as given, the default style, a 3 x 5 layout and one
    // unnamed page at position 0; gives its id. Announces nothing.
    [[nodiscard]] Result<std::int32_t, domain::DomainError> create_profile(const std::string& name) const;
    // Creates "Default Profile" when the database holds no profile at all.
    [[nodiscard]] Result<void, domain::DomainError> ensure_default_profile() const;
    // Renames and spawns the profile-changed announcement. A missing id is the repository's failure.
    [[nodiscard]] Result<state::StoredProfile, domain::DomainError> update_profile(
        std::int32_t id, const std::string& name) const;
    // Moves the profile's clients to the fallback pair and deletes the profile with everything it
    // owns (the action lists of its items' triggers and events too); then repairs the current
    // state and spawns clients changed and profile changed. True when a row was deleted; a failed
    // repair is the answer.
    Outcome<bool> delete_profile(std::int32_t id) const;
    // Inserts or replaces the layout (absent values NULL), then awaits the profile-changed
    // announcement. A missing profile is ProfileNotFound.
    Outcome<void> set_profile_layout(GetLayoutDto layout) const;
    // Inserts or replaces the whole style (absent values NULL), then awaits the announcement.
    Outcome<void> set_profile_style(GetStyleDto style) const;

    [[nodiscard]] Result<std::optional<domain::view::Profile>, domain::DomainError> get_profile(
        std::int32_t id) const;
    // Every profile, in the repository's order.
    [[nodiscard]] Result<std::vector<domain::view::Profile>, domain::DomainError> list_profiles() const;
    // Nothing when the profile or its layout row does not exist (no default is made up).
    [[nodiscard]] Result<std::optional<domain::view::Layout>, domain::DomainError> get_profile_layout(
        std::int32_t id) const;
    [[nodiscard]] Result<std::optional<domain::view::Style>, domain::DomainError> get_profile_style(
        std::int32_t id) const;

    // Runs a profile import, `import(Connection&)` giving Result<T, E>, inside one writer
    // transaction: it commits only when the import succeeds, so a failed import leaves nothing.
    template <typename Import>
    [[nodiscard]] auto import_profile_tx(Import import) const {
        return state::with_writer_transaction(database_, std::move(import));
    }

    // The transaction bodies, on the writer connection of the caller's transaction.
    [[nodiscard]] Result<std::int32_t, domain::DomainError> create_profile_tx(state::Connection& connection,
                                                                              const std::string& name) const;
    [[nodiscard]] Result<state::StoredProfile, domain::DomainError> update_profile_tx(
        state::Connection& connection, std::int32_t id, const std::string& name) const;
    [[nodiscard]] Result<bool, domain::DomainError> delete_profile_tx(state::Connection& connection,
                                                                      std::int32_t id) const;
    [[nodiscard]] Result<void, domain::DomainError> set_profile_layout_tx(state::Connection& connection,
                                                                          const GetLayoutDto& layout) const;
    [[nodiscard]] Result<void, domain::DomainError> set_profile_style_tx(state::Connection& connection,
                                                                         const GetStyleDto& style) const;

private:
    std::shared_ptr<const state::ProfileRepository> profiles_;
    std::shared_ptr<const state::BoardRepository> boards_;
    ItemRepositories items_;
    ClientFallbackPolicy fallback_;
    std::shared_ptr<ClientStateService> client_state_;
    state::Database database_;
    Notifier notifier_;
};

}  // namespace quorvane::application
