/*
 * Plays generated sound files through AudioPlayerAdapter on SDL's dummy driver and checks results,
 * log events and timing. A test writes a file into its own folder and spawns play_sound on the
 * runtime's task pool; the future it gets back completes when the sound has ended or was refused.
 * The driver is chosen by an environment variable that the whole process shares, so the fixture
 * sets it before and after each test. The check on library loading has to come before the first
 * sound, because it expects the libraries to be absent at its start.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop/adapters/audio.hpp"
#include "kit/async/runtime.hpp"
#include "kit/log/log.hpp"

namespace quorvane::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Played = Result<void, domain::DomainError>;

// The capture sink compares this with the target of the logged event, so it has to equal the one
// the adapter logs under.
constexpr std::string_view log_target = "desktop_lib::adapters::audio";

// Low byte first, as WAV asks: 44100 is 0xAC44 and becomes 44 AC 00 00 in four bytes.
void put_le(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) out.put(static_cast<char>((value >> (8 * index)) & 0xFF));
}

// A 16-bit PCM mono WAV of a quiet 440 Hz tone; 44.1 kHz so the output has to resample.
void write_wav(const std::filesystem::path& path, double seconds) {
    constexpr std::uint32_t rate = 44100;
    // A fraction of a second works too: 0.1 gives 4410 frames.
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // Each frame takes two bytes, and 36 bytes of header follow the size field: 4410 frames are
    // 8820 bytes of sound and a RIFF size of 8856.
    put_le(out, 36 + frames * 2, 4);
    out.write("WAVEfmt ", 8);
    put_le(out, 16, 4);
    put_le(out, 1, 2);  // PCM
    put_le(out, 1, 2);  // mono
    put_le(out, rate, 4);
    // The byte rate is 88200, two bytes for each of the 44100 frames; the next two fields give 2
    // bytes a frame and 16 bits a sample.
    put_le(out, rate * 2, 4);
    put_le(out, 2, 2);
    put_le(out, 16, 2);
    out.write("data", 4);
    put_le(out, frames * 2, 4);
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const auto sample = static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440 * frame / rate));
        // The cast to unsigned keeps the bits of a negative sample, so -1 is written as FF FF and
        // no sign bits from the wider type get in.
        put_le(out, static_cast<std::uint16_t>(sample), 2);
    }
}

bool ffmpeg_available() {
    // The shell's `command -v` exits with 0 just when it finds the tool; its output is thrown away
    // to keep the test log short.
    return std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
}

// Whether the process has a shared object of that name mapped.
bool mapped(std::string_view name) {
    // The kernel lists each mapped file with its path here. The match is on part of the line, so a
    // version behind the name does not matter.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

// Defined before the playback tests so that it runs first when the whole executable runs; ctest
// runs it in a process of its own.
TEST(SoundLibraries, AreLoadedByTheFirstSoundAndAMissingOneIsNamed) {
    for (const char* library : {"libavcodec.so", "libavformat.so", "libSDL2"}) {
        EXPECT_FALSE(mapped(library)) << library << " is loaded before any sound";
    }

    auto missing = default_sound_library_names();
    // Just this one name is wrong, so the error has to come from SDL and must carry the name that
    // was asked for.
    missing.sdl = "libSDL2-none-such.so.0";
    const auto checked = check_sound_libraries(missing);
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().starts_with("cannot load libSDL2-none-such.so.0: ")) << checked.error();

    // With the right names the check succeeds, and the loop below shows that the libraries stay
    // mapped after it returns.
    EXPECT_TRUE(check_sound_libraries(default_sound_library_names()).has_value());
    for (const char* library : {"libavcodec.so", "libavformat.so", "libSDL2"})
        EXPECT_TRUE(mapped(library)) << library;
}

// Gives each test its own folder, a running pool and a player. Tests that need a player with a
// bound, or one that was not stopped, make their own beside it.
class AudioPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        // The dummy driver consumes audio in real time without a sound card.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The pid and the test name keep tests that run side by side apart. The name of a
        // parameterised test holds a slash, as in DecodeByContentAndPlayToTheEnd/wav, so this can
        // be two folders deep, which create_directories allows for.
        folder_ = std::filesystem::temp_directory_path() /
                  ("quorvane-audio-" + std::to_string(getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same pid would otherwise bring old files
        // into this test.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        pool_.start();
    }
    void TearDown() override {
        // The runtime is shut down before the folder is removed, as its tasks work with the files
        // in there.
        runtime_.shutdown();
        std::filesystem::remove_all(folder_);
        // The failure test switches to a driver that does not exist, so the variable is put back
        // for whatever this process does next.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }

    // Returns at once while the coroutine runs on the pool, so a test can start several sounds or
    // stop one that is playing. An exception thrown in it would come out of the future's get().
    std::future<Played> start(const std::filesystem::path& path) {
        return boost::asio::co_spawn(pool_.executor(), player_.play_sound(path.string()),
                                     boost::asio::use_future);
    }
    Played play(const std::filesystem::path& path) {
        auto future = start(path);
        // ASSERT cannot be used in a function that returns a value. After a timeout the failure is
        // recorded and get() goes on waiting for the result.
        EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
        return future.get();
    }

    static bool eventually(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + 20s;
        // The condition is checked before the deadline, so it is looked at once more after the
        // last sleep.
        while (!done()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    bool eventually_playing(std::size_t count) {
        // Asks for the exact count, so one sound too many fails as well as one too few.
        return eventually([&] { return player_.playing() == count; });
    }

    std::filesystem::path folder_;
    // The blocking pool as the application has it: one thread a core.
    async::Runtime runtime_{2, 0};
    // Refers into `runtime_`, which therefore has to be declared above it. Members are destroyed
    // in reverse order, so the player goes before the runtime.
    async::TaskPool& pool_ = runtime_.tasks();
    AudioPlayerAdapter player_;
};

TEST_F(AudioPlayback, FailuresAreLoggedAndReturnedWithTheFileCheckedFirst) {
    write_wav(folder_ / "tone.wav", 0.1);
    // Named like a sound but holding text, so the refusal has to come from the content.
    std::ofstream(folder_ / "notes.mp3") << "this is plain text, not a sound\n";
    struct Case {
        const char* file;
        const char* driver;
        const char* message;
        std::string text_start;
        bool has_path;
    };
    const auto quoted = [&](const char* file) { return "'" + (folder_ / file).string() + "': "; };
    // The last case is wrong in both ways, a missing file and a missing driver. It expects the
    // message about the file, which shows that the file is checked before the output device is
    // opened.
    const Case cases[] = {
        {"missing.wav", "dummy", "Cannot open sound file, skipping",
         "Cannot open sound file " + quoted("missing.wav"), true},
        {"notes.mp3", "dummy", "Unsupported audio format, skipping",
         "Unsupported audio format in " + quoted("notes.mp3"), true},
        {"tone.wav", "no-such-driver", "Cannot open audio output device",
         "Cannot open audio output device: ", false},
        {"missing.wav", "no-such-driver", "Cannot open sound file, skipping",
         "Cannot open sound file " + quoted("missing.wav"), true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.file) + " with " + entry.driver);
        setenv("SDL_AUDIODRIVER", entry.driver, 1);
        // A new sink for each case, so an event logged by an earlier one cannot satisfy the check.
        log::CaptureSink sink;
        const auto played = play(folder_ / entry.file);
        ASSERT_FALSE(played.has_value());
        EXPECT_TRUE(played.error().is<domain::DomainError::Infrastructure>());
        const std::string text = played.error().text();
        const std::string prefix = "Infrastructure error: " + entry.text_start;
        ASSERT_TRUE(text.starts_with(prefix)) << text;
        // The reason behind the fixed prefix comes from the system or a library and can vary. It
        // is cut from the returned error and then looked for in the log event, so both have to
        // give the same reason.
        const std::string error = text.substr(prefix.size());
        EXPECT_FALSE(error.empty());
        const auto path = (folder_ / entry.file).string();
        EXPECT_TRUE(entry.has_path
                        ? sink.contains(log::Level::Warn, log_target, entry.message,
                                        {{"path", path}, {"error", error}})
                        : sink.contains(log::Level::Warn, log_target, entry.message, {{"error", error}}));
        // A device failure is not about one file, so its event must not carry a path; field()
        // gives a null pointer for a name the event lacks.
        if (!entry.has_path) {
            for (const auto& event : sink.events()) EXPECT_EQ(event.field("path"), nullptr);
        }
    }
}

TEST_F(AudioPlayback, AMissingFileGivesTheSystemsText) {
    const auto path = folder_ / "missing.wav";
    const auto played = play(path);
    ASSERT_FALSE(played.has_value());
    EXPECT_EQ(played.error().text(), "Infrastructure error: Cannot open sound file '" + path.string() +
                                         "': No such file or directory");
}

TEST_F(AudioPlayback, ASoundCompletesOnlyOnceItHasPlayed) {
    write_wav(folder_ / "half-second.wav", 0.5);
    const auto began = Clock::now();
    const auto played = play(folder_ / "half-second.wav");
    ASSERT_TRUE(played.has_value()) << played.error().text();
    // The sound lasts 500 ms, and 50 ms are allowed for an end reported slightly early. A player
    // that answered when playback began would come in far below that.
    EXPECT_GE(Clock::now() - began, 450ms);
}

TEST_F(AudioPlayback, TwoSoundsStartedTogetherPlayAtTheSameTime) {
    constexpr auto length = 800ms;
    write_wav(folder_ / "first.wav", 0.8);
    write_wav(folder_ / "second.wav", 0.8);
    auto first = start(folder_ / "first.wav");
    auto second = start(folder_ / "second.wav");
    ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
    // The waits are in a fixed order. If the second sound ends before the first, its wait returns
    // at once and the difference is near zero, which also passes.
    const auto first_end = Clock::now();
    ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
    const auto second_end = Clock::now();
    for (auto* future : {&first, &second}) {
        const auto played = future->get();
        ASSERT_TRUE(played.has_value()) << played.error().text();
    }
    // One after the other, the second would end a whole sound later than the first.
    EXPECT_LT(second_end - first_end, length / 2);
}

// Three paths that could hold a reader: a FIFO without a writer blocks in open, a folder has no
// sound to read, and /dev/zero has no end. Each has to be refused with the same text and a WARN.
TEST_F(AudioPlayback, OnlyARegularFileIsOpenedSoNoPathCanHoldThePlayingThread) {
    const auto fifo = folder_ / "sound.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(folder_ / "folder.wav");
    struct Case {
        std::filesystem::path path;
    };
    for (const Case& entry : {Case{fifo}, Case{folder_ / "folder.wav"}, Case{"/dev/zero"}}) {
        SCOPED_TRACE(entry.path.string());
        log::CaptureSink sink;
        auto future = start(entry.path);
        // Waits on the future directly and not through play(), whose get() would hang the test if
        // the thread were held.
        const bool answered = future.wait_for(10s) == std::future_status::ready;
        if (!answered && entry.path == fifo) {
            // A writer lets a blocked open go on, so that the test itself ends.
            ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        }
        ASSERT_TRUE(answered) << "the playing thread was held";
        const auto played = future.get();
        ASSERT_FALSE(played.has_value());
        EXPECT_EQ(played.error().text(), "Infrastructure error: Cannot open sound file '" + entry.path.string() +
                                             "': not a regular file");
        EXPECT_TRUE(sink.contains(log::Level::Warn, log_target, "Cannot open sound file, skipping",
                                  {{"path", entry.path.string()}, {"error", "not a regular file"}}));
    }
}

TEST_F(AudioPlayback, StopAllEndsASoundInProgressAtOnceAndRefusesTheNextOne) {
    write_wav(folder_ / "two-minutes.wav", 120);
    auto playing = start(folder_ / "two-minutes.wav");
    // Still unfinished after a second, so the sound was not refused and stop_all has something to
    // end.
    ASSERT_EQ(playing.wait_for(1s), std::future_status::timeout);
    player_.stop_all();
    ASSERT_EQ(playing.wait_for(10s), std::future_status::ready) << "the sound kept playing";
    // A sound cut short by stop_all counts as played, not as an error.
    EXPECT_TRUE(playing.get().has_value());
    // The stop is lasting: it refuses sounds that start later too, so this player is of no more
    // use in the test.
    const auto next = play(folder_ / "two-minutes.wav");
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error().text(), "Infrastructure error: Sound output has stopped");
    // Another player is not stopped by this one.
    AudioPlayerAdapter other;
    write_wav(folder_ / "short.wav", 0.1);
    auto short_sound = boost::asio::co_spawn(pool_.executor(), other.play_sound((folder_ / "short.wav").string()),
                                             boost::asio::use_future);
    ASSERT_EQ(short_sound.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(short_sound.get().has_value());
}

// As many minute-long sounds as the blocking pool has threads (one a core): the pool's short work (a value
// read, a large frame's parse) and a short sound are still done while every long one plays.
TEST_F(AudioPlayback, LongSoundsLeaveTheBlockingPoolAndShortSoundsFree) {
    // hardware_concurrency may return 0 when the number is not known, and the test needs at least
    // one long sound.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    write_wav(folder_ / "minute.wav", 60);
    write_wav(folder_ / "short.wav", 0.3);
    std::vector<std::future<Played>> long_sounds;
    for (std::size_t index = 0; index < cores; ++index) long_sounds.push_back(start(folder_ / "minute.wav"));
    // Waits until all of them count as playing; before that, a free pool would prove nothing.
    ASSERT_TRUE(eventually_playing(cores));

    // The pool is handed over as a parameter and not captured. Captures live in the lambda object,
    // a temporary that is gone after this statement, while parameters are kept in the coroutine's
    // own frame.
    auto blocking_work = boost::asio::co_spawn(
        pool_.executor(),
        [](async::BlockingPool& pool) -> boost::asio::awaitable<int> { co_return co_await pool.run([] { return 7; }); }(
            runtime_.blocking()),
        boost::asio::use_future);
    // The limit of 20 seconds is well below the minute each sound lasts, so work that had to wait
    // for one to end would fail here.
    ASSERT_EQ(blocking_work.wait_for(20s), std::future_status::ready) << "the blocking pool waits for the sounds";
    EXPECT_EQ(blocking_work.get(), 7);
    const auto short_sound = play(folder_ / "short.wav");
    ASSERT_TRUE(short_sound.has_value()) << short_sound.error().text();
    // Both came while every long sound still played.
    for (auto& sound : long_sounds) EXPECT_EQ(sound.wait_for(0s), std::future_status::timeout);

    // Ends the sounds now, so the test does not wait for the rest of their minute.
    player_.stop_all();
    for (auto& sound : long_sounds) ASSERT_EQ(sound.wait_for(20s), std::future_status::ready);
}

// Past its bound the player refuses a sound with a WARN and plays the ones it has; a sound
// that ended makes room for the next.
TEST_F(AudioPlayback, ASoundPastTheBoundIsRefusedAndTheOthersPlayOn) {
    AudioPlayerAdapter bounded{2};
    write_wav(folder_ / "long.wav", 60);
    write_wav(folder_ / "short.wav", 0.2);
    // The fixture's start() uses its own player, so this does the same for the player it is given.
    const auto start_on = [&](AudioPlayerAdapter& player, const std::filesystem::path& path) {
        return boost::asio::co_spawn(pool_.executor(), player.play_sound(path.string()), boost::asio::use_future);
    };
    auto first = start_on(bounded, folder_ / "long.wav");
    auto second = start_on(bounded, folder_ / "short.wav");
    // Both places have to be taken before the third sound starts, or that one might be let in.
    ASSERT_TRUE(eventually([&] { return bounded.playing() == 2; }));
    log::CaptureSink sink;
    auto refused = start_on(bounded, folder_ / "short.wav");
    ASSERT_EQ(refused.wait_for(10s), std::future_status::ready);
    const auto refusal = refused.get();
    ASSERT_FALSE(refusal.has_value());
    EXPECT_EQ(refusal.error().text(), "Infrastructure error: Too many sounds playing at once (at most 2)");
    EXPECT_TRUE(sink.contains(log::Level::Warn, log_target, "Too many sounds playing, skipping",
                              {{"path", (folder_ / "short.wav").string()}, {"limit", "2"}}));

    // The short sound has to end first, since its place is the one the next sound takes; the long
    // one still holds the other.
    ASSERT_EQ(second.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(second.get().has_value());
    auto next = start_on(bounded, folder_ / "short.wav");
    ASSERT_EQ(next.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(next.get().has_value());
    // Checked after the refusal and after two short sounds have ended, to show that neither
    // touched the long one.
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout) << "the long sound was cut";
    bounded.stop_all();
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(first.get().has_value());
}

// Each format plays to its end whatever its file is called: the names below say nothing.
struct Format {
    // Used for the test's name and as the ending of the file ffmpeg makes, not for the file that
    // is played.
    const char* name;
    const char* ffmpeg_arguments;  // empty: the WAV written here
};

// AudioPlayback already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class SoundFormats : public AudioPlayback, public ::testing::WithParamInterface<Format> {};

TEST_P(SoundFormats, DecodeByContentAndPlayToTheEnd) {
    const auto& format = GetParam();
    const auto wav = folder_ / "source.wav";
    write_wav(wav, 0.4);
    // The WAV is given a wrong ending and the others one that means nothing, so a player that went
    // by the name would fail.
    const auto sound = folder_ / (std::string(format.name) == "wav" ? "sound.mp3" : "sound.data");
    if (std::string_view(format.ffmpeg_arguments).empty()) {
        std::filesystem::rename(wav, sound);
    } else {
        // Just the formats that need the tool are skipped without it; the WAV case has taken the
        // other branch.
        if (!ffmpeg_available())
            GTEST_SKIP() << "the ffmpeg tool is not installed (scripts/setup installs it)";
        const auto made = folder_ / (std::string("made.") + format.name);
        const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y -i '" + wav.string() +
                                    "' " + format.ffmpeg_arguments + " '" + made.string() + "'";
        // A command that fails, for instance because an encoder is not built in, ends the test
        // here, before it could be taken for a playback error.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::filesystem::rename(made, sound);
    }
    const auto began = Clock::now();
    const auto played = play(sound);
    ASSERT_TRUE(played.has_value()) << played.error().text();
    // The source lasts 400 ms; the limit leaves 100 ms for an early end and for what an encoder
    // changes in the length.
    EXPECT_GE(Clock::now() - began, 300ms);
}

// An empty argument string picks the WAV written by the test. The others name both the encoder and
// the container, so the output does not depend on ffmpeg's guess from the file name. The last
// argument makes each format's name the end of its test's name, so it must be made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, SoundFormats,
                         ::testing::Values(Format{"wav", ""}, Format{"mp3", "-c:a libmp3lame -f mp3"},
                                           Format{"flac", "-c:a flac -f flac"},
                                           Format{"ogg", "-c:a libvorbis -f ogg"},
                                           Format{"aac", "-c:a aac -f adts"},
                                           Format{"m4a", "-c:a aac -f ipod"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::desktop
