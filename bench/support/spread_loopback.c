// Preloaded into the floor client: each connection to 127.0.0.1 leaves from a loopback address
// of its own (127.0.0.2 and up), so that hundreds of clients on one machine are not one peer to a
// server that bounds the connections per peer address. SPREAD_LOOPBACK_FROM starts the count
// further on, so that a client run after another does not reuse the addresses it just closed.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

static atomic_uint next;

__attribute__((constructor)) static void start_count(void) {
    const char* from = getenv("SPREAD_LOOPBACK_FROM");
    if (from != NULL) atomic_store(&next, (unsigned)strtoul(from, NULL, 10));
}

int connect(int fd, const struct sockaddr* address, socklen_t length) {
    static int (*real_connect)(int, const struct sockaddr*, socklen_t);
    if (real_connect == NULL)
        real_connect = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
    if (address != NULL && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in)) {
        const struct sockaddr_in* target = (const struct sockaddr_in*)address;
        if (target->sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
            const unsigned index = atomic_fetch_add(&next, 1);
            struct sockaddr_in source;
            memset(&source, 0, sizeof source);
            source.sin_family = AF_INET;
            // 127.0.0.2 .. 127.0.63.255: far more than any run opens.
            source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + index % 16000);
            (void)bind(fd, (const struct sockaddr*)&source, sizeof source);
        }
    }
    return real_connect(fd, address, length);
}
