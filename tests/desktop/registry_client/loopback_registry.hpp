/*
 * Code that owns a registry fills its reply table through route, while a background thread started
 * by the constructor accepts connections and answers from that table. The table and the log of
 * request targets are the state both threads change, so one mutex guards them. The TLS context,
 * listener, pipe and port are set before the thread starts and are released after it is joined, so
 * they need no lock. A certificate is passed as PEM text, which lets the server load the same
 * bytes that a test writes out as the client's CA file.
 */
#pragma once

// A registry on 127.0.0.1 for the client tests: a self-signed certificate made here (trusted only
// through the client's CA file option), a real TCP listener with OpenSSL on top (or plain http),
// and fixed replies by path. One connection at a time, one request per connection.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::desktop::testing {

struct Certificate {
    std::string certificate_pem;
    std::string key_pem;
};

// Copies the text out, because the pointer from BIO_get_mem_data belongs to the BIO and dies with
// BIO_free. Callers may therefore free the BIO straight after this returns.
inline std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// A self-signed certificate for 127.0.0.1 and localhost.
inline Certificate make_self_signed_certificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (key == nullptr || certificate == nullptr) throw std::runtime_error("cannot make a key");
    // The version field counts from zero, so 2 means X.509 v3, the version that allows the
    // extension added below.
    X509_set_version(certificate, 2);
    // Certificates made in one process share the same issuer name, so the counter gives them
    // different serials: 1, then 2, and so on.
    static std::uint32_t serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), static_cast<long>(serial++));
    // Valid from an hour ago until a day ahead, so a small clock difference does not make a new
    // certificate look not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    X509_add_ext(certificate, names, -1);
    // X509_add_ext stores its own copy, so this one still has to be freed.
    X509_EXTENSION_free(names);
    // Signing comes last because the signature covers the fields set above; changing one
    // afterwards would invalidate it.
    if (X509_sign(certificate, key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign");

    Certificate made;
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, certificate);
    made.certificate_pem = bio_text(out);
    BIO_free(out);
    out = BIO_new(BIO_s_mem());
    // The null cipher writes the key unencrypted, so make_context can read it back without a
    // passphrase.
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    made.key_pem = bio_text(out);
    BIO_free(out);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return made;
}

// Tests build this by position, as in Reply{200, body, {}, 1000}, so reordering the fields would
// change what those calls mean.
struct Reply {
    int status = 200;
    std::string body;
    // Complete lines such as "Content-Type: text/html", without a line ending, since handle
    // appends it.
    std::vector<std::string> headers;
    // A Content-Length above the body's size: the connection closes early.
    std::optional<std::size_t> announced_length;
    // Takes precedence over announced_length: a chunked reply carries no Content-Length at all.
    bool chunked = false;
    // Held this long before it is sent (the registry serves one request at a time).
    std::chrono::milliseconds delay{0};
};

class LoopbackRegistry {
public:
    // Plain http when `certificate` is null.
    explicit LoopbackRegistry(const Certificate* certificate) {
        if (certificate != nullptr) context_ = make_context(*certificate);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero here, so bind picks a free one and getsockname writes it back into
        // this struct. Several registries can therefore run side by side.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::pipe2(stop_, O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        // Started last, because serve reads the context, listener and pipe at once.
        thread_ = std::thread([this] { serve(); });
    }

    ~LoopbackRegistry() {
        // The byte wakes the poll in serve. The join has to come before the closes and the context
        // release, since the thread may still be finishing a connection, including its delay.
        const char byte = 0;
        (void)!::write(stop_[1], &byte, 1);
        thread_.join();
        ::close(listener_);
        ::close(stop_[0]);
        ::close(stop_[1]);
        if (context_ != nullptr) SSL_CTX_free(context_);
    }

    LoopbackRegistry(const LoopbackRegistry&) = delete;
    LoopbackRegistry& operator=(const LoopbackRegistry&) = delete;

    // May be called while the thread is serving; a second call for the same path replaces the
    // reply. The key is compared with the raw request target, so percent-encoding must be written
    // as the client sends it.
    void route(const std::string& path, Reply reply) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(reply);
    }

    [[nodiscard]] std::string base_url() const {
        return std::string(context_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
    }

    // The request targets in arrival order.
    [[nodiscard]] std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    static SSL_CTX* make_context(const Certificate& certificate) {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        // This BIO reads the string in place instead of copying it, so the certificate must stay
        // alive until the parse is done.
        BIO* in = BIO_new_mem_buf(certificate.certificate_pem.data(), static_cast<int>(certificate.certificate_pem.size()));
        X509* x509 = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        in = BIO_new_mem_buf(certificate.key_pem.data(), static_cast<int>(certificate.key_pem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
        BIO_free(in);
        if (context == nullptr || x509 == nullptr || key == nullptr || SSL_CTX_use_certificate(context, x509) != 1 ||
            SSL_CTX_use_PrivateKey(context, key) != 1) {
            throw std::runtime_error("cannot set up TLS");
        }
        // The context holds its own references to both objects by now, so these release just the
        // local ones.
        X509_free(x509);
        EVP_PKEY_free(key);
        return context;
    }

    void serve() {
        for (;;) {
            pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            // Waits without a timeout; an interrupted poll simply starts again.
            if (::poll(fds, 2, -1) < 0) continue;
            // Checked before accepting, so a stop request wins over connections still waiting in
            // the queue.
            if (fds[1].revents != 0) return;
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // A client that stalls must not hold the test forever.
            timeval limit{10, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            handle(connection);
            ::close(connection);
        }
    }

    void handle(int connection) {
        SSL* tls = nullptr;
        if (context_ != nullptr) {
            tls = SSL_new(context_);
            SSL_set_fd(tls, connection);
            if (SSL_accept(tls) != 1) {
                SSL_free(tls);
                // The error queue belongs to the thread, which goes on to serve other connections,
                // so a failed handshake must not leave entries behind. Returning here also means
                // no target is recorded for a client that rejects the certificate during the
                // handshake.
                ERR_clear_error();
                return;
            }
        }
        auto receive = [&](char* buffer, int size) {
            return tls != nullptr ? SSL_read(tls, buffer, size) : static_cast<int>(::read(connection, buffer, size));
        };
        auto send = [&](const std::string& text) {
            std::size_t done = 0;
            // One write may take just part of the text, so the loop resumes at the first unsent
            // byte. A result of zero or less abandons the rest, as when the client has hung up.
            while (done < text.size()) {
                const int count = tls != nullptr ? SSL_write(tls, text.data() + done, static_cast<int>(text.size() - done))
                                                 : static_cast<int>(::write(connection, text.data() + done, text.size() - done));
                if (count <= 0) return;
                done += static_cast<std::size_t>(count);
            }
        };
        std::string request;
        char buffer[4096];
        // Searches the whole buffer each time, so a blank line split across two reads is still
        // found. The size is tested before a read, so the buffer can pass 65536 by up to 4095
        // bytes.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            const int count = receive(buffer, sizeof buffer);
            if (count <= 0) break;
            request.append(buffer, static_cast<std::size_t>(count));
        }
        const std::size_t space = request.find(' ');
        // For "GET /v1/plugins HTTP/1.1" the spaces are at 3 and 15, giving 11 characters from
        // position 4. With no space at all, space + 1 wraps to 0 and this search fails too, so
        // nothing is recorded or sent.
        const std::size_t end = request.find(' ', space + 1);
        if (space != std::string::npos && end != std::string::npos) {
            const std::string target = request.substr(space + 1, end - space - 1);
            Reply reply{404, "not here", {}, std::nullopt, false};
            {
                // Held just to log the target and copy the reply, so a delay or slow send does not
                // block route or requests. Logging before sending means a client that has its
                // reply can already find its target in requests.
                std::lock_guard lock(mutex_);
                requests_.push_back(target);
                if (auto found = routes_.find(target); found != routes_.end()) reply = found->second;
            }
            if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
            std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Reply\r\nConnection: close\r\n";
            for (const std::string& header : reply.headers) head += header + "\r\n";
            if (reply.chunked) {
                head += "Transfer-Encoding: chunked\r\n\r\n";
                // A 2500-byte body goes out as chunks sized 3e8, 3e8 and 1f4 in hex. An empty body
                // skips the loop and sends the zero-size end chunk alone.
                for (std::size_t at = 0; at < reply.body.size(); at += 1000) {
                    const std::string piece = reply.body.substr(at, 1000);
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    head += size + piece + "\r\n";
                }
                head += "0\r\n\r\n";
                send(head);
            } else {
                head += "Content-Length: " + std::to_string(reply.announced_length.value_or(reply.body.size())) + "\r\n\r\n";
                send(head + reply.body);
            }
        }
        if (tls != nullptr) {
            // A single call sends the TLS close notice without waiting for the client's, so the
            // thread can move on.
            SSL_shutdown(tls);
            SSL_free(tls);
        }
    }

    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    // Index 0 is the read end that serve polls, index 1 the write end used by the destructor.
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Reply> routes_;
    std::vector<std::string> requests_;
};

}  // namespace quorvane::desktop::testing
