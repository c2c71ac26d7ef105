// Random tags: 10 lowercase hexadecimal digits carrying 40 random bits, the first 10 digits of
// a random version-4 UUID's hex form (whose version digit comes later, at position 12).
#pragma once

#include <pthread.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "host/errors.hpp"

namespace host {

namespace detail {
// Bytes from the kernel's generator (the source of os.urandom), drawn in blocks. A forked
// child drops the parent's pending bytes.
struct RandomPool {
    unsigned char buf[1024];
    size_t pos = sizeof(buf);
    static RandomPool& get() {
        static RandomPool* pool = [] {
            auto* p = new RandomPool();
            pthread_atfork(nullptr, nullptr, [] {
                RandomPool& q = get();
                std::memset(q.buf, 0, sizeof(q.buf));
                q.pos = sizeof(q.buf);
            });
            return p;
        }();
        return *pool;
    }
    void take(unsigned char* out, size_t n) {
        if (pos + n > sizeof(buf)) refill();
        std::memcpy(out, buf + pos, n);
        std::memset(buf + pos, 0, n);
        pos += n;
    }
    void refill() {
        size_t got = 0;
        while (got < sizeof(buf)) {
            ssize_t r = getrandom(buf + got, sizeof(buf) - got, 0);
            if (r < 0) {
                if (errno == EINTR) continue;
                PyErr_SetFromErrno(PyExc_OSError);
                rethrow();
            }
            got += (size_t)r;
        }
        pos = 0;
    }
};
}  // namespace detail

inline nb::object random_tag() {
    static const char digits[] = "0123456789abcdef";
    unsigned char raw[5];
    detail::RandomPool::get().take(raw, sizeof raw);
    nb::object s = steal(PyUnicode_New(10, 127));
    Py_UCS1* out = PyUnicode_1BYTE_DATA(s.ptr());
    for (int i = 0; i < 5; ++i) {
        out[2 * i] = (Py_UCS1)digits[raw[i] >> 4];
        out[2 * i + 1] = (Py_UCS1)digits[raw[i] & 15];
    }
    return s;
}

}  // namespace host
