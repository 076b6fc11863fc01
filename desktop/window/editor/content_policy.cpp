/*
 * Assembles the policy as one string from the script hashes, the LAN server's port and the host's
 * own address.
 */
#include "desktop/window/editor/content_policy.hpp"

#include "desktop/window/editor/asset_table.hpp"

namespace quorvane::desktop::editor {

std::string content_security_policy(const State& state) {
    std::string scripts;
    for (const auto hash : editor::script_hashes()) {
        scripts += ' ';
        scripts += hash;
    }
    std::string lan_images;
    std::string lan_frames;
    // Both an unset getter and one that returns no port leave the two LAN lists empty.
    if (const auto lan = state.lan_port ? state.lan_port() : std::nullopt) {
        const auto port = std::to_string(*lan);
        lan_images = " http://127.0.0.1:" + port + " http://localhost:" + port;
        // The trailing slash lets frames load anything below /plugin/, while the image sources
        // allow every path on that port.
        lan_frames = " http://127.0.0.1:" + port + "/plugin/ http://localhost:" + port + "/plugin/";
    }
    const auto self_port = std::to_string(state.port);
    // 'none' has to stand alone in a directive, so it is used only when there are no frame
    // sources.
    return "default-src 'none'; script-src" + scripts +
           " 'strict-dynamic'; style-src 'self' 'unsafe-inline'; " +
           "img-src 'self' data: blob:" + lan_images + "; font-src 'self'; frame-src" +
           (lan_frames.empty() ? std::string(" 'none'") : lan_frames) + "; connect-src 'self' ws://" +
           state.allowed_host + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace quorvane::desktop::editor
