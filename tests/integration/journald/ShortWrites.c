/* Preloaded into skelvane-journald by tst_journald_idle (LD_PRELOAD): every write to a TCP
 * socket takes at most a few bytes, and every other one fails with EAGAIN, as on a socket
 * whose send buffer is all but full. OpenSSL writes through write(2): every answer, the
 * 100 Continue and the handshake itself then go out in pieces, and must still arrive whole
 * and in order. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

static int isTcpSocket(int fd)
{
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
        return 0;
    }
    struct sockaddr_storage address;
    size = sizeof address;
    if (getsockname(fd, (struct sockaddr*)&address, &size) != 0) {
        return 0;
    }
    return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

ssize_t write(int fd, const void* buffer, size_t size)
{
    static ssize_t (*real)(int, const void*, size_t);
    static unsigned char refuseNext[65536];
    if (!real) {
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    }
    if (fd >= 0 && fd < 65536 && size > 0 && isTcpSocket(fd)) {
        refuseNext[fd] ^= 1;
        if (refuseNext[fd]) {
            errno = EAGAIN;
            return -1;
        }
        if (size > 7) {
            size = 7;
        }
    }
    return real(fd, buffer, size);
}
