// The file system of a POSIX machine. Paths are UTF-8 bytes; a lone surrogate U+DC80..U+DCFF of a
// path text stands for the byte that is not UTF-8, as the host's file-system encoding writes it.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/native_files.h"

namespace pellix::platform {

namespace {

std::string bytes_of(const Text& t) {
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        std::uint32_t c = t[i];
        if (c >= 0xDC80 && c <= 0xDCFF) {   // an escaped byte
            out.push_back(static_cast<char>(c - 0xDC00));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (t[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;   // no file name can hold it
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// UTF-8 with every byte that starts no valid sequence escaped as a lone surrogate.
Text text_of(const std::string& s) {
    Text out;
    std::size_t i = 0;
    auto unit = [&](std::size_t at) { return static_cast<unsigned char>(s[at]); };
    while (i < s.size()) {
        const unsigned char b = unit(i);
        int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        std::uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + len <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            if ((unit(i + k) & 0xC0) != 0x80) ok = false;
            else c = (c << 6) | (unit(i + k) & 0x3F);
        }
        static const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && (c < least[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(static_cast<char16_t>(0xDC00 + b));
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += static_cast<std::size_t>(len);
    }
    return out;
}

[[noreturn]] void fail(const char* op, int err, const std::string& path) {
    throw PlatformError(op, err, std::string(op) + " " + path + ": " + std::strerror(err));
}

// No file name holds U+0000: the system would read the path only up to it, another path.
bool nameable(const Text& path) { return path.find(u'\0') == Text::npos; }

// The bytes of a path the operation `op` is given; a path that names nothing is refused.
std::string path_arg(const char* op, const Text& path) {
    if (!nameable(path)) fail(op, EINVAL, bytes_of(path.substr(0, path.find(u'\0'))) + "\\0...");
    return bytes_of(path);
}

// A descriptor closed once, whatever happens.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now; the error of the close, 0 when none.
    int close_now() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The new file `path`, created exclusively: -1 with errno EEXIST when something of that name is
// there already.
int create_new(const std::string& path, mode_t mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

class PosixFiles final : public Files {
public:
    Text current_dir() override {
        std::string buf(4096, '\0');
        for (;;) {
            if (::getcwd(&buf[0], buf.size())) return text_of(std::string(buf.c_str()));
            if (errno != ERANGE) fail("getcwd", errno, ".");
            buf.resize(buf.size() * 2);
        }
    }

    bool is_regular_file(const Text& path) override {
        struct stat st;
        return nameable(path) && ::stat(bytes_of(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    bool exists(const Text& path) override {
        struct stat st;
        return nameable(path) && ::stat(bytes_of(path).c_str(), &st) == 0;
    }

    void make_dirs(const Text& path) override {
        const std::string p = path_arg("mkdir", path);
        if (p.empty()) fail("mkdir", ENOENT, p);
        // each prefix that ends a component, the whole path last
        for (std::size_t at = 1; at <= p.size(); ++at) {
            if (at < p.size() && p[at] != '/') continue;
            if (p[at - 1] == '/') continue;
            const std::string part = p.substr(0, at);
            if (::mkdir(part.c_str(), 0777) == 0) continue;
            const int err = errno;
            struct stat st;
            if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            fail("mkdir", err, part);
        }
    }

    bool copy_file(const Text& from, const Text& to) override {
        const std::string src = path_arg("open", from), dst = path_arg("open", to);
        Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0) fail("open", errno, src);
        struct stat st;
        if (::fstat(in.get(), &st) != 0) fail("fstat", errno, src);
        std::vector<std::uint8_t> buf(1 << 16);
        Fd out(create_new(dst, 0600));   // its own bits come last, once the content is in
        if (out.get() < 0) {
            if (errno == EEXIST) return false;
            fail("open", errno, dst);
        }
        int err = 0;
        const char* op = "read";
        for (;;) {
            const ssize_t n = ::read(in.get(), buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0) break;
            if (!write_all(out.get(), buf.data(), static_cast<std::size_t>(n))) {
                err = errno, op = "write";
                break;
            }
        }
        if (err == 0 && ::fchmod(out.get(), st.st_mode & 07777) != 0) err = errno, op = "fchmod";
        if (err == 0) {
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
            if (::futimens(out.get(), times) != 0) err = errno, op = "futimens";
        }
        if (err == 0 && (err = out.close_now()) != 0) op = "close";
        if (err != 0) {
            ::unlink(dst.c_str());
            fail(op, err, dst);
        }
        return true;
    }

    bool write_new_file(const Text& path, const std::vector<std::uint8_t>& bytes) override {
        const std::string p = path_arg("open", path);
        Fd out(create_new(p, 0666));
        if (out.get() < 0) {
            if (errno == EEXIST) return false;
            fail("open", errno, p);
        }
        int err = write_all(out.get(), bytes.data(), bytes.size()) ? 0 : errno;
        const char* op = "write";
        if (err == 0 && (err = out.close_now()) != 0) op = "close";
        if (err != 0) {
            ::unlink(p.c_str());
            fail(op, err, p);
        }
        return true;
    }

    Text join(const Text& dir, const Text& name) override {
        if (!name.empty() && name[0] == u'/') return name;
        if (dir.empty() || dir.back() == u'/') return dir + name;
        return dir + u'/' + name;
    }

    Text file_name(const Text& path) override {
        const auto slash = path.rfind(u'/');
        return slash == Text::npos ? path : path.substr(slash + 1);
    }
};

}  // namespace

Files& native_files() {
    static auto* files = new PosixFiles();   // never destroyed, as the backends
    return *files;
}

}  // namespace pellix::platform

#endif  // _WIN32
