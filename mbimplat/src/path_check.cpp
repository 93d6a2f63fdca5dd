#include "path_check.h"

#include "status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mbimplat {
namespace {

// A flood is this many full reads in a row without the device having been asked anything.
constexpr int kFloodReads = 16;
constexpr size_t kReadSize = 4096;

HRESULT FromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return kDeviceGone;
    case EACCES:
    case EPERM:
        return E_ACCESSDENIED;
    default:
        return E_FAIL;
    }
}

} // namespace

HRESULT CheckControlDevice(const std::string& path, std::string* why) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        *why = std::strerror(error);
        return FromErrno(error);
    }
    char buffer[kReadSize];
    HRESULT hr = S_OK;
    // Stale bytes of an earlier session are read away; a device that keeps on giving is a flood.
    for (int reads = 0;; ++reads) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            const int error = errno;
            if (error == EINTR) {
                continue;
            }
            if (error != EAGAIN) {
                *why = std::strerror(error);
                hr = FromErrno(error);
            }
            break;
        }
        if (got == 0) {
            *why = "it reads as end of file: not an MBIM control device";
            hr = kMalformedReply;
            break;
        }
        if (reads + 1 >= kFloodReads) {
            *why = "it streams bytes nobody asked for: not an MBIM control device";
            hr = kMalformedReply;
            break;
        }
    }
    ::close(fd);
    return hr;
}

} // namespace mbimplat
