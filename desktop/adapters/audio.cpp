#include "desktop/adapters/audio.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/version.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "kit/async/task_pool.hpp"
#include "kit/log/log.hpp"

namespace quorvane::desktop {
namespace {

constexpr std::string_view log_target = "desktop_lib::adapters::audio";
constexpr int output_rate = 48000;
constexpr int output_channels = 2;
constexpr int io_buffer_size = 32 * 1024;

// FFmpeg and SDL are opened on the first sound, not at start: together they pull in most of the
// process's shared libraries (every codec, the display and sound-server clients), which an
// application that never plays a sound would pay for in start-up time and memory.
#define QUORVANE_FORMAT_FUNCTIONS(X) \
    X(avformat_alloc_context)        \
    X(avformat_open_input)           \
    X(avformat_find_stream_info)     \
    X(av_find_best_stream)           \
    X(avformat_close_input)          \
    X(av_read_frame)                 \
    X(avio_alloc_context)            \
    X(avio_context_free)
#define QUORVANE_CODEC_FUNCTIONS(X)  \
    X(avcodec_alloc_context3)        \
    X(avcodec_parameters_to_context) \
    X(avcodec_open2)                 \
    X(avcodec_send_packet)           \
    X(avcodec_receive_frame)         \
    X(avcodec_free_context)          \
    X(av_packet_alloc)               \
    X(av_packet_free)                \
    X(av_packet_unref)
#define QUORVANE_UTIL_FUNCTIONS(X) \
    X(av_strerror)                 \
    X(av_malloc)                   \
    X(av_free)                     \
    X(av_freep)                    \
    X(av_log_set_level)            \
    X(av_frame_alloc)              \
    X(av_frame_free)               \
    X(av_frame_unref)              \
    X(av_channel_layout_check)     \
    X(av_channel_layout_compare)   \
    X(av_channel_layout_copy)      \
    X(av_channel_layout_default)   \
    X(av_channel_layout_uninit)
#define QUORVANE_RESAMPLE_FUNCTIONS(X) \
    X(swr_alloc_set_opts2)             \
    X(swr_init)                        \
    X(swr_free)                        \
    X(swr_convert)                     \
    X(swr_get_out_samples)
#define QUORVANE_SDL_FUNCTIONS(X) \
    X(SDL_SetHint)                \
    X(SDL_InitSubSystem)          \
    X(SDL_QuitSubSystem)          \
    X(SDL_WasInit)                \
    X(SDL_Quit)                   \
    X(SDL_GetError)               \
    X(SDL_OpenAudioDevice)        \
    X(SDL_PauseAudioDevice)       \
    X(SDL_CloseAudioDevice)       \
    X(SDL_GetAudioDeviceStatus)   \
    X(SDL_TLSCleanup)

struct SoundApi {
#define QUORVANE_SOUND_MEMBER(name) decltype(&::name) name = nullptr;
    QUORVANE_FORMAT_FUNCTIONS(QUORVANE_SOUND_MEMBER)
    QUORVANE_CODEC_FUNCTIONS(QUORVANE_SOUND_MEMBER)
    QUORVANE_UTIL_FUNCTIONS(QUORVANE_SOUND_MEMBER)
    QUORVANE_RESAMPLE_FUNCTIONS(QUORVANE_SOUND_MEMBER)
    QUORVANE_SDL_FUNCTIONS(QUORVANE_SOUND_MEMBER)
#undef QUORVANE_SOUND_MEMBER
};

// Opens one library for good: FFmpeg and SDL keep threads and state that do not survive an unload.
Result<void*, std::string> open_library(const std::string& name) {
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        return fail("cannot load " + name + ": " + (error != nullptr ? error : "unknown error"));
    }
    return handle;
}

template <typename Function>
Result<void, std::string> resolve(void* library, const std::string& library_name, const char* name,
                                  Function& into) {
    void* found = ::dlsym(library, name);
    if (found == nullptr) return fail("cannot find " + std::string(name) + " in " + library_name);
    into = reinterpret_cast<Function>(found);
    return {};
}

Result<SoundApi, std::string> load_sound_api(const SoundLibraryNames& names) {
    SoundApi loaded;
#define QUORVANE_SOUND_RESOLVE(name)                                                     \
    if (auto resolved = resolve(library, library_name, #name, loaded.name); !resolved) { \
        return fail(std::move(resolved.error()));                                        \
    }
#define QUORVANE_SOUND_LIBRARY(library_field, functions)       \
    {                                                          \
        const std::string& library_name = names.library_field; \
        auto opened = open_library(library_name);              \
        if (!opened) return fail(std::move(opened.error()));   \
        void* library = *opened;                               \
        functions(QUORVANE_SOUND_RESOLVE)                      \
    }
    QUORVANE_SOUND_LIBRARY(util, QUORVANE_UTIL_FUNCTIONS)
    QUORVANE_SOUND_LIBRARY(resample, QUORVANE_RESAMPLE_FUNCTIONS)
    QUORVANE_SOUND_LIBRARY(codec, QUORVANE_CODEC_FUNCTIONS)
    QUORVANE_SOUND_LIBRARY(format, QUORVANE_FORMAT_FUNCTIONS)
    QUORVANE_SOUND_LIBRARY(sdl, QUORVANE_SDL_FUNCTIONS)
#undef QUORVANE_SOUND_LIBRARY
#undef QUORVANE_SOUND_RESOLVE
    return loaded;
}

// The libraries of the application's own build, loaded by the first sound.
const Result<SoundApi, std::string>& sound_api() {
    static const Result<SoundApi, std::string> loaded = load_sound_api(default_sound_library_names());
    return loaded;
}

// Only called once sound_api() has succeeded.
const SoundApi& api() {
    return *sound_api();
}

std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    api().av_strerror(code, text, sizeof text);
    return text;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Sounds that play at the same time share one open device and are mixed there, each from a
// queue of its own: with a driver that offers only the default output, SDL refuses a second
// connection while one is open. The device is opened by the first sound and released by the
// last, so a sound on its own still opens it anew.
class Mixer {
public:
    // One sound's queue of samples in the device's layout.
    struct Voice {
        // The player's stop: once true, the voice takes no more samples and its waits end.
        const std::atomic<bool>* stop = nullptr;
        std::vector<float> samples;
        std::size_t next = 0;  // first sample not yet mixed
        SDL_AudioDeviceID device = 0;
        int rate = 0;
        int channels = 0;
        int buffer_frames = 0;
    };

    static Mixer& instance() {
        static Mixer mixer;
        return mixer;
    }

    // Adds a voice, opening the device when none is open.
    Result<std::shared_ptr<Voice>, std::string> join(const std::atomic<bool>* stop) {
        const std::lock_guard lifetime(device_mutex_);
        if (device_ == 0) {
            if (auto opened = open_device(); !opened) return fail(std::move(opened.error()));
        }
        auto voice = std::make_shared<Voice>();
        voice->stop = stop;
        voice->device = device_;
        voice->rate = spec_.freq;
        voice->channels = spec_.channels;
        voice->buffer_frames = spec_.samples;
        const std::lock_guard mixing(mix_mutex_);
        voices_.push_back(voice);
        return voice;
    }

    // Removes a voice; the last one out releases the device.
    void leave(const std::shared_ptr<Voice>& voice) {
        const std::lock_guard lifetime(device_mutex_);
        bool last = false;
        {
            const std::lock_guard mixing(mix_mutex_);
            std::erase(voices_, voice);
            last = voices_.empty();
        }
        // Closing waits for the device thread, which takes the mixing lock: not held here.
        if (last) close_device();
    }

    // Appends samples, keeping at most about half a second ahead of the device so a long file is
    // not held decoded in memory. False once the device has stopped.
    bool append(Voice& voice, const float* samples, std::size_t count) {
        const std::size_t ahead =
            static_cast<std::size_t>(voice.rate) * static_cast<std::size_t>(voice.channels) / 2;
        std::unique_lock mixing(mix_mutex_);
        if (voice.next > 0 && voice.next >= voice.samples.size() / 2) {
            voice.samples.erase(voice.samples.begin(),
                                voice.samples.begin() + static_cast<std::ptrdiff_t>(voice.next));
            voice.next = 0;
        }
        voice.samples.insert(voice.samples.end(), samples, samples + count);
        return wait_until(mixing, voice, [&] { return voice.samples.size() - voice.next <= ahead; });
    }

    // Blocks until the device has played everything the voice holds.
    void drain(Voice& voice) {
        {
            std::unique_lock mixing(mix_mutex_);
            if (!wait_until(mixing, voice, [&] { return voice.next == voice.samples.size(); })) return;
        }
        // The last samples were handed over with the device's current buffer, which still plays.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::int64_t{voice.buffer_frames} * 1'000'000 / voice.rate));
    }

    // Wakes every waiting voice, so a stopped one sees its stop at once.
    void wake() {
        { const std::lock_guard mixing(mix_mutex_); }
        mixed_.notify_all();
    }

private:
    Mixer() = default;

    template <typename Done>
    bool wait_until(std::unique_lock<std::mutex>& mixing, const Voice& voice, Done done) {
        while (!done()) {
            if (voice.stop != nullptr && voice.stop->load()) return false;
            if (api().SDL_GetAudioDeviceStatus(voice.device) != SDL_AUDIO_PLAYING) return false;
            mixed_.wait_for(mixing, std::chrono::milliseconds(50));
        }
        return true;
    }

    Result<void, std::string> open_device() {
        // The application owns its signals; sound output must not take SIGINT or SIGTERM.
        api().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (api().SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            std::string error = api().SDL_GetError();
            release_sdl();
            return fail(std::move(error));
        }
        SDL_AudioSpec wanted{};
        wanted.freq = output_rate;
        wanted.format = AUDIO_F32SYS;
        wanted.channels = output_channels;
        wanted.samples = 1024;
        wanted.callback = &Mixer::fill;
        wanted.userdata = this;
        spec_ = {};
        device_ = api().SDL_OpenAudioDevice(
            nullptr, 0, &wanted, &spec_, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (device_ == 0) {
            std::string error = api().SDL_GetError();
            api().SDL_QuitSubSystem(SDL_INIT_AUDIO);
            release_sdl();
            return fail(std::move(error));
        }
        api().SDL_PauseAudioDevice(device_, 0);
        return {};
    }

    void close_device() {
        api().SDL_CloseAudioDevice(device_);
        device_ = 0;
        api().SDL_QuitSubSystem(SDL_INIT_AUDIO);
        release_sdl();
    }

    // Once nothing of SDL is in use, its hints and other leftovers go too; the driver is then
    // chosen anew by the next sound.
    static void release_sdl() {
        if (api().SDL_WasInit(0) == 0) api().SDL_Quit();
    }

    // Runs on the device's thread: sums every voice into the buffer (volume 1.0).
    static void SDLCALL fill(void* user, Uint8* stream, int length) {
        auto& mixer = *static_cast<Mixer*>(user);
        const auto count = static_cast<std::size_t>(length) / sizeof(float);
        std::vector<float>& mix = mixer.scratch_;
        mix.assign(count, 0.0F);
        {
            const std::lock_guard mixing(mixer.mix_mutex_);
            for (const auto& voice : mixer.voices_) {
                const std::size_t taken = std::min(count, voice->samples.size() - voice->next);
                for (std::size_t index = 0; index < taken; ++index)
                    mix[index] += voice->samples[voice->next + index];
                voice->next += taken;
            }
        }
        mixer.mixed_.notify_all();
        for (auto& sample : mix) sample = std::clamp(sample, -1.0F, 1.0F);
        std::memcpy(stream, mix.data(), count * sizeof(float));
    }

    std::mutex device_mutex_;  // opening and closing the device; taken before mix_mutex_
    SDL_AudioDeviceID device_ = 0;
    SDL_AudioSpec spec_{};
    std::mutex mix_mutex_;  // the voices and their queues
    std::condition_variable mixed_;
    std::vector<std::shared_ptr<Voice>> voices_;
    std::vector<float> scratch_;  // the device thread's own
};

// One sound's place in the mixer, for the length of its playback.
class Output {
public:
    explicit Output(std::shared_ptr<Mixer::Voice> voice) : voice_(std::move(voice)) {}
    ~Output() { Mixer::instance().leave(voice_); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    [[nodiscard]] int rate() const { return voice_->rate; }
    [[nodiscard]] int channels() const { return voice_->channels; }
    bool append(const float* samples, std::size_t count) {
        return Mixer::instance().append(*voice_, samples, count);
    }
    void drain() { Mixer::instance().drain(*voice_); }

private:
    std::shared_ptr<Mixer::Voice> voice_;
};

int read_file(void* opaque, std::uint8_t* buffer, int size) {
    auto* file = static_cast<std::FILE*>(opaque);
    const auto count = std::fread(buffer, 1, static_cast<std::size_t>(size), file);
    if (count > 0) return static_cast<int>(count);
    return std::ferror(file) != 0 ? AVERROR(EIO) : AVERROR_EOF;
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
    auto* file = static_cast<std::FILE*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) {
        struct stat status {};
        if (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode)) return AVERROR(ENOSYS);
        return status.st_size;
    }
    whence &= ~AVSEEK_FORCE;
    if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return AVERROR(errno);
    return ftello(file);
}

// A sound plays from its one file only: playlists and references that would open further files
// or addresses are refused.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

void quiet_ffmpeg_once() {
    static std::once_flag once;
    std::call_once(once, [] { api().av_log_set_level(AV_LOG_QUIET); });
}

// Decodes the first audio stream of a file and resamples it to the device's layout.
class Decoder {
public:
    static Result<std::unique_ptr<Decoder>, std::string> open(std::FILE* file, int rate, int channels) {
        quiet_ffmpeg_once();
        std::unique_ptr<Decoder> decoder(new Decoder(rate, channels));
        auto* buffer = static_cast<unsigned char*>(api().av_malloc(io_buffer_size));
        if (buffer == nullptr) return fail(av_error_text(AVERROR(ENOMEM)));
        decoder->io_ =
            api().avio_alloc_context(buffer, io_buffer_size, 0, file, read_file, nullptr, seek_file);
        if (decoder->io_ == nullptr) {
            api().av_free(buffer);
            return fail(av_error_text(AVERROR(ENOMEM)));
        }
        decoder->format_ = api().avformat_alloc_context();
        if (decoder->format_ == nullptr) return fail(av_error_text(AVERROR(ENOMEM)));
        decoder->format_->pb = decoder->io_;
        decoder->format_->io_open = refuse_nested_open;
        // No name is given, so the probe judges the content alone.
        if (const int code = api().avformat_open_input(&decoder->format_, "", nullptr, nullptr); code < 0) {
            return fail(av_error_text(code));
        }
        if (const int code = api().avformat_find_stream_info(decoder->format_, nullptr); code < 0) {
            return fail(av_error_text(code));
        }
        const AVCodec* codec = nullptr;
        decoder->stream_ = api().av_find_best_stream(decoder->format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (decoder->stream_ < 0) return fail(av_error_text(decoder->stream_));
        decoder->codec_ = api().avcodec_alloc_context3(codec);
        if (decoder->codec_ == nullptr) return fail(av_error_text(AVERROR(ENOMEM)));
        const AVStream* stream = decoder->format_->streams[decoder->stream_];
        if (const int code = api().avcodec_parameters_to_context(decoder->codec_, stream->codecpar);
            code < 0) {
            return fail(av_error_text(code));
        }
        if (const int code = api().avcodec_open2(decoder->codec_, codec, nullptr); code < 0)
            return fail(av_error_text(code));
        if (const int code = decoder->configure_resampler(
                decoder->codec_->sample_fmt, decoder->codec_->sample_rate, decoder->codec_->ch_layout);
            code < 0) {
            return fail(av_error_text(code));
        }
        decoder->packet_ = api().av_packet_alloc();
        decoder->frame_ = api().av_frame_alloc();
        if (decoder->packet_ == nullptr || decoder->frame_ == nullptr)
            return fail(av_error_text(AVERROR(ENOMEM)));
        return decoder;
    }

    ~Decoder() {
        api().av_frame_free(&frame_);
        api().av_packet_free(&packet_);
        api().swr_free(&resampler_);
        api().av_channel_layout_uninit(&input_layout_);
        api().avcodec_free_context(&codec_);
        api().avformat_close_input(&format_);
        if (io_ != nullptr) api().av_freep(&io_->buffer);
        api().avio_context_free(&io_);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes the whole stream into `output`; a damaged packet is skipped, a read error ends the
    // sound early. False when the output refused samples.
    template <typename Output>
    bool play_into(Output& output) {
        while (api().av_read_frame(format_, packet_) >= 0) {
            const bool ours = packet_->stream_index == stream_;
            const int sent = ours ? api().avcodec_send_packet(codec_, packet_) : 0;
            api().av_packet_unref(packet_);
            if (ours && sent >= 0 && !drain_frames(output)) return false;
        }
        api().avcodec_send_packet(codec_, nullptr);
        if (!drain_frames(output)) return false;
        // The resampler keeps a few samples back until it is flushed.
        return convert(output, nullptr, 0);
    }

private:
    Decoder(int rate, int channels) : rate_(rate), channels_(channels) {}

    int configure_resampler(int sample_format, int sample_rate, const AVChannelLayout& layout) {
        AVChannelLayout input{};
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC || api().av_channel_layout_check(&layout) == 0) {
            api().av_channel_layout_default(&input, layout.nb_channels > 0 ? layout.nb_channels : 1);
        } else if (const int code = api().av_channel_layout_copy(&input, &layout); code < 0) {
            return code;
        }
        AVChannelLayout target{};
        api().av_channel_layout_default(&target, channels_);
        api().swr_free(&resampler_);
        int code =
            api().swr_alloc_set_opts2(&resampler_, &target, AV_SAMPLE_FMT_FLT, rate_, &input,
                                      static_cast<AVSampleFormat>(sample_format), sample_rate, 0, nullptr);
        if (code >= 0) code = api().swr_init(resampler_);
        api().av_channel_layout_uninit(&input);
        api().av_channel_layout_uninit(&target);
        if (code < 0) return code;
        input_format_ = sample_format;
        input_rate_ = sample_rate;
        api().av_channel_layout_uninit(&input_layout_);
        return api().av_channel_layout_copy(&input_layout_, &layout);
    }

    template <typename Output>
    bool drain_frames(Output& output) {
        while (api().avcodec_receive_frame(codec_, frame_) == 0) {
            const bool changed = frame_->format != input_format_ || frame_->sample_rate != input_rate_ ||
                                 api().av_channel_layout_compare(&frame_->ch_layout, &input_layout_) != 0;
            if (changed) {
                // Play what the old settings still hold, then follow the stream's new shape.
                if (!convert(output, nullptr, 0)) return false;
                if (configure_resampler(frame_->format, frame_->sample_rate, frame_->ch_layout) < 0)
                    return false;
            }
            const bool kept =
                convert(output, const_cast<const std::uint8_t**>(frame_->extended_data), frame_->nb_samples);
            api().av_frame_unref(frame_);
            if (!kept) return false;
        }
        return true;
    }

    template <typename Output>
    bool convert(Output& output, const std::uint8_t** input, int input_samples) {
        for (;;) {
            const int room = api().swr_get_out_samples(resampler_, input_samples);
            if (room <= 0) return true;
            samples_.resize(static_cast<std::size_t>(room) * static_cast<std::size_t>(channels_));
            auto* target = reinterpret_cast<std::uint8_t*>(samples_.data());
            const int produced = api().swr_convert(resampler_, &target, room, input, input_samples);
            if (produced < 0) return false;
            if (produced > 0 && !output.append(samples_.data(), static_cast<std::size_t>(produced) *
                                                                    static_cast<std::size_t>(channels_))) {
                return false;
            }
            // Fed input is taken whole; only a flush needs to run until nothing is left.
            if (input != nullptr || produced == 0) return true;
        }
    }

    int rate_;
    int channels_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    int input_format_ = -1;
    int input_rate_ = 0;
    AVChannelLayout input_layout_{};
    std::vector<float> samples_;
};

}  // namespace

SoundLibraryNames default_sound_library_names() {
    return SoundLibraryNames{
        .format = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
        .codec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
        .util = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
        .resample = "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
        .sdl = "libSDL2-2.0.so.0",
    };
}

Result<void, std::string> check_sound_libraries(const SoundLibraryNames& names) {
    auto loaded = load_sound_api(names);
    if (!loaded) return fail(std::move(loaded.error()));
    return {};
}

// SDL keeps its error text per thread, set even while a driver probe succeeds, and frees it only
// on its own threads: a blocking-pool thread gives it back once the sound is done.
struct SdlThreadData {
    SdlThreadData() = default;
    SdlThreadData(const SdlThreadData&) = delete;
    SdlThreadData& operator=(const SdlThreadData&) = delete;
    ~SdlThreadData() {
        if (loaded) api().SDL_TLSCleanup();
    }
    // Set once the libraries are in: a sound that fails before must not load them to clean up.
    bool loaded = false;
};

namespace {

// Opens a regular file only: the open of a FIFO without a writer, or the reads of a device, would
// block the playing thread for good, and the application's exit with it.
Result<File, std::string> open_sound_file(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return fail(std::system_category().message(errno));
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        const int error = errno;
        ::close(descriptor);
        return fail(std::system_category().message(error));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return fail(std::string("not a regular file"));
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) (void)::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(descriptor, "rb");
    if (file == nullptr) {
        const int error = errno;
        ::close(descriptor);
        return fail(std::system_category().message(error));
    }
    return File(file);
}

}  // namespace

Result<void, domain::DomainError> play_sound_file(const std::string& path, const std::atomic<bool>* stop) {
    SdlThreadData released_last;
    if (stop != nullptr && stop->load()) {
        log::warn(log_target, "Sound output has stopped, skipping", {{"path", path}});
        return fail(domain::DomainError::infrastructure("Sound output has stopped"));
    }
    auto opened = open_sound_file(path);
    if (!opened) {
        const std::string& error = opened.error();
        log::warn(log_target, "Cannot open sound file, skipping", {{"path", path}, {"error", error}});
        return fail(domain::DomainError::infrastructure("Cannot open sound file '" + path + "': " + error));
    }
    File file = std::move(*opened);
    if (const auto& loaded = sound_api(); !loaded) {
        log::warn(log_target, "Cannot load the sound libraries", {{"error", loaded.error()}});
        return fail(
            domain::DomainError::infrastructure("Cannot load the sound libraries: " + loaded.error()));
    }
    auto voice = Mixer::instance().join(stop);
    if (!voice) {
        log::warn(log_target, "Cannot open audio output device", {{"error", voice.error()}});
        return fail(domain::DomainError::infrastructure("Cannot open audio output device: " + voice.error()));
    }
    Output output(std::move(*voice));
    auto decoder = Decoder::open(file.get(), output.rate(), output.channels());
    if (!decoder) {
        log::warn(log_target, "Unsupported audio format, skipping",
                  {{"path", path}, {"error", decoder.error()}});
        return fail(domain::DomainError::infrastructure("Unsupported audio format in '" + path +
                                                        "': " + decoder.error()));
    }
    // A sound cut short by a damaged stream still plays what was decoded.
    static_cast<void>((*decoder)->play_into(output));
    output.drain();
    return {};
}

AudioPlayerAdapter::AudioPlayerAdapter(std::size_t max_sounds)
    : max_sounds_(std::max<std::size_t>(max_sounds, 1)),
      stopped_(std::make_shared<std::atomic<bool>>(false)),
      playing_(std::make_shared<std::atomic<std::size_t>>(0)) {}

AudioPlayerAdapter::~AudioPlayerAdapter() {
    join();
}

async::BlockingPool* AudioPlayerAdapter::threads() {
    std::call_once(threads_made_, [this] { threads_ = std::make_unique<async::BlockingPool>(max_sounds_); });
    return threads_.get();
}

boost::asio::awaitable<Result<void, domain::DomainError>> AudioPlayerAdapter::play_sound(std::string path) {
    auto* const threads = stopped_->load() ? nullptr : this->threads();
    if (threads == nullptr) {
        log::warn(log_target, "Sound output has stopped, skipping", {{"path", path}});
        co_return fail(domain::DomainError::infrastructure("Sound output has stopped"));
    }
    // Counted before the hand-over, so no more sounds than threads are ever handed over.
    if (playing_->fetch_add(1) >= max_sounds_) {
        playing_->fetch_sub(1);
        const std::string limit = std::to_string(max_sounds_);
        log::warn(log_target, "Too many sounds playing, skipping", {{"path", path}, {"limit", limit}});
        co_return fail(domain::DomainError::infrastructure("Too many sounds playing at once (at most " + limit + ")"));
    }
    auto job = [sound = std::move(path), stopped = stopped_, playing = playing_] {
        struct Done {
            std::atomic<std::size_t>& playing;
            ~Done() { playing.fetch_sub(1); }
        } done{*playing};
        return play_sound_file(sound, stopped.get());
    };
    auto played = co_await threads->run_catching(std::move(job));
    if (!played)
        co_return fail(
            domain::DomainError::infrastructure("Sound playback task panicked: " + played.error()));
    co_return std::move(*played);
}

void AudioPlayerAdapter::stop_all() {
    stopped_->store(true);
    // Touches no library: an application that never played a sound does not load them to stop.
    Mixer::instance().wake();
}

void AudioPlayerAdapter::join() {
    // Marks the threads made when no sound made them, so a later sound finds none and is refused.
    std::call_once(threads_made_, [] {});
    if (threads_) threads_->join();
}

}  // namespace quorvane::desktop
