#pragma once

// Sound output for the play-sound step: FFmpeg decodes the file (the format is recognised from its
// content), SDL plays it on the default output device. Both are loaded by the first sound, not at
// start.

#include <atomic>
#include <memory>
#include <string>

#include "application/ports/audio_player.hpp"

namespace quorvane::async {
class BlockingPool;
}

namespace quorvane::desktop {

// Each sound occupies one blocking thread until it has played, with its own device connection,
// so sounds started together overlap.
class AudioPlayerAdapter final : public application::AudioPlayer {
public:
    explicit AudioPlayerAdapter(async::BlockingPool& blocking_pool)
        : blocking_pool_(blocking_pool), stopped_(std::make_shared<std::atomic<bool>>(false)) {}

    [[nodiscard]] boost::asio::awaitable<Result<void, domain::DomainError>> play_sound(
        std::string path) override;

    // Ends the sounds this player is playing, at once, and refuses new ones: the application is
    // stopping, and a long sound must not hold its blocking pool.
    void stop_all();

private:
    async::BlockingPool& blocking_pool_;
    std::shared_ptr<std::atomic<bool>> stopped_;
};

// The shared libraries of sound output, by file name.
struct SoundLibraryNames {
    std::string format;
    std::string codec;
    std::string util;
    std::string resample;
    std::string sdl;
};

// The names of the FFmpeg and SDL versions the application was built against.
[[nodiscard]] SoundLibraryNames default_sound_library_names();

// Opens the named libraries and finds every function sound output calls; the error names the
// library or the function that is missing. Libraries once opened stay loaded.
[[nodiscard]] Result<void, std::string> check_sound_libraries(const SoundLibraryNames& names);

// Plays one file on the calling thread and returns once it has played (the blocking routine
// behind play_sound), or soon after `stop` turns true. Only a regular file is played.
[[nodiscard]] Result<void, domain::DomainError> play_sound_file(const std::string& path,
                                                                const std::atomic<bool>* stop = nullptr);

}  // namespace quorvane::desktop
