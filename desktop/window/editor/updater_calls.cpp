/*
 * Answers the window layer's updater commands. A check looks for a release, stores it in Offers
 * and sends its details with a resource id; a later download passes that id back to find the
 * release again. The network work goes through backend_.run_blocking. Its jobs carry their own
 * copy of the backend and own or share the rest, so they depend neither on the UpdaterCalls object
 * nor on the arguments of call() still being there.
 */
#include "desktop/window/editor/updater_calls.hpp"

#include <exception>
#include <map>
#include <mutex>
#include <optional>

#include "desktop/commands/invoke.hpp"
#include "desktop/window/editor/capability.hpp"
#include "kit/json/object_writer.hpp"
#include "kit/json/value.hpp"

namespace quorvane::desktop::editor {

// The offers recent checks handed out, by resource id, so a later download names one. Only the
// newest few are kept: a page that checks again and again must not grow the heap.
struct UpdaterCalls::Offers {
    static constexpr std::size_t kept = 4;
    std::mutex mutex;
    std::int64_t next_id = 1;
    std::map<std::int64_t, ReleaseDocument> by_id;

    // Ids only grow and the map is ordered by id, so begin() is the oldest offer. After five kept
    // releases the ids 2 to 5 remain, and a download that names 1 is told the offer is unknown.
    std::int64_t keep(ReleaseDocument release) {
        std::lock_guard lock(mutex);
        const auto id = next_id++;
        by_id.emplace(id, std::move(release));
        while (by_id.size() > kept) by_id.erase(by_id.begin());
        return id;
    }
    // Gives a copy, so a download runs without the lock and a later check may drop the entry
    // meanwhile.
    std::optional<ReleaseDocument> find(std::int64_t id) {
        std::lock_guard lock(mutex);
        const auto found = by_id.find(id);
        if (found == by_id.end()) return std::nullopt;
        return found->second;
    }
};

namespace {

constexpr std::string_view command_prefix = "plugin:updater|";

// Background work answers even when it fails unexpectedly: an escape would end the process.
template <typename Work>
auto answering(std::shared_ptr<IpcResponder> responder, Work work) {
    // The returned job owns the responder and keeps it alive until the work has run; the work sees
    // only a reference. If the work throws after it has answered, the reject below is a second
    // answer, which the responder has to ignore.
    return [responder = std::move(responder), work = std::move(work)]() mutable {
        try {
            work(*responder);
        } catch (const std::exception& error) {
            responder->reject(std::string("the updater failed: ") + error.what());
        } catch (...) {
            responder->reject("the updater failed");
        }
    };
}

// Arguments that are not an object and a missing rid both give nothing, which the caller reports
// as invalid args.
std::optional<std::int64_t> offer_id(const json::Value& args) {
    const json::Object* object = args.if_object();
    const json::Value* rid = object == nullptr ? nullptr : object->find("rid");
    return rid == nullptr ? std::nullopt : rid->to_int64();
}

}  // namespace

UpdaterCalls::UpdaterCalls(UpdaterBackend backend)
    : backend_(std::move(backend)), offers_(std::make_shared<Offers>()) {}

UpdaterCalls::~UpdaterCalls() = default;

bool UpdaterCalls::handles(const std::string& command) {
    return command.starts_with(command_prefix);
}

// Commands are compared as a whole, so one that has the prefix but no branch here reaches the
// not-found answer at the end. An install answers before this returns; a check or an accepted
// download answers from its job.
void UpdaterCalls::call(const std::string& command, const json::Value& args,
                        std::shared_ptr<IpcResponder> responder) {
    if (command == "plugin:updater|install") {
        auto installed = install_update({}, UpdaterSettings{});
        return installed ? responder->resolve("null") : responder->reject(installed.error());
    }
    if (command == "plugin:updater|check") {
        backend_.run_blocking(
            answering(std::move(responder), [backend = backend_, offers = offers_](IpcResponder& answer) {
                // Read inside the job, so the settings in force when the work runs are the ones
                // that count. Without a settings function the defaults apply.
                const UpdaterSettings settings = backend.settings ? backend.settings() : UpdaterSettings{};
                auto found = check_for_update(settings, backend.current_version, backend.fetch);
                // The result has two layers: the outer one carries a failure, the inner one is
                // empty when there is no release to offer. The latter is a normal answer, null,
                // and not a rejection.
                if (!found) return answer.reject(found.error());
                if (!*found) return answer.resolve("null");
                const ReleaseDocument& release = **found;
                // keep() takes its own copy, so release can still be read for the answer below.
                const auto id = offers->keep(release);
                std::string offer;
                {
                    // The inner scope ends the writer, which works on offer, before the text is
                    // moved out.
                    json::ObjectWriter writer(offer);
                    writer.key("rid") += std::to_string(id);
                    json::append_string(writer.key("currentVersion"), backend.current_version);
                    json::append_string(writer.key("version"), release.version);
                    json::append_optional(writer.key("date"), release.pub_date);
                    json::append_optional(writer.key("body"), release.notes);
                }
                answer.resolve(std::move(offer));
            }));
        return;
    }
    if (command == "plugin:updater|download" || command == "plugin:updater|download_and_install") {
        const auto id = offer_id(args);
        // The message names the command without its 15-character prefix, so
        // "plugin:updater|download" appears as "download".
        if (!id)
            return responder->reject("invalid args `rid` for command `" +
                                     command.substr(command_prefix.size()) + "`");
        // Looked up before the job is queued, so an unknown id is rejected at once and the job
        // owns its release even if the offer is dropped while it waits.
        auto release = offers_->find(*id);
        if (!release) return responder->reject("the update offer is unknown");
        const bool install = command == "plugin:updater|download_and_install";
        backend_.run_blocking(answering(
            std::move(responder),
            [backend = backend_, release = std::move(*release), install](IpcResponder& answer) {
                const UpdaterSettings settings = backend.settings ? backend.settings() : UpdaterSettings{};
                auto package = download_update(release, settings, backend.fetch);
                if (!package) return answer.reject(package.error());
                if (!install) return answer.resolve("null");
                auto installed = install_update(*package, settings);
                if (!installed) return answer.reject(installed.error());
                answer.resolve("null");
            }));
        return;
    }
    responder->reject(not_found_text(command));
}

}  // namespace quorvane::desktop::editor
