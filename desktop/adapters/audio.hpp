#pragma once

// Sound output for the play-sound step: FFmpeg decodes the file (the format is recognised from its
// content), SDL plays it on the default output device. Both are loaded by the first sound, not at
// start.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "application/ports/audio_player.hpp"

namespace quorvane::async {
class BlockingPool;
}

namespace quorvane::desktop {

// Each sound occupies one thread until it has played, with its own device connection, so sounds
// started together overlap. The threads are the player's own, not the shared blocking pool: a
// sound holds its thread for its whole length, and short blocking work (a value read, a large
// frame's parse) must never queue behind it. At most `max_sounds` play at once; one more is
// refused with a WARN, so every sound that plays has a thread at once.
class AudioPlayerAdapter final : public application::AudioPlayer {
public:
    static constexpr std::size_t default_max_sounds = 32;

    explicit AudioPlayerAdapter(std::size_t max_sounds = default_max_sounds);
    // Joins the playing threads (see `join`).
    ~AudioPlayerAdapter() override;
    AudioPlayerAdapter(const AudioPlayerAdapter&) = delete;
    AudioPlayerAdapter& operator=(const AudioPlayerAdapter&) = delete;

    [[nodiscard]] boost::asio::awaitable<Result<void, domain::DomainError>> play_sound(
        std::string path) override;

    // Ends the sounds this player is playing, at once, and refuses new ones: the application is
    // stopping, and a long sound must not hold its threads.
    void stop_all();
    // Waits for the playing threads to return, after `stop_all`, once the tasks that await the
    // sounds have stopped and while their io_contexts still exist (a sound's end posts there).
    void join();

    // The sounds playing now.
    [[nodiscard]] std::size_t playing() const { return playing_->load(); }

private:
    // The playing threads; none once `join` came first.
    async::BlockingPool* threads();

    std::size_t max_sounds_;
    std::shared_ptr<std::atomic<bool>> stopped_;
    std::shared_ptr<std::atomic<std::size_t>> playing_;
    // Made by the first sound: an application that plays none starts no thread for them.
    std::once_flag threads_made_;
    std::unique_ptr<async::BlockingPool> threads_;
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
