/*
 * Answers a window-layer command by comparing its full name against one branch after another. Each
 * branch checks its arguments, then resolves or rejects the responder and returns, so one call
 * gets one answer; updater commands pass the responder on instead. Results are handed over as
 * finished JSON text: a number, a quoted string or "null". The path and save branches only compute
 * paths under the host's folders and write nothing themselves.
 */
#include "desktop/window/editor/window_calls.hpp"

#include <string_view>
#include <vector>

#include "desktop/window/editor/capability.hpp"
#include "desktop/window/editor/file_name.hpp"
#include "desktop/window/editor/open_url.hpp"
#include "kit/json/writer.hpp"

namespace quorvane::desktop::editor {
namespace {

namespace fs = std::filesystem;

std::string quoted_json(std::string_view text) {
    return json::quote(text);
}

// Null covers three cases alike: the arguments are no object, the key is missing, or its value is
// not a string. Callers that require the argument reject on null.
const std::string* string_argument(const json::Value& args, std::string_view key) {
    const auto* object = args.if_object();
    const auto* value = object ? object->find(key) : nullptr;
    return value ? value->if_string() : nullptr;
}

// For "plugin:event|listen" without its event this reads: invalid args `event` for command
// `listen`.
std::string invalid_argument(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`";
}

}  // namespace

void window_layer_call(State& state, const std::string& command, const json::Value& args,
                       const std::shared_ptr<IpcResponder>& responder) {
    // The part after the bar, "listen" for "plugin:event|listen", serves the error texts only; the
    // branches compare the whole command. Without a bar it is empty.
    const auto service_end = command.find('|');
    const auto name = service_end == std::string::npos ? std::string() : command.substr(service_end + 1);
    if (command == "plugin:event|listen") {
        if (string_argument(args, "event") == nullptr)
            return responder->reject(invalid_argument(name, "event"));
        // Every page receives every event; the page keeps its own handlers, so the id only pairs
        // a listen with its unlisten.
        return responder->resolve(std::to_string(state.next_listener.fetch_add(1)));
    }
    // Nothing is stored per listener, so there is nothing to remove; the call only checks its
    // argument.
    if (command == "plugin:event|unlisten") {
        if (string_argument(args, "event") == nullptr)
            return responder->reject(invalid_argument(name, "event"));
        return responder->resolve("null");
    }
    if (command == "plugin:app|version") return responder->resolve(quoted_json(state.options.app_version));
    // The LAN server's port as bound, which the page builds its addresses of that server with
    // (the settings may name another until a restart, or 0); null while it is not running.
    if (command == "plugin:app|server_port") {
        // A host without a port getter and a getter that returns nothing both end as null.
        const auto lan = state.lan_port ? state.lan_port() : std::nullopt;
        return responder->resolve(lan ? std::to_string(*lan) : std::string("null"));
    }
    if (command == "plugin:window|show") {
        const auto window = state.app.window(main_window_label);
        if (!window) return responder->reject("window not found");
        if (auto shown = window->show(); !shown) return responder->reject(shown.error());
        return responder->resolve("null");
    }
    if (command == "plugin:path|resolve_directory") {
        const auto* directory = string_argument(args, "directory");
        if (directory == nullptr) return responder->reject(invalid_argument(name, "directory"));
        fs::path base;
        // These four names share one folder; only the log folder lies below it.
        if (*directory == "AppData" || *directory == "AppLocalData" || *directory == "AppConfig" ||
            *directory == "AppCache") {
            base = state.app_data;
        } else if (*directory == "AppLog") {
            base = state.app_data / "logs";
        } else {
            return responder->reject("unknown path");
        }
        // A missing, non-string or empty path means the base folder itself.
        if (const auto* relative = string_argument(args, "path"); relative && !relative->empty()) {
            // Normalizing first moves any remaining ".." to the front, so looking at the first
            // component is enough: "a/../b" becomes "b" and passes, "a/../../b" becomes "../b" and
            // is refused. An absolute path must be refused too, since appending one with /= would
            // replace the base.
            const fs::path joined = fs::path(*relative).lexically_normal();
            if (joined.is_absolute() || joined.begin() == joined.end() || *joined.begin() == "..") {
                return responder->reject("path outside the application's folders");
            }
            base /= joined;
        }
        return responder->resolve(quoted_json(base.string()));
    }
    if (command == "plugin:dialog|save") {
        std::string wanted;
        // The filters' extensions: a suggested name that ends in one keeps it whatever comes before.
        std::vector<std::string> file_types;
        // Each level is optional: a missing or wrongly typed part counts as absent, not as an
        // error, and leaves the wanted name or the extension list empty.
        if (const auto* object = args.if_object()) {
            if (const auto* options = object->find("options"); options && options->is_object()) {
                if (const auto* path = options->if_object()->find("defaultPath"); path && path->is_string()) {
                    wanted = *path->if_string();
                }
                // An lvalue of the same type as the real list, so the loop below can bind to
                // either one without copying the array.
                static const json::Array no_filters;
                const auto* filters = options->if_object()->find("filters");
                for (const auto& filter :
                     filters && filters->is_array() ? *filters->if_array() : no_filters) {
                    const auto* extensions =
                        filter.is_object() ? filter.if_object()->find("extensions") : nullptr;
                    if (extensions == nullptr || !extensions->is_array()) continue;
                    for (const auto& extension : *extensions->if_array()) {
                        if (extension.is_string()) file_types.push_back(*extension.if_string());
                    }
                }
            }
        }
        // The written file is then offered to the browser as a download under the same name.
        const auto name =
            editor::portable_file_name(wanted, "export", editor::download_name_limit, file_types);
        // Here `name` is the file name and hides the command's name from above. The page gets a
        // path in the export folder without any dialog being shown.
        return responder->resolve(quoted_json((state.exports / name).string()));
    }
    if (command == "plugin:dialog|open" || command == "plugin:dialog|ask" ||
        command == "plugin:dialog|confirm" || command == "plugin:dialog|message") {
        return responder->reject("this dialog is drawn by the page");
    }
    if (command == "plugin:opener|open_url") {
        const auto* url = string_argument(args, "url");
        if (url == nullptr) return responder->reject(invalid_argument(name, "url"));
        // Checked before the system opener sees the URL.
        if (!editor::opener_allows(*url)) return responder->reject("Not allowed to open url " + *url);
        if (auto opened = open_with_system(*url); !opened) return responder->reject(opened.error());
        return responder->resolve("null");
    }
    // The updater exists only when the host was given a blocking runner; otherwise its commands
    // fall through to the not-found answer.
    if (editor::UpdaterCalls::handles(command) && state.updater)
        return state.updater->call(command, args, responder);
    responder->reject(editor::not_found_text(command));
}

}  // namespace quorvane::desktop::editor
