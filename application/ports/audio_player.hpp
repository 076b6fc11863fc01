#pragma once

// The port through which a play-sound step plays a sound file; the desktop implements it.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "domain/error.hpp"
#include "kit/result.hpp"

namespace quorvane::application {

class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;
    // Plays the file at `path` (used as given) and completes once the sound has finished playing;
    // a run waits for it before its next step.
    [[nodiscard]] virtual boost::asio::awaitable<Result<void, domain::DomainError>> play_sound(std::string path) = 0;
};

}  // namespace quorvane::application
