/*
 * Lets one process per data folder hold an exclusive lock and turns a later launch into a request
 * to that process. Claiming either takes the lock, giving an object that can then serve, or finds
 * it held and sends "reveal\n" over a local stream socket, waiting for "ok\n". Serving starts one
 * listener thread that polls the socket and a wake pipe and answers connections one at a time.
 * Releasing stops that thread first, then removes the socket, and gives up the lock last. A mutex
 * keeps serve and release from overlapping.
 */
#include "desktop/platform/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <sodium.h>

#include "desktop/platform/folders.hpp"
#include "kit/log/log.hpp"

namespace quorvane::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* log_target = "desktop_lib::window";
constexpr std::string_view reveal_request = "reveal\n";
constexpr std::string_view reveal_reply = "ok\n";
// A request is one short line; a peer that sends more or stalls is dropped.
constexpr std::size_t request_limit = 64;

// Reads errno, so call it directly after the failed call, before anything else can change that
// value.
std::string error_text(std::string_view what, const std::string& where) {
    return std::string(what) + " " + where + ": " + std::strerror(errno);
}

// Resetting to -1 makes a second close harmless, which lets release run more than once.
void close_descriptor(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

// Where second launches reach the running copy: the socket file in the data folder when its path
// fits a socket address, else an abstract name derived from the folder (a long data-folder path
// must not break single instance). Anyone may reach an abstract name, so both ends check that the
// other is the same user.
struct InstanceAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    std::optional<fs::path> file;
};

InstanceAddress instance_address(const fs::path& folder) {
    InstanceAddress result;
    result.address.sun_family = AF_UNIX;
    const fs::path file = folder / instance_socket_name;
    const std::string& text = file.native();
    // Strictly less, so the zeroed array keeps a terminating zero after the path. With Linux's
    // 108-byte field, a path of 107 bytes still fits and one of 108 takes the abstract name.
    if (text.size() < sizeof result.address.sun_path) {
        std::memcpy(result.address.sun_path, text.data(), text.size());
        result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
        result.file = file;
        return result;
    }
    std::error_code ignored;
    // The digest is taken over the absolute, normalised path, so launches from different working
    // directories, or with spellings such as "a/./b" and "a/b", arrive at the same name. Symbolic
    // links are not resolved.
    const auto absolute = fs::absolute(folder, ignored).lexically_normal().native();
    unsigned char digest[16];
    (void)sodium_init();
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(absolute.data()),
                       absolute.size(), nullptr, 0);
    static constexpr char hex[] = "0123456789abcdef";
    std::string name = "quorvane-instance-" + std::to_string(::geteuid()) + "-";
    for (const unsigned char byte : digest) {
        name.push_back(hex[byte >> 4]);
        name.push_back(hex[byte & 0x0f]);
    }
    // The leading zero byte marks the abstract namespace.
    std::memcpy(result.address.sun_path + 1, name.data(), name.size());
    // An abstract name is delimited by this length alone, and zero bytes after it would count as
    // part of the name. For user 1000 the name has 18 + 4 + 1 + 32 = 55 bytes, so the length is
    // the offset of sun_path plus 56.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return result;
}

// The kernel supplies these credentials, so the peer cannot choose them. A failed query counts as
// a different user.
bool peer_is_this_user(int descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

// Splits the limit into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 us. Once it
// expires, recv and send fail, which read_line takes as the end of input and send_all as failure.
// A limit of zero would mean waiting without end.
void set_timeout(int descriptor, std::chrono::milliseconds limit) {
    timeval value{};
    value.tv_sec = static_cast<time_t>(limit.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    (void)::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

bool send_all(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
        // process. A send may take only part of the bytes, hence the loop.
        const ssize_t sent = ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads up to the first newline (kept), the limit, or the end of the stream.
std::string read_line(int descriptor, std::size_t limit) {
    std::string text;
    char buffer[64];
    while (text.size() < limit && text.find('\n') == std::string::npos) {
        // Bytes that arrive together with the newline are kept, so "reveal\nx" fails the exact
        // comparison in parse_instance_request.
        const ssize_t count = ::recv(descriptor, buffer, std::min(sizeof buffer, limit - text.size()), 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

// Asks the running copy to reveal its window. It may hold the lock a moment before it listens.
bool ask_to_reveal(const InstanceAddress& target) {
    // Up to 50 tries with 20 ms between them give the lock holder about a second to start
    // listening. Only a missing or refusing socket is tried again; after a successful connect the
    // first outcome is final.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (descriptor < 0) return false;
        // The reply comes only after the running copy's callback returns, so this wait must also
        // cover the time that callback takes.
        set_timeout(descriptor, std::chrono::seconds(5));
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&target.address), target.length) == 0) {
            const bool answered = peer_is_this_user(descriptor) && send_all(descriptor, reveal_request) &&
                                  read_line(descriptor, reveal_reply.size()) == reveal_reply;
            close_descriptor(descriptor);
            return answered;
        }
        close_descriptor(descriptor);
        if (errno != ENOENT && errno != ECONNREFUSED) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

std::optional<InstanceRequest> parse_instance_request(std::string_view bytes) {
    if (bytes == reveal_request) return InstanceRequest::Reveal;
    return std::nullopt;
}

struct SingleInstance::Impl {
    InstanceAddress socket_address;
    int lock_descriptor = -1;
    int listen_descriptor = -1;
    // Written to stop the listener thread.
    int wake_read = -1;
    int wake_write = -1;
    std::thread listener;
    std::mutex mutex;

    ~Impl() { release(); }

    // Can be called repeatedly: after the first call the thread is no longer joinable and each
    // descriptor is -1. The destructor relies on this. It must not be called from on_reveal,
    // because it joins the thread that runs the callback.
    void release() {
        std::lock_guard lock(mutex);
        // The thread has to end before any descriptor is closed, since it still polls them and a
        // closed number can be reused for another file. The join also waits for a request that is
        // being answered.
        if (listener.joinable()) {
            const char byte = 0;
            (void)!::write(wake_write, &byte, 1);
            listener.join();
        }
        // The socket file is removed while the lock is still held. If the lock went first, a new
        // copy could bind its own socket and have that file deleted here.
        if (listen_descriptor >= 0) {
            close_descriptor(listen_descriptor);
            std::error_code ignored;
            if (socket_address.file) fs::remove(*socket_address.file, ignored);
        }
        close_descriptor(wake_read);
        close_descriptor(wake_write);
        // Closing the descriptor releases the flock.
        close_descriptor(lock_descriptor);
    }

    void answer(int connection, const std::function<void()>& on_reveal) const {
        // Only the same user may drive this copy of the application.
        if (!peer_is_this_user(connection)) {
            log::warn(log_target, "Second instance request refused", {{"reason", "peer is another user"}});
            return;
        }
        // Requests are handled one after another on this thread, so a silent peer would hold up
        // later launches and release.
        set_timeout(connection, std::chrono::seconds(1));
        const auto request = parse_instance_request(read_line(connection, request_limit));
        if (!request) {
            log::warn(log_target, "Second instance request refused", {{"reason", "unknown request"}});
            return;
        }
        log::info(log_target, "Second instance launched");
        // Called before the reply, so "ok" tells the second launch that the callback has already
        // returned.
        on_reveal();
        (void)send_all(connection, reveal_reply);
    }

    // Body of the listener thread. It sleeps in poll without a timeout until a connection or the
    // wake byte arrives.
    void run(const std::function<void()>& on_reveal) const {
        while (true) {
            pollfd descriptors[2] = {{listen_descriptor, POLLIN, 0}, {wake_read, POLLIN, 0}};
            if (::poll(descriptors, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Checked before the socket, so a stop request wins over connections still waiting in
            // the queue.
            if (descriptors[1].revents != 0) return;
            if ((descriptors[0].revents & POLLIN) == 0) continue;
            int connection = ::accept4(listen_descriptor, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            answer(connection, on_reveal);
            close_descriptor(connection);
        }
    }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

void SingleInstance::release() { impl_->release(); }

Result<void, std::string> SingleInstance::serve(std::function<void()> on_reveal) {
    Impl& impl = *impl_;
    // Holds off release until the thread and its descriptors are fully set up.
    std::lock_guard lock(impl.mutex);
    // Without the lock another copy may own the socket path, and the unlink below would remove
    // that copy's file.
    if (impl.lock_descriptor < 0) return fail(std::string("the single-instance lock was released"));
    if (impl.listener.joinable()) return fail(std::string("already serving second launches"));
    const InstanceAddress& address = impl.socket_address;
    const std::string where = address.file ? address.file->string() : std::string("the instance socket");
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return fail(error_text("cannot create a pipe for", where));
    impl.wake_read = wake[0];
    impl.wake_write = wake[1];
    impl.listen_descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (impl.listen_descriptor < 0) return fail(error_text("cannot create socket", where));
    // The lock is ours, so a socket file left here belongs to a copy that is gone.
    if (address.file) ::unlink(address.file->c_str());
    // bind creates the socket file, so the mask keeps group and others out from the first moment,
    // before chmod sets 0600. The mask belongs to the whole process, so it is put back straight
    // after bind.
    const mode_t previous = ::umask(077);
    const int bound =
        ::bind(impl.listen_descriptor, reinterpret_cast<const sockaddr*>(&address.address), address.length);
    ::umask(previous);
    if (bound != 0 || (address.file && ::chmod(address.file->c_str(), 0600) != 0) ||
        ::listen(impl.listen_descriptor, 8) != 0) {
        // The text is built before the close, which could overwrite errno.
        std::string text = error_text("cannot listen on", where);
        close_descriptor(impl.listen_descriptor);
        return fail(std::move(text));
    }
    // The thread refers to Impl by address. That address stays fixed because Impl lives behind a
    // unique_ptr, and its destructor joins the thread before the members go away.
    impl.listener = std::thread([&impl, on_reveal = std::move(on_reveal)] { impl.run(on_reveal); });
    return {};
}

Result<InstanceClaim, std::string> claim_single_instance(const fs::path& folder) {
    if (auto created = create_private_folder(folder); !created) return fail(std::move(created.error()));
    const fs::path lock_path = folder / instance_lock_name;
    // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy would
    // hold the flock after this process had exited. O_NOFOLLOW makes the open fail when the lock
    // path is a symbolic link. The file stays on disk after release, so later launches lock the
    // same one.
    const int descriptor = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return fail(error_text("cannot open lock file", lock_path.string()));
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close may change errno, and only EWOULDBLOCK means that another holder
        // exists.
        const int cause = errno;
        ::close(descriptor);
        if (cause != EWOULDBLOCK) {
            errno = cause;
            return fail(error_text("cannot lock", lock_path.string()));
        }
        // Finding another copy is a successful result even when it gave no answer; that case shows
        // only as `revealed` being false.
        return InstanceClaim(OtherInstanceRunning{ask_to_reveal(instance_address(folder))});
    }
    auto impl = std::make_unique<SingleInstance::Impl>();
    impl->socket_address = instance_address(folder);
    impl->lock_descriptor = descriptor;
    // From here the returned object owns the descriptor, and destroying it releases the lock. No
    // socket exists until serve is called.
    return InstanceClaim(std::make_unique<SingleInstance>(std::move(impl)));
}

}  // namespace quorvane::desktop
